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

// The derived key of `length` bytes, by libcrypto's PKCS5_PBKDF2_HMAC; an empty array
// when iterations or length is not positive or libcrypto fails.
QByteArray Pbkdf2Hmac(KdfDigest digest, const QByteArray& passphrase, const QByteArray& salt,
                      int iterations, int length);

} // namespace kv::engine
