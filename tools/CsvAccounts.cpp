/*
 * Reads account CSV files and writes the export. ReadAccounts parses the bytes and stops at a
 * parse error or an empty table. It then has Recognise match the first row against the fixed
 * column lists, which yields a Layout of column indices, and applies MapRow to every following
 * row. Header cells are trimmed and lowercased before the comparison; the known lists are only
 * lowercased. The export writes rows in the kKeePassColumns order, which Recognise reads back as
 * Source::KeePass.
 */
#include "tools/CsvAccounts.h"

#include <QUrl>

namespace kvcsv {
namespace {

// This order fixes the indices Recognise returns for this layout (title 1, user name 2, password
// 3, address 4, notes 5) and the columns that ExportRow fills.
const QStringList kKeePassColumns{"Group", "Title", "Username", "Password", "URL", "Notes"};
// Columns newer KeePassXC versions add after the six; any of them, in this order.
const QStringList kKeePassExtra{"TOTP", "Icon", "Last Modified", "Created"};
const QStringList kChromeColumns{"name", "url", "username", "password"};
const QStringList kFirefoxColumns{"url",         "username",         "password",
                                  "httpRealm",   "formActionOrigin", "guid",
                                  "timeCreated", "timeLastUsed",     "timePasswordChanged"};

// For example, " URL " becomes "url".
QStringList Normalised(const QStringList& header)
{
    QStringList names;
    for (const QString& name : header)
        names << name.trimmed().toLower();
    return names;
}

QStringList Lower(const QStringList& names)
{
    QStringList lower;
    for (const QString& name : names)
        lower << name.toLower();
    return lower;
}

// True when `names` is `known` in order, with some of the names left out.
bool InOrderFrom(const QStringList& names, const QStringList& known)
{
    // k only moves forward, so each known name matches at most once and in order. For example,
    // {"totp","created"} is true, while {"created","totp"} and {"totp","totp"} are false. An empty
    // list is true.
    qsizetype k = 0;
    for (const QString& name : names) {
        while (k < known.size() && known[k] != name)
            ++k;
        if (k == known.size())
            return false;
        ++k;
    }
    return true;
}

QString Value(const Row& row, int column)
{
    // A -1 column or a row shorter than the header gives an empty value, not an error.
    return column >= 0 && column < row.fields.size() ? row.fields[column] : QString();
}

// True when the title only names the address's host, as browsers name their entries
// ("github.com" for https://www.github.com/login).
bool IsHostOf(const QString& title, const QString& address)
{
    const QString host = QUrl(address).host().toLower();
    const QString name = title.trimmed().toLower();
    // The leading dot stops "hub.com" from matching the host "github.com". An address QUrl finds
    // no host in gives an empty host, so the result is false.
    return !host.isEmpty() && (host == name || host.endsWith(u'.' + name));
}

} // namespace

std::optional<Layout> Recognise(const QStringList& header)
{
    const QStringList names = Normalised(header);
    const QStringList keePass = Lower(kKeePassColumns);
    // A header shorter than six cells yields a shorter mid(), so the comparison fails. The cells
    // after the six must follow kKeePassExtra's order.
    if (names.mid(0, keePass.size()) == keePass &&
        InOrderFrom(names.mid(keePass.size()), Lower(kKeePassExtra)))
        return Layout{Source::KeePass, 1, 2, 3, 4, 5};
    const QStringList chrome = Lower(kChromeColumns);
    // Columns name,url,username,password give title 0, address 1, user name 2 and password 3.
    if (names == chrome)
        return Layout{Source::Chrome, 0, 2, 3, 1, -1};
    if (names == chrome + QStringList{"note"})
        return Layout{Source::Chrome, 0, 2, 3, 1, 4};
    if (names == Lower(kFirefoxColumns))
        return Layout{Source::Firefox, -1, 1, 2, 0, -1};
    return std::nullopt;
}

Account MapRow(const Layout& layout, const Row& row)
{
    Account account;
    account.line = row.line;
    const QString title = Value(row, layout.title);
    const QString address = Value(row, layout.address);
    account.userName = Value(row, layout.userName);
    if (account.userName.isEmpty())
        account.userName = !title.isEmpty() ? title : address;
    account.password = Value(row, layout.password);

    const bool addressAdds = !address.isEmpty() && address != account.userName;
    const bool titleAdds =
        !title.isEmpty() && title != account.userName && !(addressAdds && IsHostOf(title, address));
    QStringList parts;
    if (titleAdds)
        parts << title;
    if (addressAdds)
        parts << address;
    const QString notes = Value(row, layout.notes);
    if (!notes.isEmpty())
        parts << notes;
    account.remark = parts.join(QStringLiteral(" | "));
    return account;
}

Accounts ReadAccounts(const QByteArray& bytes)
{
    Accounts result;
    const Table table = Parse(bytes);
    if (!table.ok()) {
        result.error = table.error;
        result.errorLine = table.errorLine;
        return result;
    }
    if (table.rows.isEmpty()) {
        result.error = QStringLiteral("the file is empty: a header row is needed");
        result.errorLine = 1;
        return result;
    }
    const Row& header = table.rows.first();
    const std::optional<Layout> layout = Recognise(header.fields);
    if (!layout) {
        result.error = QStringLiteral("unknown header row \"%1\"").arg(header.fields.join(u','));
        result.errorLine = header.line;
        return result;
    }
    result.source = layout->source;
    // The header row is skipped. Every other row is mapped, including incomplete ones; Complete is
    // not checked here.
    result.accounts.reserve(table.rows.size() - 1);
    for (qsizetype i = 1; i < table.rows.size(); ++i)
        result.accounts.append(MapRow(*layout, table.rows[i]));
    return result;
}

QByteArray ExportHeader()
{
    return WriteRow(kKeePassColumns);
}

QByteArray ExportRow(const QString& loginUser, const QString& userName, const QString& password,
                     const QString& remark)
{
    // The user name fills both Title and Username. When read back, the title equals the user name
    // and so stays out of the remark.
    return WriteRow({loginUser, userName, userName, password, QString(), remark});
}

} // namespace kvcsv
