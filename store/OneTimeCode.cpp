#include "store/OneTimeCode.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <liboath/oath.h>
#include <sodium.h>

#include <cstdlib>

namespace kv::otp {
namespace {

// liboath wants its global state set up once before use.
bool OathReady()
{
    // A function-local static runs oath_init once, even across threads. A failed start is
    // remembered, so every later call reports it too.
    static const bool ready = oath_init() == OATH_OK;
    return ready;
}

// Base32 as people and exports write it (lower case, blanks, dashes, no padding) in the
// form liboath reads: upper case, padded to a multiple of eight.
QByteArray CanonicalBase32(const QString& text)
{
    QByteArray out;
    for (const QChar c : text) {
        if (c.isSpace() || c == u'-' || c == u'=')
            continue;
        out += char(c.toUpper().toLatin1());
    }
    // For example "abcd-efg" becomes "ABCDEFG", then "ABCDEFG=" with eight characters.
    while (out.size() % 8 != 0)
        out += '=';
    return out;
}

std::optional<QByteArray> DecodeBase32(const QString& text)
{
    const QByteArray canonical = CanonicalBase32(text);
    // CanonicalBase32 drops every '=' before padding, so the pattern only ever sees padding at the
    // end.
    static const QRegularExpression base32(QStringLiteral("^[A-Z2-7]+=*$"));
    if (canonical.isEmpty() || !base32.match(QString::fromLatin1(canonical)).hasMatch() ||
        !OathReady())
        return std::nullopt;
    char* decoded = nullptr;
    size_t length = 0;
    if (oath_base32_decode(canonical.constData(), std::size_t(canonical.size()), &decoded,
                           &length) != OATH_OK)
        return std::nullopt;
    QByteArray secret(decoded, qsizetype(length));
    // liboath allocates the decoded bytes, and they are wiped before being freed, leaving the only
    // copy in secret.
    sodium_memzero(decoded, length);
    std::free(decoded);
    if (secret.isEmpty())
        return std::nullopt;
    return secret;
}

bool IsBareBase32(const QString& text)
{
    // At least eight characters drawn from the base32 alphabet in either case, blanks, '=' or '-',
    // and the text must also decode.
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z2-7 =-]{8,}$"));
    return bare.match(text).hasMatch() && DecodeBase32(text).has_value();
}

} // namespace

QString KeptUri(const QString& exported)
{
    const QString text = exported.trimmed();
    // Empty text, anything with a scheme separator and anything that is not bare base32 come back
    // trimmed but otherwise as written.
    if (text.isEmpty() || text.contains(QStringLiteral("://")) || !IsBareBase32(text))
        return text;
    // Padding is dropped from the secret placed in the URI.
    return QStringLiteral("otpauth://totp/?secret=") +
           QString::fromLatin1(CanonicalBase32(text)).remove(u'=');
}

std::optional<Totp> ParseTotp(const QString& uri)
{
    const QUrl url(uri.trimmed(), QUrl::StrictMode);
    // QString::compare returns nonzero on a difference, so a scheme other than otpauth or a host
    // other than totp, in any letter case, rejects the URI.
    if (!url.isValid() || url.scheme().compare(QLatin1String("otpauth"), Qt::CaseInsensitive) ||
        url.host().compare(QLatin1String("totp"), Qt::CaseInsensitive))
        return std::nullopt;
    const QUrlQuery query(url);
    Totp totp;
    const std::optional<QByteArray> secret =
        DecodeBase32(query.queryItemValue(QStringLiteral("secret"), QUrl::FullyDecoded));
    if (!secret)
        return std::nullopt;
    totp.secret = *secret;
    // Upper-casing lets sha256 and SHA256 match alike, and a missing algorithm means SHA1.
    const QString algorithm = query.queryItemValue(QStringLiteral("algorithm")).toUpper();
    if (algorithm.isEmpty() || algorithm == QLatin1String("SHA1"))
        totp.algorithm = Algorithm::Sha1;
    else if (algorithm == QLatin1String("SHA256"))
        totp.algorithm = Algorithm::Sha256;
    else if (algorithm == QLatin1String("SHA512"))
        totp.algorithm = Algorithm::Sha512;
    else
        return std::nullopt;
    // Digits and period keep Totp's defaults (6 and 30) when the URI leaves them out. A value that
    // is given but is not a number is rejected.
    if (query.hasQueryItem(QStringLiteral("digits"))) {
        bool number = false;
        totp.digits = query.queryItemValue(QStringLiteral("digits")).toInt(&number);
        if (!number || (totp.digits != 6 && totp.digits != 8))
            return std::nullopt;
    }
    if (query.hasQueryItem(QStringLiteral("period"))) {
        bool number = false;
        totp.period = query.queryItemValue(QStringLiteral("period")).toInt(&number);
        if (!number || totp.period < 1)
            return std::nullopt;
    }
    totp.label = url.path(QUrl::FullyDecoded).mid(1);
    return totp;
}

std::optional<Code> CodeAt(const QString& uri, qint64 unixSeconds)
{
    std::optional<Totp> totp = ParseTotp(uri);
    if (!totp || unixSeconds < 0 || !OathReady())
        return std::nullopt;
    // Flags 0 selects liboath's default, HMAC-SHA1.
    const int flags = totp->algorithm == Algorithm::Sha256   ? OATH_TOTP_HMAC_SHA256
                      : totp->algorithm == Algorithm::Sha512 ? OATH_TOTP_HMAC_SHA512
                                                             : 0;
    char digits[16] = {};
    const int done = oath_totp_generate2(totp->secret.constData(), std::size_t(totp->secret.size()),
                                         time_t(unixSeconds), unsigned(totp->period), 0,
                                         unsigned(totp->digits), flags, digits);
    // totp is a local copy, so its secret is wiped right after generation, whatever the outcome.
    sodium_memzero(totp->secret.data(), std::size_t(totp->secret.size()));
    if (done != OATH_OK)
        return std::nullopt;
    // The seconds left count to the end of the current period: with period 30 at second 65, 65 %
    // 30 is 5, which leaves 25.
    Code code{QString::fromLatin1(digits), int(totp->period - unixSeconds % totp->period)};
    sodium_memzero(digits, sizeof digits);
    return code;
}

} // namespace kv::otp
