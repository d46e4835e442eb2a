#include "transfer/CsvEncoding.h"

#include <QStringDecoder>

#include <uchardet/uchardet.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <iconv.h>

namespace kvcsv {
namespace {

bool IsUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

int LineAt(const QByteArray& bytes, qsizetype offset)
{
    return int(QByteArrayView(bytes).first(qMin(offset, bytes.size())).count('\n')) + 1;
}

// The first line that is not UTF-8 (what a refusal names when no encoding fits).
int FirstLineNotUtf8(const QByteArray& bytes)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        if (!IsUtf8(bytes.mid(start, end - start)))
            return LineAt(bytes, start);
        start = end + 1;
    }
    return 1;
}

QByteArray Detect(const QByteArray& bytes)
{
    uchardet_t detector = uchardet_new();
    if (!detector)
        return {};
    QByteArray charset;
    if (uchardet_handle_data(detector, bytes.constData(), size_t(bytes.size())) == 0) {
        uchardet_data_end(detector);
        charset = QByteArray(uchardet_get_charset(detector)).toUpper();
    }
    uchardet_delete(detector);
    return charset;
}

// Converts the whole text with iconv; on a byte sequence the encoding does not have, the
// line it stands on (counted in the text converted so far).
bool Convert(const char* from, const QByteArray& bytes, QByteArray* utf8, int* errorLine,
             const char* to = "UTF-8")
{
    iconv_t converter = iconv_open(to, from);
    if (converter == iconv_t(-1)) {
        *errorLine = 1;
        return false;
    }
    utf8->clear();
    utf8->resize(bytes.size() * 2 + 16);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    size_t done = 0;
    bool ok = true;
    while (inLeft > 0) {
        char* out = utf8->data() + done;
        size_t outLeft = size_t(utf8->size()) - done;
        const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        done = size_t(out - utf8->data());
        if (result != size_t(-1))
            continue;
        if (errno == E2BIG) {
            utf8->resize(utf8->size() * 2);
            continue;
        }
        ok = false; // EILSEQ or EINVAL: a sequence the encoding does not have, or cut short
        break;
    }
    iconv_close(converter);
    utf8->resize(qsizetype(done));
    if (!ok)
        *errorLine = int(utf8->count('\n')) + 1;
    return ok;
}

// Where a GB18030 lead byte is followed by plain ASCII (the two-byte forms of GBK's
// extension areas and the four-byte forms), or -1: Windows-1252 text ("été" is E9 74 E9)
// decodes as GB18030 that way, Chinese text as Excel writes it seldom does.
qsizetype AsciiTrailAt(const QByteArray& bytes)
{
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x81 || lead == 0xFF)
            continue;
        if (static_cast<unsigned char>(bytes[i + 1]) < 0x80)
            return i;
        ++i; // a two-byte character whose trail is above ASCII
    }
    return -1;
}

// True when the text reads as Chinese in GB2312's rows: every byte above ASCII paired
// with another above A0, as simplified Chinese from Excel is written.
bool ReadsAsGb2312(const QByteArray& bytes)
{
    bool any = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80)
            continue;
        if (lead < 0xA1 || i + 1 == bytes.size() || static_cast<unsigned char>(bytes[i + 1]) < 0xA1)
            return false;
        any = true;
        ++i;
    }
    return any;
}

// True when the UTF-8 reading of the line is what people write: Chinese characters that
// are all in GB2312, or an accented Latin letter inside a word ("café"). GBK text that
// happens to be valid UTF-8 reads as rare characters and letters standing alone.
bool ReadsAsWrittenText(const QByteArray& line)
{
    const QString text = QString::fromUtf8(line);
    const auto asciiLetter = [&](qsizetype i) {
        return i >= 0 && i < text.size() && text[i].unicode() < 0x80 && text[i].isLetter();
    };
    QByteArray ideographs;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x4E00 && c <= 0x9FFF)
            ideographs += QString(text[i]).toUtf8();
        else if (c >= 0xC0 && c <= 0x24F && (asciiLetter(i - 1) || asciiLetter(i + 1)))
            return true;
    }
    if (ideographs.isEmpty())
        return false;
    QByteArray gb2312;
    int unused = 0;
    return Convert("GB2312", ideographs, &gb2312, &unused, "UTF-8");
}

// True when a line of a file in the legacy encoding `from` is, all the same, UTF-8 for
// certain: a line appended by another program, which converted would be garbled. Valid
// UTF-8 alone is not enough for the Chinese encodings, whose text is valid UTF-8 by
// chance now and then ("茅" in GBK is "é" in UTF-8).
bool WrittenInUtf8(const QByteArray& line, const char* from)
{
    if (!IsUtf8(line))
        return false;
    const std::string_view encoding(from);
    if (encoding == "GB18030")
        return !ReadsAsGb2312(line) || ReadsAsWrittenText(line);
    if (encoding == "BIG5") {
        // Chinese in UTF-8 takes three bytes a character; Big5 text forms such
        // sequences only by chance, and seldom a whole line of them.
        for (const char byte : line)
            if (static_cast<unsigned char>(byte) >= 0xE0)
                return true;
        return false;
    }
    return true; // Latin code-page text that is valid UTF-8 would read as "Ã©"
}

// The detector's names for the single-byte code pages of Latin script: it often takes
// Western European text for Central European, and the reverse, since most of the letters
// sit at the same bytes.
bool LatinCodePage(const QByteArray& charset)
{
    static const QByteArrayList names{
        "WINDOWS-1250", "WINDOWS-1252", "WINDOWS-1254",      "WINDOWS-1257",
        "ISO-8859-1",   "ISO-8859-2",   "ISO-8859-3",        "ISO-8859-4",
        "ISO-8859-9",   "ISO-8859-10",  "ISO-8859-13",       "ISO-8859-14",
        "ISO-8859-15",  "ISO-8859-16",  "MAC-CENTRALEUROPE", "IBM852"};
    return names.contains(charset);
}

bool Vowel(QChar c)
{
    static const QString others = QStringLiteral("æÆøØœŒ");
    const QString base = c.decomposition().isEmpty() ? QString(c) : c.decomposition().left(1);
    return QStringLiteral("aeiouyAEIOUY").contains(base) || others.contains(c);
}

// How well a reading of the text reads as words, counted at the characters where two
// readings differ: a letter inside a word counts for it, a sign inside a word (Windows-1252
// reads "ż" as "¿", "ł" as "³") and three vowels or three consonants in a row against it
// ("crème" read as "crčme", "Dvořák" as "Dvoøák").
int WordScore(const QString& reading, const QString& other)
{
    const auto letter = [&](qsizetype i) {
        return i >= 0 && i < reading.size() && reading[i].isLetter();
    };
    // Joined to the letter beside it into a word: not a small letter before a capital
    // ("¿Qué" read as "żQué").
    const auto joined = [&](qsizetype i, qsizetype beside) {
        const qsizetype first = qMin(i, beside);
        return letter(beside) && !(reading[first].isLower() && reading[first + 1].isUpper());
    };
    int score = 0;
    for (qsizetype i = 0; i < reading.size() && i < other.size(); ++i) {
        if (reading[i] == other[i])
            continue;
        if (!reading[i].isLetter()) {
            score -= letter(i - 1) && letter(i + 1) ? 2 : 0;
            continue;
        }
        score += joined(i, i - 1) || joined(i, i + 1) ? 1 : 0;
        if (letter(i - 1) && letter(i + 1) && Vowel(reading[i - 1]) == Vowel(reading[i]) &&
            Vowel(reading[i + 1]) == Vowel(reading[i]))
            --score;
    }
    return score;
}

// When the file's lines are in two encodings (the legacy one and UTF-8), the first line
// of the fewer kind (of the later one when they are as many), with the encodings of that
// line and of the rest; 0 otherwise.
int LineOfTheOtherEncoding(const QByteArray& bytes, const char* from, QString* lineEncoding,
                           QString* fileEncoding)
{
    int legacyLines = 0;
    int utf8Lines = 0;
    int firstLegacy = 0;
    int firstUtf8 = 0;
    int number = 1;
    for (qsizetype start = 0; start < bytes.size(); ++number) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView line = QByteArrayView(bytes).sliced(start, end - start);
        start = end + 1;
        if (std::all_of(line.begin(), line.end(),
                        [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }))
            continue;
        if (WrittenInUtf8(line.toByteArray(), from)) {
            firstUtf8 = firstUtf8 ? firstUtf8 : number;
            ++utf8Lines;
        } else {
            firstLegacy = firstLegacy ? firstLegacy : number;
            ++legacyLines;
        }
    }
    if (!legacyLines || !utf8Lines)
        return 0;
    const bool mostlyUtf8 =
        utf8Lines > legacyLines || (utf8Lines == legacyLines && firstUtf8 < firstLegacy);
    *lineEncoding = mostlyUtf8 ? QString::fromLatin1(from) : QStringLiteral("UTF-8");
    *fileEncoding = mostlyUtf8 ? QStringLiteral("UTF-8") : QString::fromLatin1(from);
    return mostlyUtf8 ? firstLegacy : firstUtf8;
}

} // namespace

const char* PickLatinCodePage(const QByteArray& bytes)
{
    // Judged by the lines in the code page: a line in UTF-8 among them is another matter
    // (the file is then refused, naming it).
    QByteArray legacy;
    for (const QByteArray& line : bytes.split('\n'))
        if (!IsUtf8(line))
            legacy += line + '\n';
    QByteArray western;
    QByteArray central;
    int unused = 0;
    const bool westernOk = Convert("WINDOWS-1252", legacy, &western, &unused);
    const bool centralOk = Convert("WINDOWS-1250", legacy, &central, &unused);
    if (!westernOk || !centralOk)
        return westernOk ? "WINDOWS-1252" : centralOk ? "WINDOWS-1250" : nullptr;
    const QString w = QString::fromUtf8(western);
    const QString c = QString::fromUtf8(central);
    return WordScore(c, w) > WordScore(w, c) ? "WINDOWS-1250" : "WINDOWS-1252";
}

Decoded ToUtf8(const QByteArray& bytes)
{
    Decoded decoded;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        decoded.utf8 = bytes.mid(3);
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // UTF-16 with its byte-order mark: iconv reads the mark and drops it.
        decoded.encoding = QStringLiteral("UTF-16");
        decoded.ok = Convert("UTF-16", bytes, &decoded.utf8, &decoded.errorLine);
        if (decoded.ok && decoded.utf8.startsWith("\xEF\xBB\xBF"))
            decoded.utf8.remove(0, 3);
        return decoded;
    } else {
        decoded.utf8 = bytes;
    }
    decoded.encoding = QStringLiteral("UTF-8");
    // A stray NUL inside valid UTF-8 is a value the import refuses with its own words
    // later; many NULs mean UTF-16 without a byte-order mark, or not text at all.
    const qsizetype nuls = decoded.utf8.count('\0');
    if (nuls > 0 && (nuls * 4 >= decoded.utf8.size() || !IsUtf8(decoded.utf8))) {
        decoded.ok = false;
        decoded.errorLine = LineAt(decoded.utf8, decoded.utf8.indexOf('\0'));
        decoded.utf8.clear();
        return decoded;
    }
    if (IsUtf8(decoded.utf8))
        return decoded;

    const QByteArray original = decoded.utf8;
    const QByteArray charset = Detect(original);
    const char* from = nullptr;
    bool certain = true;
    int doubtfulLine = 0;
    if (charset == "GB18030" || charset == "GBK" || charset == "GB2312") {
        from = "GB18030";
        // Accented Latin text can pass for GBK: then the detector's word is not enough.
        const qsizetype doubtful = AsciiTrailAt(original);
        certain = doubtful < 0;
        if (!certain)
            doubtfulLine = LineAt(original, doubtful);
    } else if (charset == "BIG5" || charset == "BIG-5") {
        from = "BIG5";
    } else if (LatinCodePage(charset)) {
        from = PickLatinCodePage(original);
        // Chinese written in GB2312's rows is also valid Windows-1252, letter by letter.
        certain = !ReadsAsGb2312(original);
    }
    if (!from || !certain) {
        // Refused: no encoding was used, so none is named.
        decoded.encoding.clear();
        decoded.ok = false;
        decoded.errorLine = doubtfulLine ? doubtfulLine : FirstLineNotUtf8(original);
        decoded.utf8.clear();
        return decoded;
    }
    decoded.encoding = QString::fromLatin1(from);
    // Lines in two encodings (a UTF-8 line appended to a GBK file, say) cannot both be
    // read right: the file is refused, naming the first line of the fewer kind.
    if (const int line =
            LineOfTheOtherEncoding(original, from, &decoded.lineEncoding, &decoded.encoding)) {
        decoded.ok = false;
        decoded.errorLine = line;
        decoded.utf8.clear();
        return decoded;
    }
    decoded.ok = Convert(from, original, &decoded.utf8, &decoded.errorLine);
    if (!decoded.ok)
        decoded.utf8.clear();
    return decoded;
}

} // namespace kvcsv
