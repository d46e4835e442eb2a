/*
 * Keeps 32-byte keys in libsodium's guarded memory, zeroing them before the memory is freed. It
 * also wipes Qt buffers that held secrets, zeroing only buffers that no other string shares.
 */
#include "store/SecretKey.h"

#include <QByteArray>
#include <QString>

#include <sodium.h>

#include <utility>

namespace kv {

bool SodiumReady()
{
    // A function-local static is initialised once even when calls run concurrently, so sodium_init
    // runs a single time.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

SecretKey SecretKey::Zeroed()
{
    SecretKey key;
    if (!SodiumReady())
        return key;
    key.bytes_ = static_cast<unsigned char*>(sodium_malloc(kBytes));
    if (key.bytes_)
        sodium_memzero(key.bytes_, kBytes);
    return key;
}

SecretKey SecretKey::Random()
{
    SecretKey key = Zeroed();
    if (!key.IsEmpty())
        randombytes_buf(key.bytes_, kBytes);
    return key;
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept
{
    // Without this check, a self-move would wipe the key and then take a null pointer.
    if (this != &other) {
        Wipe();
        bytes_ = std::exchange(other.bytes_, nullptr);
    }
    return *this;
}

void SecretKey::Wipe()
{
    if (!bytes_)
        return;
    sodium_memzero(bytes_, kBytes);
    sodium_free(bytes_);
    bytes_ = nullptr;
}

bool SecretKey::Same(const SecretKey& other) const
{
    return bytes_ && other.bytes_ && sodium_memcmp(bytes_, other.bytes_, kBytes) == 0;
}

void Wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    bytes.resize(0);
}

void Wipe(QString& text)
{
    if (!text.isEmpty() && text.isDetached())
        sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.resize(0);
}

QString Unshared(const QString& text)
{
    // Building from raw characters gives a fresh buffer rather than a share of `text`'s buffer.
    return QString(text.constData(), text.size());
}

} // namespace kv
