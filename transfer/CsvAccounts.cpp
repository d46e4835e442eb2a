/*
 * Turns the bytes of an export into accounts: ReadAccounts unpacks a ZIP member, converts the text
 * to UTF-8, recognises the layout from the first non-blank line, parses the whole text and hands
 * each row after the header to MapRow. MapRow reads every value through the layout's column
 * indices, so a field the layout lacks reads as empty. Every refusal goes through Refuse, which
 * clears the accounts, so an error never comes with a partial list. The checks run in a fixed
 * order: archive, mixed encodings, unknown encoding, empty text, header, then CSV faults.
 */
#include "transfer/CsvAccounts.h"

#include "transfer/CsvArchive.h"
#include "transfer/CsvEncoding.h"
#include "transfer/CsvExtras.h"

#include "store/OneTimeCode.h"

#include <QUrl>

namespace kvcsv {
namespace {

// A negative column, as a layout gives for a field it does not have, or one past the end of a
// short row, reads as an empty string instead of failing.
QString Value(const Row& row, int column)
{
    return column >= 0 && column < row.fields.size() ? row.fields[column] : QString();
}

QString HostOf(const QString& address)
{
    // The address is trimmed first; one QUrl cannot parse into a host, such as a bare "github.com"
    // without a scheme, gives an empty host.
    return QUrl(address.trimmed()).host();
}

// True when the title only names the address's host, as browsers name their entries
// ("github.com" for https://www.github.com/login).
bool IsHostOf(const QString& title, const QString& address)
{
    const QString host = HostOf(address).toLower();
    const QString name = title.trimmed().toLower();
    return !host.isEmpty() && (host == name || host.endsWith(u'.' + name));
}

// Whether a column no field keeps holds something worth naming: not empty, and not the
// "no" of a flag (Bitwarden's reprompt, a favourite or archived mark, KeePassXC's icon 0).
bool HoldsSomething(const QString& value)
{
    const QString text = value.trimmed();
    // Compared after trimming, so " 0 " and "FALSE" count as nothing too, while "no" counts as
    // something.
    return !text.isEmpty() && text != u"0" && text.compare(u"false", Qt::CaseInsensitive) != 0;
}

} // namespace

bool TitleKept(const QString& title, const QString& user, const QString& address)
{
    // The user name is compared exactly, with letter case and spaces, unlike the host test, which
    // ignores both.
    return !title.isEmpty() && title != user && !IsHostOf(title, address);
}

namespace {

// The first line of the text that is not blank, for recognising the header alone before
// the whole file is read (KeePass 1.x needs its escapes rewritten first).
QByteArray FirstLine(const QByteArray& text, int* number)
{
    qsizetype start = 0;
    // The count rises once per line, blank or not, so the number returned is the header's line in
    // the file.
    for (*number = 1; start < text.size(); ++*number) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.mid(start, end - start);
        if (!line.trimmed().isEmpty())
            return line;
        start = end + 1;
    }
    *number = 1;
    return {};
}

void Refuse(Accounts* result, Fault fault, int line, const QString& error)
{
    result->fault = fault;
    result->errorLine = line;
    result->error = error;
    // Clearing the accounts keeps the rule that an error gives no accounts at all.
    result->accounts.clear();
}

void Refuse(Accounts* result, const Table& table)
{
    Refuse(result, table.fault, table.errorLine, table.error);
    // A Width fault also carries the two counts its message names.
    result->values = table.values;
    result->width = table.width;
}

} // namespace

Account MapRow(const Layout& layout, const Row& row, const QString& loginUser)
{
    Account account;
    kv::Record& record = account.record;
    kv::RecordExtras& extras = account.extras;
    account.line = row.line;
    // The password is read before the not-a-login test, so a NotALogin account still carries the
    // password column's value.
    record.password = Value(row, layout[Field::Password]);
    if (layout.NotALogin(row)) {
        account.skip = Skip::NotALogin;
        return account;
    }
    const auto value = [&](Field field) { return Value(row, layout[field]); };
    const QString title = value(Field::Title);
    const QString address = value(Field::Address);
    const Field identities[] = {Field::UserName, Field::Email, Field::UserName2, Field::UserName3};
    for (const QString& identity :
         {value(Field::UserName), value(Field::Email), value(Field::UserName2),
          value(Field::UserName3), HostOf(address), title}) {
        if (!identity.isEmpty()) {
            record.user = identity;
            break;
        }
    }
    // A missing password is named before a missing name; either way the account stays in the list,
    // marked, and the rest of its fields are still mapped.
    if (record.password.isEmpty())
        account.skip = Skip::NoPassword;
    else if (record.user.isEmpty())
        account.skip = Skip::NoName;

    // A remark column, when the layout has one, is taken unchanged, without title or notes.
    // Otherwise title "Mail" with notes "old" gives "Mail | old", and a host-only title gives just
    // "old".
    if (layout[Field::Remark] >= 0) {
        record.remark = value(Field::Remark);
    } else {
        QStringList parts;
        if (TitleKept(title, record.user, address))
            parts << title;
        if (const QString notes = value(Field::Notes); !notes.isEmpty())
            parts << notes;
        record.remark = parts.join(QStringLiteral(" | "));
    }

    extras.address = address;
    extras.oneTimeCode = kv::otp::KeptUri(value(Field::Totp));
    extras.tags = kv::SplitTags(value(Field::Tags));
    // Our exports before the further fields named each row's group after the login user.
    const QString group = layout.Group(row);
    // For KeePassXC, a group equal to the importing login user is dropped; any other group is
    // split like tags and added only where the tag is not already present.
    if (!group.isEmpty() && !(layout.source() == Source::KeePassXC && group == loginUser)) {
        for (const QString& tag : kv::SplitTags(group))
            if (!extras.tags.contains(tag))
                extras.tags << tag;
    }
    // Every identity column whose value differs from the chosen user name becomes a custom field
    // named by its header cell; the chosen one is not repeated.
    for (const Field field : identities) {
        const QString other = value(field);
        if (!other.isEmpty() && other != record.user)
            extras.custom.append({layout.names.value(layout[field]), other, false});
    }
    extras.custom << ReadNamedLines(value(Field::Custom));
    // Keyvora's own cells; one that is not ours (edited by hand) is kept as a field as it is.
    const auto keepAsWritten = [&](Field field) {
        extras.custom.append({layout.names.value(layout[field]), value(field), false});
    };
    if (const std::optional<QStringList> tags = TagsFromJson(value(Field::TagsJson)))
        extras.tags << *tags;
    else
        keepAsWritten(Field::TagsJson);
    if (const std::optional<QList<kv::CustomField>> custom =
            CustomFromJson(value(Field::CustomJson)))
        extras.custom << *custom;
    else
        keepAsWritten(Field::CustomJson);

    // Only the columns the layout lists as unkept are checked; those holding something are
    // recorded by index, to be named through the header names.
    for (const int column : layout.unkept)
        if (HoldsSomething(Value(row, column)))
            account.unkept << column;
    return account;
}

Accounts ReadAccounts(const QByteArray& input, const QString& loginUser)
{
    Accounts result;
    QByteArray bytes = input;
    if (IsZip(bytes)) {
        QString error;
        QByteArray member;
        const ZipRead read = ReadZipMember(input, QStringLiteral("credentials.csv"),
                                           kMaxImportBytes, &member, &error);
        if (read != ZipRead::Done) {
            Refuse(&result,
                   read == ZipRead::Absent     ? Fault::ArchiveMember
                   : read == ZipRead::TooLarge ? Fault::ArchiveTooLarge
                                               : Fault::Archive,
                   0, error);
            return result;
        }
        bytes = member;
    }
    const Decoded decoded = ToUtf8(bytes);
    result.encoding = decoded.encoding;
    result.lineEncoding = decoded.lineEncoding;
    // Mixed encodings are tested before decoded.ok, which is false then too, so the more precise
    // fault is the one named.
    if (!decoded.lineEncoding.isEmpty()) {
        Refuse(&result, Fault::TwoEncodings, decoded.errorLine,
               QStringLiteral("this line is %1, the rest of the file %2: a file in two "
                              "encodings cannot be read without garbling one; save it as \"CSV "
                              "UTF-8\"")
                   .arg(decoded.lineEncoding, decoded.encoding));
        return result;
    }
    if (!decoded.ok) {
        Refuse(&result, Fault::Encoding, decoded.errorLine,
               QStringLiteral("the encoding of the file cannot be told for certain (%1); save "
                              "it as \"CSV UTF-8\"")
                   .arg(decoded.encoding.isEmpty() ? QStringLiteral("unknown") : decoded.encoding));
        return result;
    }
    QByteArray text = decoded.utf8;
    // The undecoded bytes are no longer needed; dropping them here, and the text after the full
    // parse, keeps fewer copies of the file held at once.
    bytes.clear();

    int headerNumber = 1;
    const QByteArray headerLine = FirstLine(text, &headerNumber);
    if (headerLine.isEmpty()) {
        Refuse(&result, Fault::Empty, 1,
               QStringLiteral("the file is empty: a header row is needed"));
        return result;
    }
    // The header is parsed alone so the layout, and whether its escapes need rewriting, is known
    // before the full parse. When that fails, the full parse supplies the fault and its line; if
    // the full parse passes, the header stays empty and goes to Recognise.
    const Table headerTable = Parse(headerLine);
    if (!headerTable.ok() || headerTable.rows.isEmpty()) {
        // The whole file names the fault with its line.
        const Table table = Parse(text);
        if (!table.ok()) {
            Refuse(&result, table);
            return result;
        }
    }
    const QStringList header =
        headerTable.rows.isEmpty() ? QStringList() : headerTable.rows.first().fields;
    const std::optional<Layout> layout = Recognise(header);
    if (!layout) {
        result.header = header.join(u',');
        Refuse(&result, Fault::UnknownHeader, headerNumber,
               QStringLiteral("unknown header row \"%1\"; known layouts: %2; a file whose "
                              "header is 用户名,口令,备注 always works")
                   .arg(header.join(u','), KnownLayoutNames().join(QStringLiteral(", "))));
        return result;
    }
    result.source = layout->source();
    result.layoutName = layout->name();
    result.names = layout->names;
    // The rewrite covers the whole text and runs before the full parse, so Parse sees RFC 4180
    // quoting.
    if (layout->BackslashEscapes())
        text = BackslashToRfc4180(text);

    const Table table = Parse(text);
    text.clear();
    if (!table.ok()) {
        Refuse(&result, table);
        return result;
    }
    // Row 0 is the header; every later row becomes one account, skipped ones included, each with
    // its own line in the file.
    result.accounts.reserve(table.rows.size() - 1);
    for (qsizetype i = 1; i < table.rows.size(); ++i)
        result.accounts.append(MapRow(*layout, table.rows[i], loginUser));
    return result;
}

} // namespace kvcsv
