/*
 * Builds and reads the ODBC-style connection string of a store. ConnectionString writes DBQ with
 * the file, DefaultDir with its folder, the driver, and PWD only for a non-empty password, with
 * AttributeValue bracing any value that holds a separator or brace. ParseConnectionString walks
 * such a string back into a file and a password and undoes the braces. The two must agree, so a
 * change to the bracing on one side needs the same change on the other.
 */
#include "store/engine/StoreConnection.h"

#include <QDir>

namespace kv {

QString StorePath(const QString& runDirectory)
{
    return runDirectory + QDir::separator() + QLatin1String(kStoreFileName);
}

namespace {

// ODBC braces a value that holds a separator; a closing brace inside is doubled.
QString AttributeValue(const QString& value)
{
    if (!value.contains(u';') && !value.contains(u'{') && !value.contains(u'}'))
        return value;
    QString braced = value;
    braced.replace(QStringLiteral("}"), QStringLiteral("}}"));
    return u'{' + braced + u'}';
}

} // namespace

QString StoreConnection::ConnectionString(const QString& path, const QString& password)
{
    QString text = QStringLiteral("ODBC;DBQ=") + AttributeValue(path);
    // With no separator in the path, no DefaultDir is written; for "/r/s" the folder is "/r".
    const qsizetype separator = path.lastIndexOf(QDir::separator());
    if (separator >= 0)
        text += QStringLiteral(";DefaultDir=") + AttributeValue(path.left(separator));
    text += QStringLiteral(";Driver={Microsoft Access Driver (*.mdb)};FIL=MS Access");
    if (!password.isEmpty())
        text += QStringLiteral(";PWD=") + AttributeValue(password);
    // The closing semicolon ends the last pair; the parser reads strings with or without it.
    text += u';';
    return text;
}

StoreConnection::ConnectionParameters
StoreConnection::ParseConnectionString(const QString& connectionString)
{
    ConnectionParameters parameters;
    bool haveFile = false;
    bool havePassword = false;
    qsizetype i = 0;
    const qsizetype n = connectionString.size();
    while (i < n) {
        const qsizetype equals = connectionString.indexOf(u'=', i);
        const qsizetype semicolon = connectionString.indexOf(u';', i);
        if (equals < 0 || (semicolon >= 0 && semicolon < equals)) {
            // A piece without a value, such as the leading "ODBC".
            if (semicolon < 0)
                break;
            i = semicolon + 1;
            continue;
        }
        const QString key = connectionString.mid(i, equals - i).trimmed();
        QString value;
        qsizetype j = equals + 1;
        // A braced value runs to the first single closing brace, and "}}" inside stands for one
        // brace, so "{p}}q;}" reads as "p}q;" and its semicolon does not end the pair; text after
        // the closing brace up to the next semicolon is dropped.
        if (j < n && connectionString[j] == u'{') {
            ++j;
            while (j < n) {
                if (connectionString[j] == u'}') {
                    if (j + 1 < n && connectionString[j + 1] == u'}') {
                        value += u'}';
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += connectionString[j++];
            }
            const qsizetype next = connectionString.indexOf(u';', j);
            i = next < 0 ? n : next + 1;
        } else {
            const qsizetype next = connectionString.indexOf(u';', j);
            // An unbraced value ends at the next semicolon or at the end of the string, and it is
            // not trimmed, unlike the key.
            value = connectionString.mid(j, (next < 0 ? n : next) - j);
            i = next < 0 ? n : next + 1;
        }
        // As with ODBC, the first occurrence of a keyword counts.
        if (!haveFile && key.compare(u"DBQ", Qt::CaseInsensitive) == 0) {
            parameters.file = value;
            haveFile = true;
        } else if (!havePassword && key.compare(u"PWD", Qt::CaseInsensitive) == 0) {
            parameters.password = value;
            havePassword = true;
        }
    }
    return parameters;
}

} // namespace kv
