/*
 * Builds the SQL text for statements on a user's record table. Column names and declarations come
 * from kRecordFields, so column order always follows that table. The bulk-path strings contain
 * only placeholders, and their callers bind them row by row.
 */
#include "store/RecordStatements.h"

namespace kv::statements {
namespace {

// 用户名,口令,备注, or 用户名=?,口令=?,备注=? with an assignment.
QString FieldList(const char* assigned = "")
{
    QString list;
    for (const RecordField& field : kRecordFields) {
        if (!list.isEmpty())
            list += u',';
        list += QString::fromUtf8(field.column) + QLatin1String(assigned);
    }
    return list;
}

// A count of 3 gives "?,?,?"; a count of 0 gives an empty string.
QString Placeholders(qsizetype count)
{
    QString list;
    for (qsizetype k = 0; k < count; ++k)
        list += k ? QStringLiteral(",?") : QStringLiteral("?");
    return list;
}

} // namespace

QString RecordColumns()
{
    return QStringLiteral("ID,") + FieldList();
}

QString RecordTableCreate(const QString& table)
{
    // Each field's declaration is appended as stored, so it must carry its own separator before
    // its column.
    QString declared =
        QStringLiteral("CREATE TABLE ") + TableName(table) + QStringLiteral(" (ID INT ");
    for (const RecordField& field : kRecordFields)
        declared += QString::fromUtf8(field.declaration);
    return declared + u')';
}

Statement RecordInsert(const QString& table, const Record& record)
{
    return {RecordInsertParameters(table), QStringList{record.id} + FieldTexts(record)};
}

Statement RecordUpdateRow(const QString& table, qint64 row, const Record& texts)
{
    // The row number is written into the statement text. Only the texts are bound, in field order.
    return {QStringLiteral("update ") + TableName(table) + QStringLiteral(" set ") +
                FieldList("=?") + QStringLiteral(" where rowid=") + QString::number(row),
            FieldTexts(texts)};
}

QString RecordInsertParameters(const QString& table)
{
    // One placeholder for the ID, plus one for each field.
    return QStringLiteral("insert into ") + TableName(table) + u'(' + RecordColumns() +
           QStringLiteral(") values(") + Placeholders(qsizetype(kRecordFieldCount) + 1) + u')';
}

QString RecordTextsUpdateParameters(const QString& table)
{
    return QStringLiteral("update ") + TableName(table) + QStringLiteral(" set ") +
           FieldList("=?") + QStringLiteral(" where rowid=?");
}

QString RecordPutBackParameters(const QString& table)
{
    // Numbered placeholders let ?1 serve twice: as the rowid, and as the key that looks up the ID
    // kept for that row in temp.kv_taken_out. With three fields, the texts are ?2, ?3 and ?4.
    QString values;
    for (std::size_t f = 0; f < kRecordFieldCount; ++f)
        values += QStringLiteral(",?%1").arg(f + 2);
    return QStringLiteral("insert into ") + TableName(table) + QStringLiteral("(rowid,ID,") +
           FieldList() +
           QStringLiteral(") values(?1,(select ID from temp.kv_taken_out where r=?1)") + values +
           u')';
}

} // namespace kv::statements
