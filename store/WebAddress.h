#pragma once

// A record's web address as the window opens it and as find matches it.

#include <QString>
#include <QUrl>

namespace kv {

// What opening an address comes to.
struct OpenableAddress
{
    enum class Verdict
    {
        Empty,   // no address kept
        Refused, // not an http or https address (javascript:, file:, ftp:, …) or not an address
        Open,
    };
    Verdict verdict = Verdict::Empty;
    QUrl url; // set when the verdict is Open
};

// The address as it may be opened: only http and https; an address without a scheme
// ("example.com/login", "example.com:8080") is taken as https. Blanks around it go.
OpenableAddress AddressToOpen(const QString& address);

// The host an address names, in lower case ("mail.example.com"); empty when it names none.
QString AddressHost(const QString& address);

} // namespace kv
