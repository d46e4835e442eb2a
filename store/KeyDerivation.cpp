// The hash functions below are libcrypto's one-shot digest routines, marked deprecated in
// favour of its generic interface, whose per-call set-up is exactly the cost avoided here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "store/KeyDerivation.h"

#include <QtEndian>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kv::engine {
namespace {

struct Sha1
{
    using Context = SHA_CTX;
    static constexpr int kBlock = SHA_CBLOCK;
    static constexpr int kSize = SHA_DIGEST_LENGTH;
    static void Init(Context* c) { SHA1_Init(c); }
    static void Update(Context* c, const void* data, size_t n) { SHA1_Update(c, data, n); }
    static void Final(unsigned char* out, Context* c) { SHA1_Final(out, c); }
};

struct Sha512
{
    using Context = SHA512_CTX;
    static constexpr int kBlock = SHA512_CBLOCK;
    static constexpr int kSize = SHA512_DIGEST_LENGTH;
    static void Init(Context* c) { SHA512_Init(c); }
    static void Update(Context* c, const void* data, size_t n) { SHA512_Update(c, data, n); }
    static void Final(unsigned char* out, Context* c) { SHA512_Final(out, c); }
};

template <class H> class Hmac
{
public:
    explicit Hmac(const QByteArray& key)
    {
        std::array<unsigned char, H::kBlock> block{};
        if (key.size() > H::kBlock) {
            typename H::Context c;
            H::Init(&c);
            H::Update(&c, key.constData(), size_t(key.size()));
            H::Final(block.data(), &c);
        } else {
            std::memcpy(block.data(), key.constData(), size_t(key.size()));
        }
        std::array<unsigned char, H::kBlock> pad;
        for (int i = 0; i < H::kBlock; ++i)
            pad[i] = block[i] ^ 0x36;
        H::Init(&inner_);
        H::Update(&inner_, pad.data(), pad.size());
        for (int i = 0; i < H::kBlock; ++i)
            pad[i] = block[i] ^ 0x5c;
        H::Init(&outer_);
        H::Update(&outer_, pad.data(), pad.size());
        OPENSSL_cleanse(block.data(), block.size());
        OPENSSL_cleanse(pad.data(), pad.size());
    }
    ~Hmac()
    {
        OPENSSL_cleanse(&inner_, sizeof inner_);
        OPENSSL_cleanse(&outer_, sizeof outer_);
    }
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;

    // The hash states after the padded key, where every MAC starts.
    const typename H::Context& Inner() const { return inner_; }
    const typename H::Context& Outer() const { return outer_; }

    // HMAC of the concatenation of up to two pieces into out (H::kSize bytes).
    void Mac(const unsigned char* first, size_t firstSize, const unsigned char* second,
             size_t secondSize, unsigned char* out) const
    {
        typename H::Context c = inner_;
        H::Update(&c, first, firstSize);
        if (secondSize > 0)
            H::Update(&c, second, secondSize);
        unsigned char innerHash[H::kSize];
        H::Final(innerHash, &c);
        c = outer_;
        H::Update(&c, innerHash, sizeof innerHash);
        H::Final(out, &c);
        OPENSSL_cleanse(&c, sizeof c);
    }

private:
    typename H::Context inner_;
    typename H::Context outer_;
};

template <class H>
QByteArray Derive(const QByteArray& passphrase, const QByteArray& salt, int iterations, int length)
{
    const Hmac<H> hmac(passphrase);
    QByteArray key(length, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(key.data());
    const auto* saltBytes = reinterpret_cast<const unsigned char*>(salt.constData());
    unsigned char u[H::kSize];
    unsigned char t[H::kSize];
    for (quint32 block = 1; length > 0; ++block) {
        const unsigned char index[4] = {
            static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
            static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        hmac.Mac(saltBytes, size_t(salt.size()), index, sizeof index, u);
        std::memcpy(t, u, sizeof t);
        for (int round = 1; round < iterations; ++round) {
            hmac.Mac(u, sizeof u, nullptr, 0, u);
            for (int i = 0; i < H::kSize; ++i)
                t[i] ^= u[i];
        }
        const int taken = std::min(length, H::kSize);
        std::memcpy(out, t, size_t(taken));
        out += taken;
        length -= taken;
    }
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    return key;
}

#if defined(__x86_64__)
// PBKDF2-HMAC-SHA-1 on the processor's SHA instructions, two output blocks at a time.
// Every round after the first hashes exactly one 64-byte block for the inner and one for
// the outer hash: the 20-byte digest, the padding byte and the message length (64 + 20
// bytes). The state and the message stay in vector registers as 32-bit words, A in the
// highest lane. One chain of these instructions waits on its own results most of the
// time; two independent chains (the key's two output blocks) fill those waits.
#define KV_SHA_TARGET __attribute__((target("sha,sse4.1")))

struct Sha1Lane
{
    __m128i abcd;
    __m128i e[2];
    __m128i m[4];
};

// Four of the eighty rounds, the message schedule interleaved as the instructions need.
template <int G> KV_SHA_TARGET inline void Sha1Group(Sha1Lane& l)
{
    constexpr int current = G % 2;
    constexpr int other = 1 - current;
    if constexpr (G == 0)
        l.e[0] = _mm_add_epi32(l.e[0], l.m[0]);
    else
        l.e[current] = _mm_sha1nexte_epu32(l.e[current], l.m[G % 4]);
    l.e[other] = l.abcd;
    if constexpr (G >= 3 && G <= 18)
        l.m[(G + 1) % 4] = _mm_sha1msg2_epu32(l.m[(G + 1) % 4], l.m[G % 4]);
    l.abcd = _mm_sha1rnds4_epu32(l.abcd, l.e[current], G / 5);
    if constexpr (G >= 1 && G <= 16)
        l.m[(G + 3) % 4] = _mm_sha1msg1_epu32(l.m[(G + 3) % 4], l.m[G % 4]);
    if constexpr (G >= 2 && G <= 17)
        l.m[(G + 2) % 4] = _mm_xor_si128(l.m[(G + 2) % 4], l.m[G % 4]);
}

template <std::size_t... G>
KV_SHA_TARGET inline void Sha1Rounds(Sha1Lane& a, Sha1Lane& b, std::index_sequence<G...>)
{
    ((Sha1Group<G>(a), Sha1Group<G>(b)), ...);
}

struct Sha1Words
{
    __m128i abcd; // A B C D, A highest
    __m128i e;    // E in the highest lane, the others zero
};

// One HMAC round for each lane: the state's digest (20 bytes) hashed from the inner
// and then the outer start state.
KV_SHA_TARGET inline void Sha1HmacRound(const Sha1Words& inner, const Sha1Words& outer,
                                        Sha1Words (&u)[2])
{
    const __m128i padding = _mm_set_epi32(0, int(0x80000000u), 0, 0);
    const __m128i length = _mm_set_epi32(0, 0, 0, (64 + 20) * 8);
    for (const Sha1Words* start : {&inner, &outer}) {
        Sha1Lane lanes[2];
        for (int l = 0; l < 2; ++l)
            lanes[l] = {start->abcd,
                        {start->e, _mm_setzero_si128()},
                        {u[l].abcd, _mm_or_si128(u[l].e, padding), _mm_setzero_si128(), length}};
        Sha1Rounds(lanes[0], lanes[1], std::make_index_sequence<20>());
        for (int l = 0; l < 2; ++l)
            u[l] = {_mm_add_epi32(lanes[l].abcd, start->abcd),
                    _mm_sha1nexte_epu32(lanes[l].e[0], start->e)};
    }
}

KV_SHA_TARGET Sha1Words ToWords(const SHA_CTX& c)
{
    return {_mm_set_epi32(int(c.h0), int(c.h1), int(c.h2), int(c.h3)),
            _mm_set_epi32(int(c.h4), 0, 0, 0)};
}

KV_SHA_TARGET Sha1Words ToWords(const unsigned char* digest)
{
    quint32 w[5];
    for (int i = 0; i < 5; ++i)
        w[i] = qFromBigEndian<quint32>(digest + 4 * i);
    return {_mm_set_epi32(int(w[0]), int(w[1]), int(w[2]), int(w[3])),
            _mm_set_epi32(int(w[4]), 0, 0, 0)};
}

KV_SHA_TARGET void ToBytes(const Sha1Words& words, unsigned char* digest)
{
    const quint32 w[5] = {
        quint32(_mm_extract_epi32(words.abcd, 3)), quint32(_mm_extract_epi32(words.abcd, 2)),
        quint32(_mm_extract_epi32(words.abcd, 1)), quint32(_mm_extract_epi32(words.abcd, 0)),
        quint32(_mm_extract_epi32(words.e, 3))};
    for (int i = 0; i < 5; ++i)
        qToBigEndian(w[i], digest + 4 * i);
}

KV_SHA_TARGET QByteArray DeriveSha1WithShaInstructions(const QByteArray& passphrase,
                                                       const QByteArray& salt, int iterations,
                                                       int length)
{
    const Hmac<Sha1> hmac(passphrase);
    const Sha1Words inner = ToWords(hmac.Inner());
    const Sha1Words outer = ToWords(hmac.Outer());
    const int blocks = (length + Sha1::kSize - 1) / Sha1::kSize;
    QByteArray key(blocks * Sha1::kSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(key.data());
    const auto* saltBytes = reinterpret_cast<const unsigned char*>(salt.constData());
    for (int first = 1; first <= blocks; first += 2) {
        Sha1Words u[2];
        Sha1Words t[2];
        for (int l = 0; l < 2; ++l) {
            // A lane past the last block runs along and is dropped.
            const quint32 block = quint32(first + l);
            unsigned char index[4];
            qToBigEndian(block, index);
            unsigned char digest[Sha1::kSize];
            hmac.Mac(saltBytes, size_t(salt.size()), index, sizeof index, digest);
            u[l] = t[l] = ToWords(digest);
            OPENSSL_cleanse(digest, sizeof digest);
        }
        for (int round = 1; round < iterations; ++round) {
            Sha1HmacRound(inner, outer, u);
            for (int l = 0; l < 2; ++l)
                t[l] = {_mm_xor_si128(t[l].abcd, u[l].abcd), _mm_xor_si128(t[l].e, u[l].e)};
        }
        for (int l = 0; l < 2 && first + l <= blocks; ++l)
            ToBytes(t[l], out + (first - 1 + l) * Sha1::kSize);
        OPENSSL_cleanse(u, sizeof u);
        OPENSSL_cleanse(t, sizeof t);
    }
    OPENSSL_cleanse(key.data() + length, size_t(key.size() - length));
    key.truncate(length);
    return key;
}
#endif

} // namespace

bool ShaInstructionsAvailable()
{
#if defined(__x86_64__)
    return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}

QByteArray Pbkdf2HmacPortable(KdfDigest digest, const QByteArray& passphrase,
                              const QByteArray& salt, int iterations, int length)
{
    if (iterations <= 0 || length <= 0)
        return {};
    return digest == KdfDigest::Sha1 ? Derive<Sha1>(passphrase, salt, iterations, length)
                                     : Derive<Sha512>(passphrase, salt, iterations, length);
}

QByteArray Pbkdf2Hmac(KdfDigest digest, const QByteArray& passphrase, const QByteArray& salt,
                      int iterations, int length)
{
#if defined(__x86_64__)
    static const bool shaInstructions = ShaInstructionsAvailable();
    if (digest == KdfDigest::Sha1 && shaInstructions && iterations > 0 && length > 0)
        return DeriveSha1WithShaInstructions(passphrase, salt, iterations, length);
#endif
    return Pbkdf2HmacPortable(digest, passphrase, salt, iterations, length);
}

} // namespace kv::engine
