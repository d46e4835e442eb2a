/*
 * Turns a record's extras into bytes and back. The form is format byte 1 followed by entries, each
 * a tag byte, a length in 7-bit groups, and that many bytes. EncodeExtras writes them;
 * DecodeExtras reads them and rejects another format byte, an unknown tag, or a length that runs
 * past the data. A version entry holds the earlier texts and the earlier extras already encoded.
 * WithEarlierVersion builds that by encoding the extras without their history, so histories never
 * nest.
 */
#include "store/RecordExtras.h"

#include "store/Record.h"

#include <QRegularExpression>
#include <QtEndian>

namespace kv {
namespace {

constexpr char kFormat = 1;

enum Tag : unsigned char
{
    kAddress = 1,
    kOneTimeCode = 2,
    kTag = 3,
    kCustom = 4,  // a flags byte (1: secret), the name's length and name, then the value
    kVersion = 5, // the time (8 bytes, most significant first), each text with its length,
                  // then the version's further fields in their stored form
};

// Writes the low 7 bits first, setting the high bit while more follow: 300 becomes 0xAC 0x02, and
// 0 becomes a single 0 byte.
void PutLength(QByteArray& out, qsizetype length)
{
    auto value = quint64(length);
    do {
        const auto low = char(value & 0x7f);
        value >>= 7;
        out += value ? char(low | 0x80) : low;
    } while (value);
}

std::optional<qsizetype> TakeLength(const QByteArray& in, qsizetype& at)
{
    quint64 value = 0;
    // Reads at most five groups (35 bits); a fifth byte that still has its high bit set fails.
    for (int shift = 0; shift < 35; shift += 7) {
        if (at >= in.size())
            return std::nullopt;
        const auto byte = quint8(in[at++]);
        value |= quint64(byte & 0x7f) << shift;
        // The length must also fit in the bytes left after it, so a later mid() never runs past
        // the end.
        if (!(byte & 0x80))
            return value <= quint64(in.size() - at) ? std::optional<qsizetype>(qsizetype(value))
                                                    : std::nullopt;
    }
    return std::nullopt;
}

void Put(QByteArray& out, Tag tag, const QByteArray& bytes)
{
    out += char(tag);
    PutLength(out, bytes.size());
    out += bytes;
}

std::optional<RecordVersion> TakeVersion(const QByteArray& bytes)
{
    if (bytes.size() < 8)
        return std::nullopt;
    RecordVersion version;
    version.when = qFromBigEndian<qint64>(bytes.constData());
    qsizetype at = 8;
    // Reads exactly kRecordFieldCount texts. What follows them is the version's further fields,
    // kept as stored bytes and not decoded here.
    for (std::size_t i = 0; i < kRecordFieldCount; ++i) {
        const std::optional<qsizetype> length = TakeLength(bytes, at);
        if (!length)
            return std::nullopt;
        version.texts << QString::fromUtf8(bytes.mid(at, *length));
        at += *length;
    }
    version.more = bytes.mid(at);
    return version;
}

} // namespace

QStringList SplitTags(const QString& typed)
{
    // Splits on ASCII commas, fullwidth commas and semicolons: " work，home; work ," gives work and
    // home.
    static const QRegularExpression kSeparators(QStringLiteral("[,，;]"));
    QStringList tags;
    for (const QString& part : typed.split(kSeparators)) {
        const QString tag = part.trimmed();
        if (!tag.isEmpty() && !tags.contains(tag))
            tags << tag;
    }
    return tags;
}

QByteArray EncodeExtras(const RecordExtras& extras)
{
    // Empty extras store as an empty array, which DecodeExtras reads back as empty extras.
    if (extras.IsEmpty())
        return {};
    QByteArray out(1, kFormat);
    if (!extras.address.isEmpty())
        Put(out, kAddress, extras.address.toUtf8());
    if (!extras.oneTimeCode.isEmpty())
        Put(out, kOneTimeCode, extras.oneTimeCode.toUtf8());
    for (const QString& tag : extras.tags)
        Put(out, kTag, tag.toUtf8());
    for (const CustomField& field : extras.custom) {
        // A custom entry is a flags byte, then the name with its length; the value takes the rest
        // of the entry.
        QByteArray entry(1, field.secret ? 1 : 0);
        const QByteArray name = field.name.toUtf8();
        PutLength(entry, name.size());
        entry += name + field.value.toUtf8();
        Put(out, kCustom, entry);
    }
    for (const RecordVersion& version : extras.history) {
        char when[8];
        qToBigEndian(version.when, when);
        QByteArray entry(when, sizeof when);
        for (const QString& text : version.texts) {
            const QByteArray utf8 = text.toUtf8();
            PutLength(entry, utf8.size());
            entry += utf8;
        }
        Put(out, kVersion, entry + version.more);
    }
    return out;
}

std::optional<RecordExtras> DecodeExtras(const QByteArray& stored)
{
    RecordExtras extras;
    if (stored.isEmpty())
        return extras;
    if (stored[0] != kFormat)
        return std::nullopt;
    for (qsizetype at = 1; at < stored.size();) {
        const auto tag = quint8(stored[at++]);
        const std::optional<qsizetype> length = TakeLength(stored, at);
        if (!length)
            return std::nullopt;
        const QByteArray bytes = stored.mid(at, *length);
        at += *length;
        switch (tag) {
        case kAddress:
            extras.address = QString::fromUtf8(bytes);
            break;
        case kOneTimeCode:
            extras.oneTimeCode = QString::fromUtf8(bytes);
            break;
        case kTag:
            extras.tags << QString::fromUtf8(bytes);
            break;
        case kCustom: {
            // Starts at 1 to pass the flags byte; an empty entry is rejected before anything is
            // read.
            qsizetype inner = 1;
            const std::optional<qsizetype> nameLength =
                bytes.isEmpty() ? std::nullopt : TakeLength(bytes, inner);
            if (!nameLength)
                return std::nullopt;
            extras.custom.append({QString::fromUtf8(bytes.mid(inner, *nameLength)),
                                  QString::fromUtf8(bytes.mid(inner + *nameLength)),
                                  (bytes[0] & 1) != 0});
            break;
        }
        case kVersion: {
            const std::optional<RecordVersion> version = TakeVersion(bytes);
            if (!version)
                return std::nullopt;
            extras.history.append(*version);
            break;
        }
        default:
            return std::nullopt; // an entry of a later version: not read, never overwritten
        }
    }
    return extras;
}

RecordExtras WithEarlierVersion(const RecordExtras& extras, const QStringList& texts, qint64 when)
{
    // The copy without history is what the version stores, so each version holds only its own
    // fields.
    RecordExtras fields = extras;
    fields.history.clear();
    RecordExtras after = extras;
    after.history.append({when, texts, EncodeExtras(fields)});
    // History is oldest first, so the front goes: with 10 kept, an eleventh version drops the
    // first.
    while (after.history.size() > kHistoryVersions)
        after.history.removeFirst();
    return after;
}

} // namespace kv
