/*
 * Keeps a sealed user's records grouped in numbered blocks. Each block is a padded, sealed byte
 * string stored through FieldsTable and opened into a vector of HeldView records sorted by number.
 * SealedBlocks loads blocks all at once (in parallel) or one at a time, and answers lookups by ID
 * through a one-block cache. Puts and removals happen in memory and mark a block changed, and
 * Flush seals and stores the changed blocks. Flush also updates the sealed record list with each
 * block's nonce prefix and a bitmask of its places. Views point into a block's plain bytes or its
 * put records, which are wiped when the block goes.
 */
#include "store/SealedBlocks.h"

#include "store/SealedBlockForm.h"

// Blocks are padded to a multiple of 256 bytes before sealing; their opened form is in
// SealedBlockForm.cpp.

#include "store/Sealing.h"
#include "store/engine/StoreConnection.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace kv {
namespace {

constexpr std::size_t kBlockPad = 256;

QByteArray BlockName(qint64 block)
{
    // The block's number in decimal is its sealing context, so a sealed block opens only under the
    // number it was sealed for.
    return QByteArray::number(block);
}

} // namespace

// Only the texts and further fields are wiped; the ID and identity stay.
void Wipe(HeldRecord& record)
{
    for (QByteArray& text : record.texts)
        Wipe(text);
    Wipe(record.more);
}

HeldRecord HeldView::Copy() const
{
    HeldRecord record;
    // The ID is rebuilt as the number in decimal, the form that BlockOf accepts.
    record.id = QByteArray::number(number);
    for (std::size_t f = 0; f < kRecordFieldCount; ++f)
        record.texts[f] = texts[f].toByteArray();
    record.identity = {uid.toByteArray(), made, changed, givenLater};
    record.more = more.toByteArray();
    return record;
}

std::optional<qint64> BlockOf(QByteArrayView id)
{
    // A whole number as the program writes it: digits, no leading zero, no sign.
    if (id.isEmpty() || id.size() > 15 || (id.size() > 1 && id[0] == '0'))
        return std::nullopt;
    // At most 15 digits keep value below 10^15, so the arithmetic stays inside qint64. "12" is
    // accepted, while "012", "-1" and "1a" give nullopt.
    qint64 value = 0;
    for (const char c : id) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    const qint64 block = value / kBlockRecords;
    if (block >= FieldsTable::kMostBlocks)
        return std::nullopt;
    return block;
}

std::optional<Session::ReadAhead> ReadBlocksAhead(StoreConnection& connection, const QString& owner)
{
    // Reads the list and every block inside one read transaction, then rolls it back because
    // nothing is written. ahead stays empty when the list is empty or either read fails.
    FieldsTable fields(connection, owner);
    if (!fields.Usable().ok() || !connection.BeginRead())
        return std::nullopt;
    std::optional<Session::ReadAhead> ahead;
    const StoreOutcome<QByteArray> list = fields.OwnerValue();
    if (list.ok() && !list->isEmpty()) {
        const StoreOutcome<QList<std::pair<qint64, QByteArray>>> blocks = fields.Blocks();
        if (blocks.ok())
            ahead = Session::ReadAhead{*list, *blocks};
    }
    connection.Rollback();
    return ahead;
}

SealedBlocks::Block::~Block()
{
    // Both the opened bytes and the records put into the block are wiped before it is freed.
    Wipe(plain);
    for (HeldRecord& record : put)
        Wipe(record);
}

SealedBlocks::SealedBlocks(StoreConnection& connection, const QString& owner, const SecretKey& key)
    : connection_(connection), owner_(owner), key_(key)
{
}

SealedBlocks::~SealedBlocks() = default;

StoreStatus SealedBlocks::LoadAll()
{
    const StoreOutcome<QList<std::pair<qint64, QByteArray>>> stored =
        FieldsTable(connection_, owner_).Blocks();
    if (!stored.ok())
        return stored.status;
    return Open(*stored);
}

StoreStatus SealedBlocks::Open(const QList<std::pair<qint64, QByteArray>>& stored)
{
    // Blocks already in blocks_ are kept as they are. lastNumber_ is reset because Loaded may have
    // cached a null pointer for a number that now has a block.
    std::vector<std::pair<qint64, Block*>> opening;
    for (const auto& [number, sealed] : stored) {
        if (blocks_.count(number))
            continue;
        Block& block = blocks_[number];
        lastNumber_ = -1;
        block.sealed = sealed;
        opening.push_back({number, &block});
    }
    // Each thread opens every n-th block with a sealer of its own.
    std::atomic<qint64> failed{-1};
    // failed holds the number of a block that did not open, or -1 if none has failed. Every thread
    // stops at its next block once failed is set.
    const auto open = [&](std::size_t first, std::size_t step) {
        const sealing::ValueSealer sealer(key_, owner_);
        for (std::size_t i = first; i < opening.size() && failed.load() < 0; i += step) {
            Block& block = *opening[i].second;
            std::optional<std::vector<HeldView>> records;
            if (sealer.OpenBytes(kBlockSealedAs, BlockName(opening[i].first), block.sealed,
                                 kBlockPad, block.plain))
                records = DecodeBlock(opening[i].first, block.plain);
            if (!records) {
                failed.store(opening[i].first);
                return;
            }
            block.records = std::move(*records);
        }
    };
    // Fewer than 8 blocks are opened on this thread alone. Otherwise up to 4 threads are used, and
    // at least 1 even when hardware_concurrency reports 0. With 4 threads, thread 1 opens the
    // entries at positions 1, 5, 9 and so on in opening.
    const std::size_t threads =
        opening.size() < 8 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back(open, t, threads);
    open(0, threads);
    for (std::thread& worker : workers)
        worker.join();
    // The message names the range of record numbers the failed block covers, from number ×
    // kBlockRecords to the last place before the next block.
    if (failed.load() >= 0)
        return StoreStatus::Failure(
            StoreStatus::Kind::Unopened,
            QStringLiteral("the sealed records %1 to %2 do not open: they were moved here from "
                           "another user or place, or they are damaged")
                .arg(failed.load() * kBlockRecords)
                .arg(failed.load() * kBlockRecords + kBlockRecords - 1));
    return StoreStatus::Success();
}

StoreStatus SealedBlocks::Load(qint64 number)
{
    if (blocks_.count(number))
        return StoreStatus::Success();
    const StoreOutcome<QByteArray> sealed = FieldsTable(connection_, owner_).Block(number);
    if (!sealed.ok())
        return sealed.status;
    Block& block = blocks_[number];
    lastNumber_ = -1;
    // An absent block still gets an empty entry, so Put can fill it and Flush can store it.
    if (sealed->isEmpty())
        return StoreStatus::Success();
    block.sealed = *sealed;
    std::optional<std::vector<HeldView>> records;
    if (sealing::ValueSealer(key_, owner_)
            .OpenBytes(kBlockSealedAs, BlockName(number), block.sealed, kBlockPad, block.plain))
        records = DecodeBlock(number, block.plain);
    if (!records) {
        // A block that does not open is erased, so a later Load tries again instead of finding it
        // loaded.
        blocks_.erase(number);
        lastNumber_ = -1;
        return StoreStatus::Failure(
            StoreStatus::Kind::Unopened,
            QStringLiteral("the sealed records %1 to %2 do not open: they were moved here from "
                           "another user or place, or they are damaged")
                .arg(number * kBlockRecords)
                .arg(number * kBlockRecords + kBlockRecords - 1));
    }
    block.records = std::move(*records);
    return StoreStatus::Success();
}

SealedBlocks::Block* SealedBlocks::Loaded(QByteArrayView id) const
{
    const std::optional<qint64> number = BlockOf(id);
    if (!number)
        return nullptr;
    // Rows come mostly in the order of their IDs: the block asked for last is asked again.
    if (*number != lastNumber_) {
        const auto found = blocks_.find(*number);
        // This const method hands out a mutable Block for Put and Remove, which is why the
        // const_cast is needed.
        last_ = found == blocks_.end() ? nullptr : const_cast<Block*>(&found->second);
        lastNumber_ = *number;
    }
    return last_;
}

const HeldView* SealedBlocks::Find(QByteArrayView id) const
{
    const Block* block = Loaded(id);
    if (!block)
        return nullptr;
    // id has already passed BlockOf in Loaded, so it is plain digits. lower_bound relies on the
    // records being sorted by number.
    const qint64 number = id.toLongLong();
    const auto at =
        std::lower_bound(block->records.begin(), block->records.end(), number,
                         [](const HeldView& view, qint64 wanted) { return view.number < wanted; });
    return at != block->records.end() && at->number == number ? &*at : nullptr;
}

const HeldView* SealedBlocks::FindRow(QByteArrayView id)
{
    const HeldView* held = Find(id);
    // rows records which places a row of the record table asked for. Account treats every other
    // held place as a record whose row is gone.
    if (held)
        Loaded(id)->rows |= quint64(1) << (held->number % kBlockRecords);
    return held;
}

void SealedBlocks::Put(const HeldRecord& record)
{
    Block* block = Loaded(record.id);
    if (!block)
        return;
    // Put does nothing unless the record's block is loaded. The view points into the copy kept in
    // put, which lives as long as the block.
    block->put.push_back(record);
    const HeldRecord& kept = block->put.back();
    HeldView view;
    view.number = kept.id.toLongLong();
    for (std::size_t f = 0; f < kRecordFieldCount; ++f)
        view.texts[f] = kept.texts[f];
    view.uid = kept.identity.uid;
    view.made = kept.identity.made;
    view.changed = kept.identity.changed;
    view.givenLater = kept.identity.givenLater;
    view.more = kept.more;
    const auto at =
        std::lower_bound(block->records.begin(), block->records.end(), view.number,
                         [](const HeldView& held, qint64 wanted) { return held.number < wanted; });
    // A record with the same number is replaced. Otherwise the new one is inserted where it keeps
    // the vector sorted.
    if (at != block->records.end() && at->number == view.number)
        *at = view;
    else
        block->records.insert(at, view);
    block->changed = true;
}

void SealedBlocks::Remove(QByteArrayView id)
{
    Block* block = Loaded(id);
    const HeldView* held = Find(id);
    if (!block || !held)
        return;
    // held points into this same vector, so subtracting data() gives its index.
    block->records.erase(block->records.begin() + (held - block->records.data()));
    block->changed = true;
}

void SealedBlocks::ForEach(const std::function<void(const HeldView&)>& visit) const
{
    for (const auto& [number, block] : blocks_)
        for (const HeldView& view : block.records)
            visit(view);
}

namespace {

QString BlockKey(qint64 number)
{
    return u'#' + QString::number(number);
}

QString BitsKey(qint64 number)
{
    return u'@' + QString::number(number);
}

// What the list keeps to know a block again: the first 8 bytes of its nonce, drawn at
// random each time the block is sealed, which nobody without the key can give another
// block that opens.
qint64 SealedSum(QByteArrayView sealed)
{
    // The first 8 bytes are read big-endian. A sealed value shorter than 8 bytes contributes only
    // the bytes it has.
    qint64 sum = 0;
    for (qsizetype i = 0; i < 8 && i < sealed.size(); ++i)
        sum = sum << 8 | static_cast<unsigned char>(sealed[i]);
    return sum;
}

qint64 Bits(qint64 number, const std::vector<HeldView>& records)
{
    // For example, records at places 0 and 3 give bits 9 (binary 1001).
    quint64 bits = 0;
    for (const HeldView& view : records)
        bits |= quint64(1) << (view.number - number * kBlockRecords);
    return qint64(bits);
}

} // namespace

StoreStatus SealedBlocks::Flush(const QStringList& gone, bool followList)
{
    FieldsTable fields(connection_, owner_);
    const sealing::ValueSealer sealer(key_, owner_);
    std::vector<qint64> written;
    // A block's changed flag is cleared before the block is written.
    for (auto& [number, block] : blocks_) {
        if (!block.changed)
            continue;
        block.changed = false;
        written.push_back(number);
        // An emptied block is stored as empty sealed bytes, and its list entries are removed
        // below.
        if (block.records.empty()) {
            block.sealed.clear();
        } else {
            QByteArray plain = EncodeBlock(number, block.records);
            block.sealed = sealer.SealBytes(kBlockSealedAs, BlockName(number), plain, kBlockPad);
            Wipe(plain);
            if (block.sealed.isEmpty())
                return StoreStatus::Failure(StoreStatus::Kind::NoKey,
                                            QStringLiteral("a record could not be sealed"));
        }
        if (StoreStatus written = fields.SetBlock(number, block.sealed); !written.ok())
            return written;
    }
    // Without followList the list is left alone, which is SealAll's case. When nothing was written
    // and nothing is gone, no list entry changes either.
    if ((written.empty() && gone.isEmpty()) || !followList)
        return StoreStatus::Success();
    SealedRecordList list(connection_, owner_, key_);
    const StoreOutcome<std::optional<RecordSums>> kept = list.Read();
    if (!kept.ok())
        return kept.status;
    // A missing list is rebuilt from scratch rather than patched.
    if (!*kept)
        return list.Rebuild();
    RecordSums sums = **kept;
    // IDs in gone are removed under their own keys, which sit beside the # and @ keys of the
    // blocks.
    for (const QString& id : gone)
        sums.remove(id);
    for (const qint64 number : written) {
        const Block& block = blocks_.at(number);
        if (block.records.empty()) {
            sums.remove(BlockKey(number));
            sums.remove(BitsKey(number));
        } else {
            sums.insert(BlockKey(number), SealedSum(block.sealed));
            sums.insert(BitsKey(number), Bits(number, block.records));
        }
    }
    return list.Write(sums);
}

StoreStatus SealedBlocks::DropAll()
{
    blocks_.clear();
    // The cache is reset with the map, so Loaded does not return a block that has been freed.
    lastNumber_ = -1;
    return FieldsTable(connection_, owner_).DropBlocks();
}

// Adds the # and @ entries of each loaded, non-empty block to stored. Every held record whose
// place FindRow never marked is listed as unmatched.
void SealedBlocks::Account(StoredSums& stored) const
{
    for (const auto& [number, block] : blocks_) {
        if (block.records.empty())
            continue;
        const qint64 bits = Bits(number, block.records);
        stored.sums.insert(BlockKey(number), SealedSum(block.sealed));
        stored.sums.insert(BitsKey(number), bits);
        // Held records no row asked for: their rows are gone.
        const quint64 unseen = quint64(bits) & ~block.rows;
        // For example, bits 1011 with rows 0011 leave place 3 unseen, so the ID number ×
        // kBlockRecords + 3 is listed.
        for (int place = 0; place < kBlockRecords; ++place)
            if (unseen >> place & 1)
                stored.unmatched << QString::number(number * kBlockRecords + place);
    }
}

} // namespace kv
