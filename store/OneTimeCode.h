#pragma once

// One-time codes (TOTP, RFC 6238) from the otpauth:// URI a record keeps. The codes come
// from liboath; nothing here computes a hash of its own.

#include <QByteArray>
#include <QString>

#include <optional>

namespace kv::otp {

enum class Algorithm
{
    Sha1,
    Sha256,
    Sha512,
};

// A time-based code's parameters, as an otpauth://totp/ URI gives them.
struct Totp
{
    QByteArray secret; // the key's bytes (base32-decoded)
    Algorithm algorithm = Algorithm::Sha1;
    int digits = 6;  // 6 or 8
    int period = 30; // seconds, at least 1
    QString label;   // issuer and account as the URI names them
};

// A code and the seconds it stays valid.
struct Code
{
    QString digits;
    int secondsLeft = 0;
};

// What a record keeps for a one-time-code secret another keeper exported: an otpauth:// or
// other URI as it is (blanks around it taken off), a bare base32 secret made into an
// otpauth://totp/ URI; empty for empty text. Nothing is ever dropped: a kind this program
// has no code for (HOTP, steam://) is kept as written.
QString KeptUri(const QString& exported);

// The TOTP parameters of a URI; empty for anything that gives no code here (another kind,
// an unknown algorithm, digits other than 6 or 8, a secret that is not base32).
std::optional<Totp> ParseTotp(const QString& uri);

// The code at a moment (seconds since 1970, UTC); empty when the URI gives no code.
std::optional<Code> CodeAt(const QString& uri, qint64 unixSeconds);

} // namespace kv::otp
