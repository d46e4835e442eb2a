// PBKDF2 with HMAC over SHA-1 or SHA-512, as the store engine derives a file's key from
// its passphrase and salt. Store-internal: nothing outside store/ and its tests uses it.
#pragma once

#include <QByteArray>

namespace kv::engine {

enum class KdfDigest
{
    Sha1,
    Sha512
};

// The derived key of `length` bytes, or an empty array when iterations or length is not
// positive. Gives the same bytes as libcrypto's PKCS5_PBKDF2_HMAC at about half its cost:
// the padded HMAC keys are hashed once and their hash states copied for every round,
// where libcrypto sets each round's HMAC up through its generic interface again.
QByteArray Pbkdf2Hmac(KdfDigest digest, const QByteArray& passphrase, const QByteArray& salt,
                      int iterations, int length);

} // namespace kv::engine
