#include "store/SealedBlockForm.h"

// A block opened is one byte of version, then each record in the order of its ID: the ID's
// place in the block (one byte), flags (given later; has an identity), the 16 bytes of the
// identity, the times it was made and changed, each text and the further fields, every
// number and length a base-128 varint.

#include <algorithm>

namespace kv {
namespace {

constexpr char kBlockVersion = 1;
constexpr unsigned char kGivenLater = 1;
constexpr unsigned char kHasIdentity = 2;

void PutVarint(QByteArray& out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// Reads through an opened block; any read past its end marks it damaged.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes) : bytes_(bytes) {}
    bool Damaged() const { return damaged_; }
    bool AtEnd() const { return at_ >= bytes_.size(); }
    quint64 Varint()
    {
        quint64 value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const unsigned char byte = Byte();
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        damaged_ = true;
        return 0;
    }
    unsigned char Byte()
    {
        if (at_ >= bytes_.size()) {
            damaged_ = true;
            return 0;
        }
        return static_cast<unsigned char>(bytes_[at_++]);
    }
    QByteArrayView Bytes(quint64 size)
    {
        if (size > quint64(bytes_.size() - at_)) {
            damaged_ = true;
            return {};
        }
        const QByteArrayView taken = bytes_.sliced(at_, qsizetype(size));
        at_ += qsizetype(size);
        return taken;
    }

private:
    QByteArrayView bytes_;
    qsizetype at_ = 0;
    bool damaged_ = false;
};

} // namespace

// The records an opened block holds, in the order of their IDs; nothing when it is damaged.
std::optional<std::vector<HeldView>> DecodeBlock(qint64 block, QByteArrayView plain)
{
    Reader reader(plain);
    if (reader.Byte() != kBlockVersion)
        return std::nullopt;
    std::vector<HeldView> records;
    qint64 previous = -1;
    while (!reader.AtEnd() && !reader.Damaged()) {
        HeldView view;
        const qint64 place = reader.Byte();
        if (place >= kBlockRecords || place <= previous)
            return std::nullopt;
        previous = place;
        view.number = block * kBlockRecords + place;
        const unsigned char flags = reader.Byte();
        view.givenLater = flags & kGivenLater;
        if (flags & kHasIdentity)
            view.uid = reader.Bytes(16);
        view.made = qint64(reader.Varint());
        view.changed = qint64(reader.Varint());
        for (QByteArrayView& text : view.texts)
            text = reader.Bytes(reader.Varint());
        view.more = reader.Bytes(reader.Varint());
        records.push_back(view);
    }
    if (reader.Damaged())
        return std::nullopt;
    return records;
}

QByteArray EncodeBlock(qint64 block, const std::vector<HeldView>& records)
{
    QByteArray out;
    out.append(kBlockVersion);
    for (const HeldView& r : records) {
        out.append(char(r.number - block * kBlockRecords));
        const bool identity = r.uid.size() == 16;
        out.append(char((r.givenLater ? kGivenLater : 0) | (identity ? kHasIdentity : 0)));
        if (identity)
            out.append(r.uid);
        PutVarint(out, quint64(std::max<qint64>(r.made, 0)));
        PutVarint(out, quint64(std::max<qint64>(r.changed, 0)));
        for (const QByteArrayView& text : r.texts) {
            PutVarint(out, quint64(text.size()));
            out.append(text);
        }
        PutVarint(out, quint64(r.more.size()));
        out.append(r.more);
    }
    return out;
}

} // namespace kv
