/*
 * Turns CSV bytes into rows of text values and writes rows back out. Parse strips a UTF-8
 * byte-order mark and refuses text that is not UTF-8, naming its line. It then feeds libcsv one
 * line at a time, so the Reader callbacks know where each row started. Every row must have as many
 * values as the first. The first error stops parsing and empties the rows, leaving the message,
 * line and Fault in the Table. WriteRow quotes each value through csv_write and ends the row with
 * CRLF.
 */
#include "transfer/Csv.h"

#include <QStringDecoder>

#include <csv.h>

namespace kvcsv {
namespace {

// Values keep their blanks: libcsv trims spaces and tabs around unquoted values unless
// told that nothing is a space.
int NoSpace(unsigned char)
{
    return 0;
}

struct Reader
{
    Table* table = nullptr;
    QStringList fields;
    int line = 1;       // the line being fed
    int rowStart = 0;   // the line the current row started on
    bool newRow = true; // the next non-blank line starts a row
    int width = -1;     // the number of values of the first row

    // libcsv calls this once per value with the value's bytes, which are already checked as UTF-8.
    static void Field(void* data, size_t size, void* self)
    {
        auto* reader = static_cast<Reader*>(self);
        reader->fields.append(QString::fromUtf8(static_cast<const char*>(data), qsizetype(size)));
    }

    // Called by libcsv at the end of each row; the first row fixes the width, and a row of another
    // width records a Width fault at its start line.
    static void EndRow(int, void* self)
    {
        auto* reader = static_cast<Reader*>(self);
        reader->newRow = true;
        if (!reader->table->ok())
            return;
        if (reader->width < 0)
            reader->width = int(reader->fields.size());
        if (reader->fields.size() != reader->width) {
            reader->table->error = QStringLiteral("%1 value(s) where the first row has %2")
                                       .arg(reader->fields.size())
                                       .arg(reader->width);
            reader->table->errorLine = reader->rowStart;
            reader->table->fault = Fault::Width;
            reader->table->values = int(reader->fields.size());
            reader->table->width = reader->width;
        } else {
            reader->table->rows.append({reader->rowStart, reader->fields});
        }
        reader->fields.clear();
    }
};

// A line of nothing but line-break bytes does not start a row, so rowStart names the row's first
// line that holds text.
bool Blank(const char* begin, const char* end)
{
    for (const char* c = begin; c != end; ++c) {
        if (*c != '\n' && *c != '\r')
            return false;
    }
    return true;
}

// The first line (from 1) that is not UTF-8, or 0 when the whole text is.
int FirstLineNotUtf8(const QByteArray& bytes)
{
    {
        // The whole text is decoded first, so the line-by-line search runs only when there is an
        // error.
        QStringDecoder whole(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = whole.decode(bytes);
        if (!whole.hasError())
            return 0;
    }
    const QList<QByteArray> lines = bytes.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(lines[i]);
        if (decoder.hasError())
            return i + 1;
    }
    // If no single line shows the error, the last line is blamed.
    return int(lines.size());
}

} // namespace

Table Parse(const QByteArray& input)
{
    Table table;
    QByteArray bytes = input;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    if (const int line = FirstLineNotUtf8(bytes)) {
        table.error = QStringLiteral("the text is not UTF-8 (save the file as \"CSV UTF-8\")");
        table.errorLine = line;
        table.fault = Fault::NotUtf8;
        return table;
    }

    csv_parser parser;
    // CSV_STRICT makes a stray quote a parse error, and CSV_STRICT_FINI makes csv_fini fail on a
    // quoted value that is never closed.
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
        table.error = QStringLiteral("out of memory");
        table.fault = Fault::OutOfMemory;
        return table;
    }
    csv_set_space_func(&parser, NoSpace);
    // Long values grow the buffer in large steps rather than libcsv's default 128 bytes.
    csv_set_blk_size(&parser, 1 << 16);
    Reader reader;
    reader.table = &table;

    // Fed one line at a time, so that the line of every row and of every error is known.
    const char* position = bytes.constData();
    const char* const end = position + bytes.size();
    while (position != end && table.ok()) {
        const char* next = static_cast<const char*>(memchr(position, '\n', size_t(end - position)));
        next = next ? next + 1 : end;
        if (reader.newRow && !Blank(position, next)) {
            reader.rowStart = reader.line;
            reader.newRow = false;
        }
        const size_t size = size_t(next - position);
        // csv_parse returns the bytes it consumed; fewer than fed means an error, and the
        // table.ok() test keeps a Width error already raised by EndRow from being overwritten.
        if (csv_parse(&parser, position, size, Reader::Field, Reader::EndRow, &reader) != size &&
            table.ok()) {
            table.error = csv_error(&parser) == CSV_EPARSE
                              ? QStringLiteral("a quote where none may stand (RFC 4180)")
                              : QString::fromLatin1(csv_strerror(csv_error(&parser)));
            table.errorLine = reader.line;
            table.fault = csv_error(&parser) == CSV_EPARSE ? Fault::StrayQuote : Fault::OutOfMemory;
        }
        position = next;
        ++reader.line;
    }
    // csv_fini ends a last row that has no trailing newline; its failure blames the line where
    // that row began.
    if (table.ok() && csv_fini(&parser, Reader::Field, Reader::EndRow, &reader) != 0 &&
        table.ok()) {
        table.error = QStringLiteral("a quoted value is never closed");
        table.errorLine = reader.rowStart;
        table.fault = Fault::UnclosedQuote;
    }
    csv_free(&parser);
    if (!table.ok())
        table.rows.clear();
    return table;
}

QByteArray WriteRow(const QStringList& fields)
{
    QByteArray row;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray value = fields[i].toUtf8();
        // The first csv_write call, with no destination, returns the size the quoted value needs;
        // the second call writes it into a buffer of that size.
        QByteArray quoted(qsizetype(csv_write(nullptr, 0, value.constData(), size_t(value.size()))),
                          Qt::Uninitialized);
        csv_write(quoted.data(), size_t(quoted.size()), value.constData(), size_t(value.size()));
        if (i > 0)
            row += ',';
        row += quoted;
    }
    row += "\r\n";
    return row;
}

} // namespace kvcsv
