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
// positive. Gives the same bytes as libcrypto's PKCS5_PBKDF2_HMAC at a quarter of its
// cost on a processor with SHA instructions (SHA-1, two output blocks side by side), and
// at half its cost elsewhere.
QByteArray Pbkdf2Hmac(KdfDigest digest, const QByteArray& passphrase, const QByteArray& salt,
                      int iterations, int length);

// The same on libcrypto's hash routines only: the padded HMAC keys are hashed once and
// their hash states copied for every round, where libcrypto's own PBKDF2 sets each
// round's HMAC up through its generic interface again. Tests compare both ways.
QByteArray Pbkdf2HmacPortable(KdfDigest digest, const QByteArray& passphrase,
                              const QByteArray& salt, int iterations, int length);
// Whether this processor has the SHA instructions the fast way uses.
bool ShaInstructionsAvailable();

} // namespace kv::engine
