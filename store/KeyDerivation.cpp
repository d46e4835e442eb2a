// The hash functions below are libcrypto's one-shot digest routines, marked deprecated in
// favour of its generic interface, whose per-call set-up is exactly the cost avoided here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "store/KeyDerivation.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>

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

} // namespace

QByteArray Pbkdf2Hmac(KdfDigest digest, const QByteArray& passphrase, const QByteArray& salt,
                      int iterations, int length)
{
    if (iterations <= 0 || length <= 0)
        return {};
    return digest == KdfDigest::Sha1 ? Derive<Sha1>(passphrase, salt, iterations, length)
                                     : Derive<Sha512>(passphrase, salt, iterations, length);
}

} // namespace kv::engine
