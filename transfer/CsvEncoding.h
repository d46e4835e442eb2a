#pragma once

// The text of an imported file as UTF-8. Files that spreadsheet programs and other
// keepers write come in other encodings too: GB18030/GBK (Excel on Chinese Windows),
// Big5, UTF-16 with a byte-order mark, Windows-1252 and Windows-1250. Those are recognised
// (uchardet) and converted (iconv); a file whose encoding cannot be told for certain is refused
// rather than read as garbled text, and so is a file whose lines are in two encodings (a UTF-8 line
// appended to a GBK file).

#include <QByteArray>
#include <QString>

namespace kvcsv {

struct Decoded
{
    QByteArray utf8;  // the text, without a byte-order mark
    QString encoding; // what the file was: "UTF-8", "GB18030", "BIG5", "UTF-16", "WINDOWS-1252",
                      // "WINDOWS-1250"; empty when refused for want of one
    bool ok = true;
    int errorLine = 0; // when refused: the first line that could not be read for certain
    // When the lines are in two encodings: that of the line named (`encoding` is then
    // that of the rest of the file); empty otherwise.
    QString lineEncoding;
};

Decoded ToUtf8(const QByteArray& bytes);

// For text in a single-byte code page of Latin script: "WINDOWS-1252" (Western European)
// or "WINDOWS-1250" (Central European), whichever reads it as words, Windows-1252 when both
// read it as well; null when neither code page has every byte.
const char* PickLatinCodePage(const QByteArray& bytes);

} // namespace kvcsv
