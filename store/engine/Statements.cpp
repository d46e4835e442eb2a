#include "store/engine/Statements.h"

#include <QRegularExpression>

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

bool IsIntegerLiteral(const QString& text)
{
    static const QRegularExpression integer(QStringLiteral("^-?[0-9]+$"));
    return integer.match(text).hasMatch();
}

} // namespace

QString TableName(const QString& userName)
{
    return u'[' + BracketedInner(userName) + u']';
}

QString UserLookup(const QString& userName)
{
    return QStringLiteral("SELECT * FROM management WHERE username=") + TextLiteral(userName);
}

QString UserList()
{
    return QStringLiteral("select username from management");
}

QString UserInsert(const QString& userName, const QString& password1, const QString& password2)
{
    return QStringLiteral("insert into management(username,password1,password2) values(") +
           TextLiteral(userName) + u',' + TextLiteral(password1) + u',' + TextLiteral(password2) +
           u')';
}

QString RecordTableCreate(const QString& userName)
{
    return QStringLiteral("CREATE TABLE ") + TableName(userName) +
           QStringLiteral(" (ID INT ,用户名 TEXT , 口令 TEXT , 备注 NOTE)");
}

QString PasswordUpdate(const QString& password1, const QString& password2, const QString& userName)
{
    return QStringLiteral("update management set password1=") + TextLiteral(password1) +
           QStringLiteral(",password2=") + TextLiteral(password2) +
           QStringLiteral(" where username= ") + TextLiteral(userName);
}

QString UserDelete(const QString& userName)
{
    return QStringLiteral("delete from management where username=") + TextLiteral(userName);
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

QString RecordInsert(const QString& table, const QString& id, const QString& user,
                     const QString& password, const QString& remark)
{
    return QStringLiteral("insert into ") + TableName(table) +
           QStringLiteral("(ID,用户名,口令,备注) values(") + TextLiteral(id) + u',' +
           TextLiteral(user) + u',' + TextLiteral(password) + u',' + TextLiteral(remark) + u')';
}

QString RecordDelete(const QString& table, const QString& id)
{
    // The listed ID goes bare when it is a whole number, as the statement always had it;
    // anything else becomes a text literal so that it cannot change the statement.
    return QStringLiteral("delete from [") + BracketedInner(table) +
           QStringLiteral("]  where  [ID]=") + (IsIntegerLiteral(id) ? id : TextLiteral(id));
}

QString RecordUpdate(const QString& table, const QString& id, const QString& user,
                     const QString& password, const QString& remark)
{
    return QStringLiteral("update ") + TableName(table) + QStringLiteral(" set 用户名=") +
           TextLiteral(user) + QStringLiteral(",口令=") + TextLiteral(password) +
           QStringLiteral(",备注=") + TextLiteral(remark) + QStringLiteral(" where [ID]=") +
           (IsIntegerLiteral(id) ? id : TextLiteral(id));
}

QString RecordDeleteAll(const QString& table)
{
    return QStringLiteral("delete from ") + TableName(table);
}

QString UserRows(const QString& userName)
{
    return QStringLiteral("select rowid,username,password1,password2 from management where "
                          "username=") +
           TextLiteral(userName);
}

QString PasswordUpdateRow(const QString& password1, const QString& password2, qint64 row)
{
    return QStringLiteral("update management set password1=") + TextLiteral(password1) +
           QStringLiteral(",password2=") + TextLiteral(password2) +
           QStringLiteral(" where rowid=") + QString::number(row);
}

QString UserDeleteRow(qint64 row)
{
    return QStringLiteral("delete from management where rowid=") + QString::number(row);
}

QString RecordRows(const QString& table)
{
    return QStringLiteral("select rowid,typeof(ID),* from ") + TableName(table);
}

QString RecordUpdateRow(const QString& table, qint64 row, const QString& user,
                        const QString& password, const QString& remark)
{
    return QStringLiteral("update ") + TableName(table) + QStringLiteral(" set 用户名=") +
           TextLiteral(user) + QStringLiteral(",口令=") + TextLiteral(password) +
           QStringLiteral(",备注=") + TextLiteral(remark) + QStringLiteral(" where rowid=") +
           QString::number(row);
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

QString RecordInsertParameters(const QString& table)
{
    return QStringLiteral("insert into ") + TableName(table) +
           QStringLiteral("(ID,用户名,口令,备注) values(?,?,?,?)");
}

QString RecordTextsUpdateParameters(const QString& table)
{
    return QStringLiteral("update ") + TableName(table) +
           QStringLiteral(" set 用户名=?,口令=?,备注=? where rowid=?");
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

QString RecordPutBackParameters(const QString& table)
{
    return QStringLiteral("insert into ") + TableName(table) +
           QStringLiteral("(rowid,ID,用户名,口令,备注) values(?1,(select ID from "
                          "temp.kv_taken_out where r=?1),?2,?3,?4)");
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
