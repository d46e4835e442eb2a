#include "store/engine/Statements.h"

#include <charconv>
#include <cmath>

namespace kv::statements {

QString TextLiteral(const QString& value)
{
    QString doubled = value;
    doubled.replace(u'\'', QStringLiteral("''"));
    return u'\'' + doubled + u'\'';
}

namespace {

// The name between the brackets: a "]" inside is written "]]", which the connection
// reads back as part of the name.
QString BracketedInner(const QString& name)
{
    QString inner = name;
    inner.replace(u']', QStringLiteral("]]"));
    return inner;
}

} // namespace

QString TableName(const QString& userName)
{
    return u'[' + BracketedInner(userName) + u']';
}

Statement UserLookup(const QString& userName)
{
    return {QStringLiteral("SELECT * FROM management WHERE username=?"), {userName}};
}

QString UserList()
{
    return QStringLiteral("select username from management");
}

Statement UserInsert(const QString& userName, const QString& password1, const QString& password2)
{
    return {QStringLiteral("insert into management(username,password1,password2) values(?,?,?)"),
            {userName, password1, password2}};
}

Statement PasswordUpdate(const QString& password1, const QString& password2,
                         const QString& userName)
{
    return {QStringLiteral("update management set password1=?,password2=? where username= ?"),
            {password1, password2, userName}};
}

Statement UserDelete(const QString& userName)
{
    return {QStringLiteral("delete from management where username=?"), {userName}};
}

QString RecordTableDrop(const QString& userName)
{
    return QStringLiteral("drop table ") + TableName(userName);
}

QString RecordList(const QString& table)
{
    return QStringLiteral("select * from ") + TableName(table);
}

QString HighestId(const QString& table)
{
    return QStringLiteral("select ID from ") + TableName(table) +
           QStringLiteral(" where ID = ( select max(ID) from ") + TableName(table) + u')';
}

Statement RecordDelete(const QString& table, const QString& id)
{
    // The listed ID is bound as text: the ID column's affinity makes a whole number match
    // the number stored, and anything else matches only the same text.
    return {QStringLiteral("delete from [") + BracketedInner(table) +
                QStringLiteral("]  where  [ID]=?"),
            {id}};
}

QString RecordDeleteAll(const QString& table)
{
    return QStringLiteral("delete from ") + TableName(table);
}

Statement UserRows(const QString& userName)
{
    return {QStringLiteral("select rowid,username,password1,password2 from management where "
                           "username=?"),
            {userName}};
}

Statement PasswordUpdateRow(const QString& password1, const QString& password2, qint64 row)
{
    return {QStringLiteral("update management set password1=?,password2=? where rowid=") +
                QString::number(row),
            {password1, password2}};
}

QString UserDeleteRow(qint64 row)
{
    return QStringLiteral("delete from management where rowid=") + QString::number(row);
}

QString RecordRows(const QString& table)
{
    return QStringLiteral("select rowid,typeof(ID),* from ") + TableName(table);
}

QString RecordDeleteRow(const QString& table, qint64 row)
{
    return QStringLiteral("delete from ") + TableName(table) + QStringLiteral(" where rowid=") +
           QString::number(row);
}

QString HighestNumericId(const QString& table)
{
    return QStringLiteral("select max(ID) from ") + TableName(table) +
           QStringLiteral(" where typeof(ID) in ('integer','real')");
}

QString RecordIdCount(const QString& table, qint64 id)
{
    return QStringLiteral("select count(*) from ") + TableName(table) +
           QStringLiteral(" where [ID]=") + QString::number(id);
}

QString TemporaryInMemory()
{
    return QStringLiteral("PRAGMA temp_store=MEMORY");
}

QStringList RecordsTakeOut(const QString& table)
{
    // The kept ID has no declared type, so no affinity changes what it holds; put back
    // into the ID column, whose affinity made it what it is, it stays the same value.
    return {QStringLiteral("create temp table kv_taken_out(r integer primary key, ID)"),
            QStringLiteral("insert into temp.kv_taken_out select rowid, ID from ") +
                TableName(table),
            QStringLiteral("delete from ") + TableName(table)};
}

QString RecordsTakenOutDrop()
{
    return QStringLiteral("drop table temp.kv_taken_out");
}

QString RecordIdCountBetween(const QString& table, qint64 first, qint64 last)
{
    return QStringLiteral("select count(*) from ") + TableName(table) +
           QStringLiteral(" where [ID] between ") + QString::number(first) +
           QStringLiteral(" and ") + QString::number(last);
}

QString NextRecordId(const QString& highestIdText)
{
    // The longest decimal number at the start, after blanks: sign, digits, point, exponent.
    const QByteArray text = highestIdText.toLatin1();
    const char* p = text.constData();
    const char* end = p + text.size();
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    double value = 0.0;
    // from_chars would also take "inf" and "nan"; only digits or a point may start.
    const bool startsNumber = p < end && ((*p >= '0' && *p <= '9') ||
                                          (*p == '.' && p + 1 < end && p[1] >= '0' && p[1] <= '9'));
    if (startsNumber) {
        const auto result = std::from_chars(p, end, value, std::chars_format::general);
        if (result.ec == std::errc::result_out_of_range)
            value = 0.0; // cannot be an ID the store handed out
        else if (result.ec != std::errc())
            value = 0.0;
    }
    if (negative)
        value = -value;
    const double next = value + 1.0;
    char buffer[64];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, next, std::chars_format::general, 13);
    return QString::fromLatin1(buffer, int(written.ptr - buffer));
}

} // namespace kv::statements
