#include "store/WebAddress.h"

#include <QRegularExpression>

namespace kv {
namespace {

// Whether the text begins with a scheme ("javascript:", "https:"). A host followed by a
// port ("example.com:8080", "localhost:3000/x") begins with no scheme.
bool HasScheme(const QString& text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    static const QRegularExpression port(QStringLiteral("^[A-Za-z0-9.-]+:[0-9]+([/?#]|$)"));
    return scheme.match(text).hasMatch() && !port.match(text).hasMatch();
}

// The address with https:// before it when it has no scheme of its own.
QUrl WithScheme(const QString& address)
{
    const QString text = address.trimmed();
    if (HasScheme(text))
        return QUrl(text, QUrl::StrictMode);
    return QUrl((text.startsWith(QLatin1String("//")) ? QStringLiteral("https:")
                                                      : QStringLiteral("https://")) +
                    text,
                QUrl::StrictMode);
}

} // namespace

OpenableAddress AddressToOpen(const QString& address)
{
    if (address.trimmed().isEmpty())
        return {};
    const QUrl url = WithScheme(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {OpenableAddress::Verdict::Refused, {}};
    return {OpenableAddress::Verdict::Open, url};
}

QString AddressHost(const QString& address)
{
    if (address.trimmed().isEmpty())
        return {};
    return WithScheme(address).host().toLower();
}

} // namespace kv
