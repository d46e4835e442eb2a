#pragma once

// One copy's records as a merge reads them: texts, identities and further fields kept as
// stored, in one buffer. A copy of 100,000 records is one buffer and one array rather than
// half a million strings; a record becomes a MergeItem only when the plan needs it, and
// most records are held alike in both copies. Internal to store/.

#include "store/Record.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <string>
#include <vector>

namespace kv {

struct MergeItem;

class MergeRecords
{
public:
    // The identity a record's row in the fields table gives it, with the further fields as
    // stored (history included).
    struct Identity
    {
        QByteArrayView uid;
        qint64 made = 0;
        qint64 changed = 0;
        QByteArrayView more;
    };
    // One record: its row in its own table, its texts as read, and its identity (null: none).
    void Append(qint64 row, const RecordUtf8& record, const Identity* identity);
    // Room for about this many records, ahead of a walk.
    void Reserve(qsizetype records);

    qsizetype Size() const { return qsizetype(entries_.size()); }
    QByteArrayView Id(qsizetype i) const { return Part(i, kId); }
    // Empty when the record has no identity.
    QByteArrayView Uid(qsizetype i) const { return Part(i, kUid); }
    // Whether record i here and record j of `other` hold the same texts, identity, further
    // fields and history (their IDs may differ): a merge leaves such a pair as it is.
    bool Alike(qsizetype i, const MergeRecords& other, qsizetype j) const;
    // Record i as the plan takes it.
    MergeItem Item(qsizetype i) const;

private:
    // The parts of a record in the buffer, in this order.
    static constexpr std::size_t kId = 0;
    static constexpr std::size_t kUid = 1 + kRecordFieldCount;
    static constexpr std::size_t kMore = kUid + 1;
    static constexpr std::size_t kParts = kMore + 1;
    struct Entry
    {
        qint64 row = 0;
        qint64 made = 0;
        qint64 changed = 0;
        bool identified = false;
        std::array<quint32, kParts + 1> at{}; // where each part begins, then the end
    };
    QByteArrayView Part(qsizetype i, std::size_t part) const;

    std::string bytes_; // a std::string appends without the checks QByteArray makes
    std::vector<Entry> entries_;
};

} // namespace kv
