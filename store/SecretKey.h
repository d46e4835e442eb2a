#pragma once

#include <cstddef>

class QByteArray;
class QString;

namespace kv {

// Makes libsodium ready for use; safe to call from any thread, any number of times.
// False when the library cannot start (then nothing sealed can be made or opened).
bool SodiumReady();

// A 32-byte key in memory of its own (libsodium's guarded, locked allocation), wiped with
// sodium_memzero when it is dropped. Move-only, so that no copy of it is left behind.
class SecretKey
{
public:
    static constexpr std::size_t kBytes = 32;

    SecretKey() = default;
    // A fresh key from the system's random source; empty when no memory could be had.
    static SecretKey Random();
    // Room for a key (zeroes), to be filled by the caller; empty when none could be had.
    static SecretKey Zeroed();
    ~SecretKey() { Wipe(); }
    SecretKey(SecretKey&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = nullptr; }
    SecretKey& operator=(SecretKey&& other) noexcept;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    bool IsEmpty() const { return bytes_ == nullptr; }
    unsigned char* Data() { return bytes_; }
    const unsigned char* Data() const { return bytes_; }
    // Zeroes the key and gives its memory back; the key is empty afterwards.
    void Wipe();
    // Whether both keys hold the same bytes (compared in constant time); false when either
    // is empty.
    bool Same(const SecretKey& other) const;

private:
    unsigned char* bytes_ = nullptr;
};

// Zeroes a buffer that held a secret or decrypted text (sodium_memzero), then empties it.
// A buffer that other strings still share is only let go of: zeroing it would change their
// text. Secrets are therefore kept in buffers of their own (Unshared); the program zeroes
// every block when it is freed, so a shared one is zeroed when its last holder lets go.
void Wipe(QByteArray& bytes);
void Wipe(QString& text);
// A copy of the text in a buffer of its own, which Wipe can zero.
QString Unshared(const QString& text);

} // namespace kv
