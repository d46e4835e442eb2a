#pragma once

#include <QString>
#include <QStringList>

namespace kv {

// A statement and the values bound to its ? placeholders, in order, each as text: a value
// never becomes part of the statement's text, whatever it holds. A statement without
// placeholders converts from its text.
struct Statement
{
    Statement() = default;
    Statement(QString statementText) : text(std::move(statementText)) {}
    Statement(QString statementText, QStringList boundValues)
        : text(std::move(statementText)), values(std::move(boundValues))
    {
    }
    Statement(const char* statementText) : text(QString::fromUtf8(statementText)) {}

    QString text;
    QStringList values;

    friend bool operator==(const Statement&, const Statement&) = default;
};

} // namespace kv

// The statement catalogue. Values are bound to placeholders; table names (a login user's
// name) stand in square brackets, which the connection turns into the engine's identifier
// quotes. TextLiteral remains for the few statements whose value is part of their text.
namespace kv::statements {

QString TextLiteral(const QString& value);  // 'value' with ' doubled
QString TableName(const QString& userName); // [userName]

Statement UserLookup(const QString& userName);
QString UserList();
Statement UserInsert(const QString& userName, const QString& password1, const QString& password2);
Statement PasswordUpdate(const QString& password1, const QString& password2,
                         const QString& userName);
Statement UserDelete(const QString& userName);
QString RecordTableDrop(const QString& userName);
QString RecordList(const QString& table);
QString HighestId(const QString& table);
Statement RecordDelete(const QString& table, const QString& id);
QString RecordDeleteAll(const QString& table);

// Statements of our own that the guarantees of the record and user classes need.
// The rows of management under a name with their row numbers, for telling rows that
// the store finds equal (letter case) apart.
Statement UserRows(const QString& userName);
Statement PasswordUpdateRow(const QString& password1, const QString& password2, qint64 row);
QString UserDeleteRow(qint64 row);
// Every record with its row number and the kind of its ID first.
QString RecordRows(const QString& table);
QString RecordDeleteRow(const QString& table, qint64 row);
// The highest ID among the numeric IDs (text and missing IDs left out).
QString HighestNumericId(const QString& table);
// How many records hold the ID.
QString RecordIdCount(const QString& table, qint64 id);
// Keeps temporary tables of this connection in memory, never in a temporary file (run
// outside a transaction).
QString TemporaryInMemory();
// Every record of a table taken out and put back by row, its ID kept exactly (with its
// storage class) in a temporary table meanwhile: the statements that keep the IDs and
// empty the table (the engine's secure delete zeroes every page that held a record), and
// the one that drops the kept IDs. The insert that puts a record back is the records
// layer's (it names the record's columns).
QStringList RecordsTakeOut(const QString& table);
QString RecordsTakenOutDrop();
// How many records hold an ID from first to last.
QString RecordIdCountBetween(const QString& table, qint64 first, qint64 last);

// The next record ID from the text read for the highest ID: the leading decimal number
// (0 when there is none) plus 1, written with at most 13 significant digits.
QString NextRecordId(const QString& highestIdText);

} // namespace kv::statements
