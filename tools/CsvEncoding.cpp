#include "tools/CsvEncoding.h"

#include <QStringDecoder>

#include <uchardet/uchardet.h>

#include <cerrno>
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
bool Convert(const char* from, const QByteArray& bytes, QByteArray* utf8, int* errorLine)
{
    iconv_t converter = iconv_open("UTF-8", from);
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

} // namespace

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
    } else if (charset == "WINDOWS-1252" || charset == "ISO-8859-1" || charset == "ISO-8859-15") {
        from = "WINDOWS-1252";
        // Chinese written in GB2312's rows is also valid Windows-1252, letter by letter.
        certain = !ReadsAsGb2312(original);
    }
    decoded.encoding = QString::fromLatin1(charset);
    if (!from || !certain) {
        decoded.ok = false;
        decoded.errorLine = doubtfulLine ? doubtfulLine : FirstLineNotUtf8(original);
        decoded.utf8.clear();
        return decoded;
    }
    decoded.encoding = QString::fromLatin1(from);
    decoded.ok = Convert(from, original, &decoded.utf8, &decoded.errorLine);
    if (!decoded.ok)
        decoded.utf8.clear();
    return decoded;
}

} // namespace kvcsv
