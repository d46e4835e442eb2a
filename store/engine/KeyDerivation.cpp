/*
 * Derives a key with PBKDF2 through libcrypto; an empty array is the only failure signal callers
 * get.
 */
#include "store/engine/KeyDerivation.h"

#include <openssl/evp.h>

namespace kv::engine {

QByteArray Pbkdf2Hmac(KdfDigest digest, const QByteArray& passphrase, const QByteArray& salt,
                      int iterations, int length)
{
    if (iterations <= 0 || length <= 0)
        return {};
    QByteArray key(length, Qt::Uninitialized);
    // Any digest other than Sha1 uses SHA-512.
    const EVP_MD* md = digest == KdfDigest::Sha1 ? EVP_sha1() : EVP_sha512();
    if (PKCS5_PBKDF2_HMAC(passphrase.constData(), int(passphrase.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, md, length,
                          reinterpret_cast<unsigned char*>(key.data())) != 1)
        return {};
    return key;
}

} // namespace kv::engine
