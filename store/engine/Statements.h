#pragma once

#include <QString>

// The statement catalogue. Values are spliced as text literals with every single quote
// doubled; table names (a login user's name) stand in square brackets, which the
// connection turns into the engine's identifier quotes.
namespace kv::statements {

QString TextLiteral(const QString& value);  // 'value' with ' doubled
QString TableName(const QString& userName); // [userName]

QString UserLookup(const QString& userName);
QString UserList();
QString UserInsert(const QString& userName, const QString& password1, const QString& password2);
QString RecordTableCreate(const QString& userName);
QString PasswordUpdate(const QString& password1, const QString& password2, const QString& userName);
QString UserDelete(const QString& userName);
QString RecordTableDrop(const QString& userName);
QString RecordList(const QString& table);
QString HighestId(const QString& table);
QString RecordInsert(const QString& table, const QString& id, const QString& user,
                     const QString& password, const QString& remark);
QString RecordDelete(const QString& table, const QString& id);
// Rewrites the three texts of one record, found by its listed ID.
QString RecordUpdate(const QString& table, const QString& id, const QString& user,
                     const QString& password, const QString& remark);
QString RecordDeleteAll(const QString& table);

// Statements of our own that the guarantees of the record and user classes need.
// The rows of management under a name with their row numbers, for telling rows that
// the store finds equal (letter case) apart.
QString UserRows(const QString& userName);
QString PasswordUpdateRow(const QString& password1, const QString& password2, qint64 row);
QString UserDeleteRow(qint64 row);
// Every record with its row number and the kind of its ID first.
QString RecordRows(const QString& table);
QString RecordUpdateRow(const QString& table, qint64 row, const QString& user,
                        const QString& password, const QString& remark);
QString RecordDeleteRow(const QString& table, qint64 row);
// The highest ID among the numeric IDs (text and missing IDs left out).
QString HighestNumericId(const QString& table);
// How many records hold the ID.
QString RecordIdCount(const QString& table, qint64 id);
// The record insert with its four values as parameters (ID, user, password, remark).
QString RecordInsertParameters(const QString& table);
// Rewrites the three texts of the record in a row: user, password, remark, row as parameters.
QString RecordTextsUpdateParameters(const QString& table);
// Keeps temporary tables of this connection in memory, never in a temporary file (run
// outside a transaction).
QString TemporaryInMemory();
// Every record of a table taken out and put back by row, its ID kept exactly (with its
// storage class) in a temporary table meanwhile: the statements that keep the IDs and
// empty the table (the engine's secure delete zeroes every page that held a record), the
// insert with row, user, password and remark as parameters, and the one that drops the
// kept IDs.
QStringList RecordsTakeOut(const QString& table);
QString RecordPutBackParameters(const QString& table);
QString RecordsTakenOutDrop();
// How many records hold an ID from first to last.
QString RecordIdCountBetween(const QString& table, qint64 first, qint64 last);

// The next record ID from the text read for the highest ID: the leading decimal number
// (0 when there is none) plus 1, written with at most 13 significant digits.
QString NextRecordId(const QString& highestIdText);

} // namespace kv::statements
