/*
 * Wraps a per-user data key under a password-derived key, and seals record values with that data
 * key, both using XChaCha20-Poly1305 and both stored as prefixed base64 text without padding.
 * MakeKeyText builds a key text and ParseKeyText reads one back; OpenKeyText passes the parsed
 * parts to Argon2id and then to decryption, and checks the cost ceiling before any derivation
 * runs. ValueSealer holds a reference to the data key and builds each value's associated data from
 * the user's name, a field byte and a record ID. A value copied to another user, field or record
 * therefore fails to open. Its mutable buffers and nonce pool are reused and changed by every Seal
 * and Open call on an instance.
 */
#include "store/Sealing.h"

#include <QList>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace kv::sealing {
namespace {

constexpr char kValuePrefix[] = "kv1$";
constexpr char kKeyPrefix[] = "kv1$argon2id$";
// Values are padded to multiples of this before sealing, so a sealed text shows a value's length
// only to within 32 bytes.
constexpr std::size_t kPadBlock = 32;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// The ceiling of a stored cost: a key text asking for more is refused before anything is
// derived, so that a damaged or planted text cannot make a login take gigabytes and
// minutes. Key texts this program makes stay below it.
constexpr unsigned long long kMaxPasses = 10;
// This is 1 GiB in bytes. A key text stores memory in KiB, so the largest count it may hold is
// 1048576.
constexpr std::size_t kMaxMemory = std::size_t(1) << 30;

// The cost new key texts get; tests lower it (UseCost).
KdfCost currentCost = ProgramCost();

// Base64 without padding (the original alphabet). Qt's table-driven coder: what it encodes
// and decodes is ciphertext and salt, never a secret, so it need not run in constant time.
QByteArray ToBase64(const unsigned char* bytes, std::size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), qsizetype(size))
        .toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
}

// The same coding decoded through a table into `out` (room for size / 4 * 3 + 2 bytes), for
// the hundreds of thousands of values a login opens: Qt's coder and libsodium's
// constant-time one each cost more than the decryption here. Strict, as libsodium's is:
// only the alphabet, no '=', no length a coder cannot give, and the unused bits of the
// last character zero, so that each value has exactly one text.
bool DecodeBase64(QByteArrayView text, unsigned char* out, std::size_t& size)
{
    // The table is built once: each of the 64 alphabet characters maps to its index, and every
    // other byte, '=' included, maps to -1.
    static constexpr std::array<signed char, 256> kValues = [] {
        std::array<signed char, 256> values{};
        values.fill(-1);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            values[std::size_t(static_cast<unsigned char>(alphabet[i]))] =
                static_cast<signed char>(i);
        return values;
    }();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = std::size_t(text.size());
    // Each whole group of four characters gives three bytes, and a trailing two or three
    // characters give one or two. A single leftover character cannot encode a whole byte.
    if (length % 4 == 1)
        return false;
    std::size_t at = 0;
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const int a = kValues[in[i]], b = kValues[in[i + 1]], c = kValues[in[i + 2]],
                  d = kValues[in[i + 3]];
        // A character outside the alphabet is -1, and its sign bit survives the OR, so one test
        // catches a bad character in any of the four places.
        if ((a | b | c | d) < 0)
            return false;
        const std::uint32_t v = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 |
                                std::uint32_t(c) << 6 | std::uint32_t(d);
        out[at++] = static_cast<unsigned char>(v >> 16);
        out[at++] = static_cast<unsigned char>(v >> 8);
        out[at++] = static_cast<unsigned char>(v);
    }
    if (const std::size_t rest = length - i; rest > 0) {
        const int a = kValues[in[i]], b = kValues[in[i + 1]];
        const int c = rest == 3 ? kValues[in[i + 2]] : 0;
        // Two characters carry 12 bits of which 8 are used, so b's low four bits must be zero.
        // Three characters carry 18 bits with 16 used, so c's low two bits must be zero. Otherwise
        // a second text would decode to the same bytes.
        if ((a | b | c) < 0 || (rest == 2 ? (b & 0x0f) : (c & 0x03)) != 0)
            return false;
        const std::uint32_t v =
            std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6;
        out[at++] = static_cast<unsigned char>(v >> 16);
        if (rest == 3)
            out[at++] = static_cast<unsigned char>(v >> 8);
    }
    size = at;
    return true;
}

bool FromBase64(QByteArrayView text, QByteArray& bytes)
{
    // The buffer is sized to the decoder's upper bound and trimmed after decoding. For example, 22
    // characters give room for 17 bytes, and decoding ends at 16.
    bytes.resize(qsizetype(std::size_t(text.size()) / 4 * 3 + 2));
    std::size_t size = 0;
    if (!DecodeBase64(text, reinterpret_cast<unsigned char*>(bytes.data()), size))
        return false;
    bytes.resize(qsizetype(size));
    return true;
}

bool WithinCeiling(KdfCost cost)
{
    return cost.passes <= kMaxPasses && cost.memoryBytes <= kMaxMemory;
}

// A decimal count as a key text writes it (digits only, no leading zero), held at `most`
// when it is larger; empty when it is not one.
std::optional<unsigned long long> Count(const QByteArray& digits, unsigned long long most)
{
    // Refusing a leading '0' (and "0" itself) gives each count a single spelling.
    if (digits.isEmpty() || digits.startsWith('0'))
        return std::nullopt;
    unsigned long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Clamping at each step keeps value at most `most`, so value * 10 cannot overflow for the
        // small limits passed here. With most = 11, "123" goes 1, 11, 11.
        value = std::min(most, value * 10 + static_cast<unsigned long long>(c - '0'));
    }
    return value;
}

struct KeyTextParts
{
    KdfCost cost;
    QByteArray salt;
    QByteArray wrapped;    // nonce + wrapped key + tag
    QByteArray associated; // the text before the last '$'
};

std::optional<KeyTextParts> ParseKeyText(const QString& stored)
{
    // The 512-character bound limits splitting and decoding before parsing starts. A key text made
    // by MakeKeyText at the program cost is about 140 characters.
    if (!stored.startsWith(QLatin1String(kKeyPrefix)) || stored.size() > 512)
        return std::nullopt;
    const QByteArray text = stored.toLatin1();
    const QList<QByteArray> parts = text.split('$');
    // The six parts are "kv1", "argon2id", passes, KiB, salt and wrapped key. An extra '$'
    // anywhere produces more parts and is refused.
    if (parts.size() != 6)
        return std::nullopt;
    KeyTextParts parsed;
    // A cost above the ceiling still parses (it is a key text, just one that is refused).
    const std::optional<unsigned long long> passes = Count(parts[2], kMaxPasses + 1);
    // Capping each count one above its ceiling keeps a huge count distinct from an allowed one.
    // Passes "99" parse as 11, and any KiB count beyond 1048576 parses as 1048577; WithinCeiling
    // then refuses both.
    const std::optional<unsigned long long> kib = Count(parts[3], kMaxMemory / 1024 + 1);
    // Costs below libsodium's minimums would make crypto_pwhash fail, so such texts are not
    // treated as key texts at all.
    if (!passes || !kib || *passes < crypto_pwhash_OPSLIMIT_MIN ||
        *kib * 1024 < crypto_pwhash_MEMLIMIT_MIN)
        return std::nullopt;
    parsed.cost.passes = *passes;
    parsed.cost.memoryBytes = std::size_t(*kib) * 1024;
    // The salt must decode to exactly crypto_pwhash_SALTBYTES bytes. The wrapped part must be a
    // nonce (24), the data key (32) and a tag (16): 72 bytes in all.
    if (!FromBase64(parts[4], parsed.salt) || parsed.salt.size() != crypto_pwhash_SALTBYTES ||
        !FromBase64(parts[5], parsed.wrapped) ||
        std::size_t(parsed.wrapped.size()) != kNonceBytes + SecretKey::kBytes + kTagBytes)
        return std::nullopt;
    // This keeps everything up to and including the salt. OpenKeyText appends the user name to it,
    // reproducing the associated data that MakeKeyText authenticated.
    parsed.associated = text.left(text.lastIndexOf('$'));
    return parsed;
}

// The key-encryption key from the password and the salt; empty when the derivation
// could not run.
SecretKey DeriveWrappingKey(const QString& password, const QByteArray& salt, KdfCost cost)
{
    // The derived key is written straight into guarded memory. The result is empty when libsodium
    // or that allocation is unavailable.
    SecretKey wrapping = SecretKey::Zeroed();
    if (wrapping.IsEmpty())
        return wrapping;
    QByteArray secret = password.toUtf8();
    const int derived = crypto_pwhash(wrapping.Data(), SecretKey::kBytes, secret.constData(),
                                      std::size_t(secret.size()),
                                      reinterpret_cast<const unsigned char*>(salt.constData()),
                                      cost.passes, cost.memoryBytes, crypto_pwhash_ALG_ARGON2ID13);
    Wipe(secret);
    // A failed derivation, for instance when the memory cost cannot be allocated, leaves an empty
    // key, which callers test with IsEmpty.
    if (derived != 0)
        wrapping.Wipe();
    return wrapping;
}

QByteArray KeyAssociated(const QByteArray& textBeforeKey, const QString& userName)
{
    // The NUL separates key text from name. Every part before the last '$' is the fixed prefix,
    // digits or base64, so it holds no NUL, and different (text, name) pairs never give the same
    // bytes.
    return textBeforeKey + '\0' + userName.toUtf8();
}

} // namespace

KdfCost ProgramCost()
{
    // Three passes and 128 MiB, which a key text writes as 3$131072.
    return {3, std::size_t(128) << 20};
}

KdfCost CurrentCost()
{
    return currentCost;
}

KdfCost LowestCost()
{
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

void UseCost(KdfCost cost)
{
    currentCost = cost;
}

bool BelowCurrentCost(KdfCost cost)
{
    // True when either parameter is lower. For example, {3 passes, 64 MiB} is below {3 passes, 128
    // MiB}.
    return cost.passes < currentCost.passes || cost.memoryBytes < currentCost.memoryBytes;
}

bool CostAllowed(const QString& keyText)
{
    const std::optional<KeyTextParts> parts = ParseKeyText(keyText);
    // Returns false both for a text that is not a key text and for one whose cost is over the
    // ceiling.
    return parts && WithinCeiling(parts->cost);
}

bool IsKeyText(const QString& stored)
{
    return ParseKeyText(stored).has_value();
}

std::optional<KdfCost> CostOf(const QString& keyText)
{
    const std::optional<KeyTextParts> parts = ParseKeyText(keyText);
    if (!parts)
        return std::nullopt;
    return parts->cost;
}

QString MakeKeyText(const QString& userName, const QString& password, const SecretKey& dataKey,
                    KdfCost cost)
{
    // The ceiling is checked here too, so no key text is made that OpenKeyText would refuse.
    if (!SodiumReady() || dataKey.IsEmpty() || !WithinCeiling(cost))
        return {};
    unsigned char salt[crypto_pwhash_SALTBYTES];
    // A fresh salt for each key text means the same password gives a different wrapping key every
    // time one is made.
    randombytes_buf(salt, sizeof salt);
    const QByteArray saltBytes(reinterpret_cast<const char*>(salt), sizeof salt);
    const SecretKey wrapping = DeriveWrappingKey(password, saltBytes, cost);
    if (wrapping.IsEmpty())
        return {};
    // The head is exactly the text ParseKeyText later returns as `associated`, so the prefix, cost
    // and salt are authenticated together with the user name.
    const QByteArray head = QByteArray(kKeyPrefix) + QByteArray::number(cost.passes) + '$' +
                            QByteArray::number(qulonglong(cost.memoryBytes / 1024)) + '$' +
                            ToBase64(salt, sizeof salt);
    const QByteArray associated = KeyAssociated(head, userName);
    unsigned char wrapped[kNonceBytes + SecretKey::kBytes + kTagBytes];
    // The random nonce fills the first 24 bytes; encryption writes the 32-byte key and the 16-byte
    // tag after it.
    randombytes_buf(wrapped, kNonceBytes);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        wrapped + kNonceBytes, &length, dataKey.Data(), SecretKey::kBytes,
        reinterpret_cast<const unsigned char*>(associated.constData()),
        std::size_t(associated.size()), nullptr, wrapped, wrapping.Data());
    return QString::fromLatin1(head + '$' + ToBase64(wrapped, sizeof wrapped));
}

SecretKey OpenKeyText(const QString& keyText, const QString& userName, const QString& password)
{
    // An empty password is refused before the costly derivation runs.
    if (!SodiumReady() || password.isEmpty())
        return {};
    const std::optional<KeyTextParts> parts = ParseKeyText(keyText);
    if (!parts || !WithinCeiling(parts->cost))
        return {};
    const SecretKey wrapping = DeriveWrappingKey(password, parts->salt, parts->cost);
    SecretKey dataKey = SecretKey::Zeroed();
    if (wrapping.IsEmpty() || dataKey.IsEmpty())
        return {};
    const QByteArray associated = KeyAssociated(parts->associated, userName);
    const auto* wrapped = reinterpret_cast<const unsigned char*>(parts->wrapped.constData());
    unsigned long long length = 0;
    // Authentication fails when the password, the user name, the cost or the salt differ from
    // those the text was made with. Any failure, or a length other than 32, wipes dataKey so that
    // an empty key is returned.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            dataKey.Data(), &length, nullptr, wrapped + kNonceBytes,
            std::size_t(parts->wrapped.size()) - kNonceBytes,
            reinterpret_cast<const unsigned char*>(associated.constData()),
            std::size_t(associated.size()), wrapped, wrapping.Data()) != 0 ||
        length != SecretKey::kBytes)
        dataKey.Wipe();
    return dataKey;
}

ValueSealer::ValueSealer(const SecretKey& key, const QString& userName) : key_(key)
{
    // The pool must hold whole nonces, so that SealBytes' equality test against its size lands
    // exactly on its end.
    static_assert(sizeof nonces_ % kNonceBytes == 0);
    const QByteArray name = userName.toUtf8();
    const quint32 length = quint32(name.size());
    // Associated data starts with "kv1", a NUL, the name's byte length as four big-endian bytes,
    // and then the name. For "ann" that is k v 1 0 0 0 0 3 a n n; the length fixes where the name
    // ends and the field byte begins.
    prefix_ = QByteArray("kv1", 4); // with its NUL
    for (int shift = 24; shift >= 0; shift -= 8)
        prefix_ += char((length >> shift) & 0xff);
    prefix_ += name;
}

ValueSealer::~ValueSealer()
{
    sodium_memzero(nonces_, sizeof nonces_);
    Wipe(scratch_);
}

const QByteArray& ValueSealer::Associated(unsigned char field, QByteArrayView id) const
{
    // The buffer is rebuilt on every call from prefix, field byte and ID. The returned reference
    // stays valid only until the next call on this sealer.
    associated_.resize(0);
    associated_.append(prefix_);
    associated_.append(char(field));
    associated_.append(id);
    return associated_;
}

QByteArray ValueSealer::SealBytes(unsigned char field, QByteArrayView id, QByteArrayView plain,
                                  std::size_t padBlock) const
{
    // sodium_pad always adds at least one byte, so room rounds up past a full block: 0 bytes need
    // 32, 31 need 32, and 32 need 64.
    const std::size_t room = (std::size_t(plain.size()) / padBlock + 1) * padBlock;
    scratch_.resize(qsizetype(room));
    auto* padded = reinterpret_cast<unsigned char*>(scratch_.data());
    if (plain.size() > 0)
        memcpy(padded, plain.data(), std::size_t(plain.size()));
    std::size_t paddedSize = 0;
    if (sodium_pad(&paddedSize, padded, std::size_t(plain.size()), padBlock, room) != 0)
        return {};
    // For example, a 32-byte value gives 24 nonce + 64 padded + 16 tag = 104 bytes.
    QByteArray sealed(qsizetype(kNonceBytes + paddedSize + kTagBytes), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // noncesUsed_ starts at the pool's size, so the first seal fills the pool; it is refilled
    // after every 256 seals.
    if (noncesUsed_ == sizeof nonces_) {
        randombytes_buf(nonces_, sizeof nonces_);
        noncesUsed_ = 0;
    }
    memcpy(out, nonces_ + noncesUsed_, kNonceBytes);
    // Each nonce is erased from the pool as it is taken, so it is handed out only once.
    sodium_memzero(nonces_ + noncesUsed_, kNonceBytes);
    noncesUsed_ += kNonceBytes;
    const QByteArray& associated = Associated(field, id);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out + kNonceBytes, &length, padded, paddedSize,
        reinterpret_cast<const unsigned char*>(associated.constData()),
        std::size_t(associated.size()), nullptr, out, key_.Data());
    // Zeroes the whole padded buffer in scratch_, including the padding, once encryption has used
    // it.
    sodium_memzero(padded, room);
    return sealed;
}

qsizetype ValueSealer::OpenRaw(unsigned char field, QByteArrayView id, const unsigned char* bytes,
                               std::size_t size, std::size_t padBlock, unsigned char* out) const
{
    // The smallest valid input holds a nonce, a tag and one full padded block.
    if (size < kNonceBytes + kTagBytes + padBlock)
        return -1;
    const std::size_t cipherSize = size - kNonceBytes;
    const QByteArray& associated = Associated(field, id);
    unsigned long long length = 0;
    std::size_t unpadded = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            out, &length, nullptr, bytes + kNonceBytes, cipherSize,
            reinterpret_cast<const unsigned char*>(associated.constData()),
            std::size_t(associated.size()), bytes, key_.Data()) != 0 ||
        sodium_unpad(&unpadded, out, std::size_t(length), padBlock) != 0) {
        // `out` holds the ciphertext length minus its tag. Those bytes are zeroed so that no
        // partial plaintext remains.
        sodium_memzero(out, cipherSize - kTagBytes);
        return -1;
    }
    return qsizetype(unpadded);
}

bool ValueSealer::OpenBytes(unsigned char field, QByteArrayView id, QByteArrayView sealed,
                            std::size_t padBlock, QByteArray& plain) const
{
    plain.clear();
    if (std::size_t(sealed.size()) < kNonceBytes + kTagBytes + padBlock)
        return false;
    // This is room for the padded plaintext; it is cut to the unpadded length after opening.
    plain.resize(sealed.size() - qsizetype(kNonceBytes + kTagBytes));
    const qsizetype length = OpenRaw(
        field, id, reinterpret_cast<const unsigned char*>(sealed.data()),
        std::size_t(sealed.size()), padBlock, reinterpret_cast<unsigned char*>(plain.data()));
    if (length < 0) {
        Wipe(plain);
        return false;
    }
    plain.resize(length);
    return true;
}

QByteArray ValueSealer::Seal(unsigned char field, QByteArrayView id, QByteArrayView plainUtf8) const
{
    const QByteArray sealed = SealBytes(field, id, plainUtf8, kPadBlock);
    if (sealed.isEmpty())
        return {};
    // kValuePrefix is added without its terminating NUL, since QByteArray(const char*) stops at
    // it.
    return QByteArray(kValuePrefix) +
           ToBase64(reinterpret_cast<const unsigned char*>(sealed.constData()),
                    std::size_t(sealed.size()));
}

bool ValueSealer::Open(unsigned char field, QByteArrayView id, QByteArrayView sealed,
                       QByteArray& plain) const
{
    // OpenedRoom works from the text's length alone, before OpenInto checks the prefix.
    plain.resize(OpenedRoom(sealed));
    const qsizetype length = OpenInto(field, id, sealed, plain.data());
    if (length < 0) {
        Wipe(plain);
        return false;
    }
    plain.resize(length);
    return true;
}

qsizetype ValueSealer::OpenedRoom(QByteArrayView sealed)
{
    // For example, a 104-byte sealed value is 139 base64 characters after the 4-character prefix.
    // 139 / 4 * 3 + 2 gives 104 bytes, and removing 40 for nonce and tag leaves 64, the padded
    // size.
    const qsizetype text = sealed.size() - qsizetype(sizeof kValuePrefix - 1);
    const qsizetype bytes = text / 4 * 3 + 2;
    // The result is clamped at zero for texts too short to hold a nonce and tag; OpenRaw rejects
    // those.
    return std::max<qsizetype>(bytes - qsizetype(kNonceBytes + kTagBytes), 0);
}

qsizetype ValueSealer::OpenInto(unsigned char field, QByteArrayView id, QByteArrayView sealed,
                                char* out) const
{
    if (!LooksSealed(sealed))
        return -1;
    const QByteArrayView text = sealed.sliced(qsizetype(sizeof kValuePrefix - 1));
    // The sealed bytes are not secret: a stack buffer for common sizes, else one kept.
    unsigned char onStack[512];
    // This uses the same upper bound as FromBase64. The 512-byte stack buffer covers texts of up
    // to 683 characters.
    const std::size_t room = std::size_t(text.size()) / 4 * 3 + 2;
    unsigned char* bytes = onStack;
    if (room > sizeof onStack) {
        decoded_.resize(qsizetype(room));
        bytes = reinterpret_cast<unsigned char*>(decoded_.data());
    }
    std::size_t size = 0;
    if (!DecodeBase64(text, bytes, size))
        return -1;
    return OpenRaw(field, id, bytes, size, kPadBlock, reinterpret_cast<unsigned char*>(out));
}

bool LooksSealed(QByteArrayView value)
{
    // A key text also begins with "kv1$", so this test alone does not tell a sealed value from a
    // key text.
    return value.startsWith(QByteArrayView(kValuePrefix));
}

} // namespace kv::sealing
