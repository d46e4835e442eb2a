#pragma once

// CSV as RFC 4180 has it (quoted values may hold commas, quotes and line breaks), read
// and written with libcsv. Values are UTF-8; nothing is trimmed.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kvcsv {

struct Row
{
    int line = 0; // the line the row starts on, from 1
    QStringList fields;
};

// Why a file was refused, for a message in the reader's own words.
enum class Fault
{
    None,
    NotUtf8,       // bytes that are not UTF-8
    StrayQuote,    // a quote where RFC 4180 allows none
    UnclosedQuote, // a quoted value never closed
    Width,         // a row with another number of values than the first row
    OutOfMemory,
    Empty,           // no header row
    UnknownHeader,   // a header row of no known layout
    Encoding,        // an encoding that cannot be told for certain, or not converted
    TwoEncodings,    // lines in two encodings: the line named is not in the rest's
    Archive,         // a ZIP archive that cannot be read
    ArchiveMember,   // a ZIP archive without the file that holds the logins
    ArchiveTooLarge, // that file unpacks to more than an import reads
};

struct Table
{
    QList<Row> rows; // blank lines are not rows
    QString error;   // empty when the whole text was read
    int errorLine = 0;
    Fault fault = Fault::None;
    int values = 0; // Width: the values of the row, and of the first row
    int width = 0;
    bool ok() const { return error.isEmpty(); }
};

// Reads CSV bytes. A UTF-8 byte-order mark at the start is skipped; line ends may be LF
// or CRLF. Refused, with the line: a quote that is never closed or stands where RFC 4180
// allows none, a row with another number of values than the first row, bytes that are not
// UTF-8. An empty text gives no rows and no error.
Table Parse(const QByteArray& bytes);

// One row: every value quoted, quotes doubled, ended by CRLF.
QByteArray WriteRow(const QStringList& fields);

} // namespace kvcsv
