/*
 * Packs one copy's records into one byte buffer plus one Entry per record, so a merge can compare
 * records without building a MergeItem for each. Append lays each record's parts end to end in a
 * fixed order (ID, texts, uid, further fields) and notes where each begins. Part reads any part
 * back as a view into the buffer, Alike compares two records part by part, and Item builds the
 * full MergeItem only when asked.
 */
#include "store/MergeRecords.h"

#include "store/MergePlan.h"
#include "store/RecordExtras.h"

namespace kv {

void MergeRecords::Append(qint64 row, const RecordUtf8& record, const Identity* identity)
{
    Entry entry;
    entry.row = row;
    std::array<QByteArrayView, kParts> parts{};
    parts[kId] = record.id;
    for (std::size_t f = 0; f < kRecordFieldCount; ++f)
        parts[1 + f] = record.*kRecordFields[f].utf8;
    // Without an identity the uid and further-field parts stay empty views, so they take no bytes
    // but still get an offset.
    if (identity) {
        entry.identified = true;
        entry.made = identity->made;
        entry.changed = identity->changed;
        parts[kUid] = identity->uid;
        parts[kMore] = identity->more;
    }
    for (std::size_t p = 0; p < kParts; ++p) {
        entry.at[p] = quint32(bytes_.size());
        bytes_.append(parts[p].data(), std::size_t(parts[p].size()));
    }
    // This end offset closes the last part, because Part takes each part's length as the next
    // offset minus its own.
    entry.at[kParts] = quint32(bytes_.size());
    entries_.push_back(entry);
}

void MergeRecords::Reserve(qsizetype records)
{
    entries_.reserve(std::size_t(records));
    bytes_.reserve(std::size_t(records) * 80);
}

QByteArrayView MergeRecords::Part(qsizetype i, std::size_t part) const
{
    const Entry& entry = entries_[std::size_t(i)];
    return QByteArrayView(bytes_.data() + entry.at[part], entry.at[part + 1] - entry.at[part]);
}

bool MergeRecords::Alike(qsizetype i, const MergeRecords& other, qsizetype j) const
{
    const Entry& mine = entries_[std::size_t(i)];
    const Entry& theirs = other.entries_[std::size_t(j)];
    // The cheap fields come first, so a mismatch in identity or times skips the byte comparisons.
    if (mine.identified != theirs.identified || mine.made != theirs.made ||
        mine.changed != theirs.changed)
        return false;
    // Starting at part 1 leaves the ID out, so records under different IDs can still be alike.
    for (std::size_t p = 1; p < kParts; ++p)
        if (Part(i, p) != other.Part(j, p))
            return false;
    return true;
}

MergeItem MergeRecords::Item(qsizetype i) const
{
    const Entry& entry = entries_[std::size_t(i)];
    std::array<QByteArrayView, kRecordFieldCount> texts{};
    for (std::size_t f = 0; f < kRecordFieldCount; ++f)
        texts[f] = Part(i, 1 + f);
    MergeItem item{ToRecord(MakeRecordUtf8(Id(i), texts.data())), {}, {}};
    item.row = entry.row;
    if (!entry.identified)
        return item;
    item.identity.uid = Uid(i).toByteArray();
    item.identity.made = entry.made;
    item.identity.changed = entry.changed;
    // An identity whose made time is zero counts as given later.
    item.identity.givenLater = entry.made == 0;
    // The history is split off the further fields: it goes to item.history, and the rest is
    // encoded again without it. Further fields that fail to decode yield no history and the
    // encoding of a default RecordExtras.
    if (const QByteArrayView more = Part(i, kMore); !more.isEmpty()) {
        // The reader took only further fields this version reads.
        RecordExtras extras = DecodeExtras(more.toByteArray()).value_or(RecordExtras());
        item.history = extras.history;
        extras.history.clear();
        item.more = EncodeExtras(extras);
    }
    return item;
}

} // namespace kv
