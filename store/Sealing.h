#pragma once

// The stored forms of a sealed login user, through libsodium only. Internal to store/.
//
// password1 and password2 of a sealed user hold its key text:
//   kv1$argon2id$<passes>$<memory KiB>$<salt>$<nonce + wrapped data key>
// Argon2id (crypto_pwhash) of the login password and the salt gives the key that wraps the
// data key with XChaCha20-Poly1305; the associated data is everything before the last '$'
// and the user's name, so neither the parameters nor the owner can be swapped.
//
// Each of 用户名, 口令 and 备注 holds a sealed text:
//   kv1$<nonce + ciphertext>
// the UTF-8 text padded to a multiple of 32 bytes (sodium_pad), sealed with the data key;
// the associated data binds the user's name, the field (its sealedAs byte) and the record's
// ID. Binary parts
// are base64 without padding, so every stored value stays text.

#include "store/KeyCost.h"
#include "store/Record.h"
#include "store/SecretKey.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kv::sealing {

// Whether a stored password is a sealed user's key text (it parses as one, whatever cost it
// asks for).
bool IsKeyText(const QString& stored);
// Whether a key text's cost is within the ceiling (10 passes, 1 GiB). One above it is
// never derived: it opens nothing, at once.
bool CostAllowed(const QString& keyText);

// The key text that wraps the data key for the user's name and login password, with a
// fresh salt; empty when the derivation could not run (out of memory) or the cost is above
// the ceiling.
QString MakeKeyText(const QString& userName, const QString& password, const SecretKey& dataKey,
                    KdfCost cost = CurrentCost());
// The data key a key text wraps, when the password is the one it was made with (and the
// name its owner's) and its cost is within the ceiling; empty otherwise.
SecretKey OpenKeyText(const QString& keyText, const QString& userName, const QString& password);

// Seals and opens the values of one user's records with its data key.
class ValueSealer
{
public:
    ValueSealer(const SecretKey& key, const QString& userName);
    ~ValueSealer();
    ValueSealer(const ValueSealer&) = delete;
    ValueSealer& operator=(const ValueSealer&) = delete;

    // The sealed text (ASCII) of a value of the field of the record with the ID; a field is
    // named by its sealedAs byte (kRecordFields, kExtrasSealedAs).
    QByteArray Seal(unsigned char field, QByteArrayView id, QByteArrayView plainUtf8) const;
    // Opens a sealed text into `plain` (its bytes are replaced; the caller wipes it when
    // done). False when the text is not sealed, damaged, or was sealed for another user,
    // field or record.
    bool Open(unsigned char field, QByteArrayView id, QByteArrayView sealed,
              QByteArray& plain) const;
    // The same into `out`, which has room for OpenedRoom(sealed) bytes: the length of the
    // text, or -1 when it does not open (then `out` is zeroed). Allocates nothing for values
    // of common sizes; each thread opens with a ValueSealer of its own.
    qsizetype OpenInto(unsigned char field, QByteArrayView id, QByteArrayView sealed,
                       char* out) const;
    // The room OpenInto needs for a sealed text (at least the padded text's size).
    static qsizetype OpenedRoom(QByteArrayView sealed);

    // The same sealing in binary (nonce, then ciphertext and tag), the value padded to a
    // multiple of `padBlock` bytes: for values kept in a binary column.
    QByteArray SealBytes(unsigned char field, QByteArrayView id, QByteArrayView plain,
                         std::size_t padBlock) const;
    // Opens SealBytes' form into `plain`; false (and `plain` empty) when it does not open.
    bool OpenBytes(unsigned char field, QByteArrayView id, QByteArrayView sealed,
                   std::size_t padBlock, QByteArray& plain) const;

private:
    const QByteArray& Associated(unsigned char field, QByteArrayView id) const;
    // Opens `size` sealed bytes (nonce, ciphertext, tag) into `out`, which has room for the
    // ciphertext: the unpadded length, or -1 (then `out` is zeroed).
    qsizetype OpenRaw(unsigned char field, QByteArrayView id, const unsigned char* bytes,
                      std::size_t size, std::size_t padBlock, unsigned char* out) const;

    const SecretKey& key_;
    QByteArray prefix_;             // the associated data up to the field
    mutable QByteArray associated_; // reused for each value
    mutable QByteArray scratch_;    // the padded text, wiped after each use
    mutable QByteArray decoded_;    // a sealed text's bytes, reused for each value
    // Nonces drawn from the system's random source many at a time (one call each would
    // cost more than the sealing), each used once.
    mutable unsigned char nonces_[24 * 256];
    mutable std::size_t noncesUsed_ = sizeof nonces_;
};

// Whether a stored value looks like a sealed text (by its prefix only).
bool LooksSealed(QByteArrayView value);

} // namespace kv::sealing
