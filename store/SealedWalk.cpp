/*
 * Opens a walk's sealed record rows in batches across threads and hands them, in order, to a
 * visitor on the walking thread. Add copies each row into the batch being filled, and each full
 * batch is published to a shared queue. Workers claim batches by index under the mutex and open
 * them outside it, while the walking thread visits opened batches from the front. Finish publishes
 * the last partial batch, opens what is still unclaimed itself, then waits for each remaining
 * batch in turn.
 */
#include "store/SealedWalk.h"

#include "store/FieldsTable.h"

#include "store/UserRecords.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kv {
namespace {

// Each row holds its ID and then one value of each field.
constexpr std::size_t kRowValues = kRecordFieldCount + 1;

// Workers beside the walking thread: one fewer than the cores, at most three.
int WorkerCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0 when it cannot tell. With 0 or 1 core no worker starts and
    // Finish opens every batch on the walking thread; eight cores give three workers.
    return cores > 1 ? int(std::min(cores - 1, 3u)) : 0;
}

} // namespace

StoreStatus NotOpened(QByteArrayView id, int field)
{
    return StoreStatus::Failure(
        StoreStatus::Kind::Unopened,
        QStringLiteral("the sealed %1 of record %2 does not open: it was moved here from "
                       "another record, column or user, or it is damaged")
            .arg(QString::fromUtf8(kRecordFields[std::size_t(field)].column),
                 QString::fromUtf8(id)));
}

struct SealedWalk::Batch
{
    std::vector<char> sealed;         // each row's ID and sealed texts, one after another
    std::vector<std::size_t> bounds;  // where each of them starts, and the end
    std::vector<std::size_t> plainAt; // where each value's text goes in `plain`
    std::vector<qsizetype> lengths;   // each value's text length, once opened
    std::size_t plainRoom = 0;
    char* plain = nullptr; // the decrypted texts, sized once, zeroed when dropped
    int rows = 0;
    const QString* sumsOwner = nullptr; // the owner's name, when checksums are taken
    std::vector<qint64> sums;           // each row's checksum as stored
    int failedValue = -1;               // the first value that did not open
    bool opened = false;                // guarded by the walk's mutex

    ~Batch()
    {
        if (plain) {
            sodium_memzero(plain, plainRoom);
            std::free(plain);
        }
    }

    QByteArrayView Field(int row, int field) const
    {
        // Value `field` of a row (0 is the ID, then the sealed texts) ends where the next begins.
        // The last row's last value ends at the bound Publish appends, so Field needs the batch
        // published.
        const std::size_t at = bounds[std::size_t(row) * kRowValues + std::size_t(field)];
        const std::size_t end = bounds[std::size_t(row) * kRowValues + std::size_t(field) + 1];
        return {sealed.data() + at, qsizetype(end - at)};
    }

    void Open(const sealing::ValueSealer& sealer)
    {
        // At least one byte is asked for, so a batch with no text bytes does not get a null block
        // that would read as out of memory.
        plain = static_cast<char*>(std::malloc(std::max<std::size_t>(plainRoom, 1)));
        if (!plain)
            throw std::bad_alloc();
        lengths.resize(std::size_t(rows) * kRecordFieldCount);
        if (sumsOwner)
            sums.resize(std::size_t(rows));
        for (int row = 0; row < rows; ++row) {
            const QByteArrayView id = Field(row, 0);
            if (sumsOwner) {
                QByteArrayView stored[kRecordFieldCount];
                for (std::size_t f = 0; f < kRecordFieldCount; ++f)
                    stored[f] = Field(row, int(f) + 1);
                sums[std::size_t(row)] = FieldsTable::Checksum(*sumsOwner, id, stored);
            }
            for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
                const std::size_t value = std::size_t(row) * kRecordFieldCount + f;
                const qsizetype length = sealer.OpenInto(
                    kRecordFields[f].sealedAs, id, Field(row, int(f) + 1), plain + plainAt[value]);
                // The first failure stops the batch: failedValue is row times the field count plus
                // the field, and the rows after it stay unopened.
                if (length < 0) {
                    failedValue = int(value);
                    return;
                }
                lengths[value] = length;
            }
        }
    }

    QByteArrayView Text(int row, std::size_t field) const
    {
        const std::size_t value = std::size_t(row) * kRecordFieldCount + field;
        return {plain + plainAt[value], lengths[value]};
    }

    RecordUtf8 Opened(int row) const
    {
        QByteArrayView texts[kRecordFieldCount];
        for (std::size_t f = 0; f < kRecordFieldCount; ++f)
            texts[f] = Text(row, f);
        return MakeRecordUtf8(Field(row, 0), texts);
    }
};

SealedWalk::SealedWalk(const SecretKey& key, const QString& userName,
                       std::function<void(const RecordUtf8&)> visit, QHash<QString, qint64>* sums)
    : key_(key), userName_(userName), visit_(std::move(visit)), sums_(sums)
{
}

SealedWalk::~SealedWalk()
{
    {
        // Workers hold batches without the lock, so they are stopped and joined here, before the
        // members' destructors free the batches and zero their texts.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

bool SealedWalk::Add(QByteArrayView id, const QByteArrayView* sealed)
{
    if (!filling_) {
        // The first row's size, times the batch's rows plus a quarter, sizes the buffer; bounds
        // keeps one extra place for the end Publish adds.
        filling_ = std::make_unique<Batch>();
        filling_->sumsOwner = sums_ ? &userName_ : nullptr;
        qsizetype rowBytes = id.size();
        for (std::size_t f = 0; f < kRecordFieldCount; ++f)
            rowBytes += sealed[f].size();
        filling_->sealed.reserve(std::size_t(rowBytes) * kBatchRows * 5 / 4);
        filling_->bounds.reserve(std::size_t(kBatchRows) * kRowValues + 1);
        filling_->plainAt.reserve(std::size_t(kBatchRows) * kRecordFieldCount);
    }
    Batch& batch = *filling_;
    batch.bounds.push_back(batch.sealed.size());
    batch.sealed.insert(batch.sealed.end(), id.begin(), id.end());
    for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
        batch.bounds.push_back(batch.sealed.size());
        batch.sealed.insert(batch.sealed.end(), sealed[f].begin(), sealed[f].end());
        batch.plainAt.push_back(batch.plainRoom);
        batch.plainRoom += std::size_t(sealing::ValueSealer::OpenedRoom(sealed[f]));
    }
    // A full batch is handed over, and the first one starts the workers. Opened batches at the
    // front are then visited without waiting, while the engine goes on reading.
    if (++batch.rows == kBatchRows) {
        Publish(true);
        if (!failure_.ok() || !(failure_ = VisitOpened(false)).ok())
            return false;
    }
    return true;
}

void SealedWalk::Publish(bool startWorkers)
{
    if (!filling_)
        return;
    filling_->bounds.push_back(filling_->sealed.size());
    {
        const std::lock_guard lock(mutex_);
        batches_.push_back(std::move(filling_));
    }
    changed_.notify_all();
    // Workers start once, each with its own sealer; when WorkerCount is 0 the list stays empty and
    // nothing starts.
    if (startWorkers && workers_.empty()) {
        for (int n = WorkerCount(); n > 0; --n)
            workers_.emplace_back([this] {
                const sealing::ValueSealer sealer(key_, userName_);
                OpenClaimed(sealer, true);
            });
    }
}

void SealedWalk::OpenClaimed(const sealing::ValueSealer& sealer, bool worker)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        if (worker)
            changed_.wait(lock, [this] {
                return stopping_ || failed_ || closed_ || unclaimed_ < batches_.size();
            });
        // The walking thread returns as soon as nothing is unclaimed; a worker does so only once
        // closed_ is set, or on stop or failure.
        if (stopping_ || failed_ || unclaimed_ == batches_.size())
            return;
        // Batches are claimed by index. The visitor pops only opened batches from the front, so a
        // claimed one stays in place, and its heap-held Batch does not move while it is opened
        // unlocked.
        Batch& batch = *batches_[unclaimed_++];
        lock.unlock();
        batch.Open(sealer);
        lock.lock();
        batch.opened = true;
        failed_ = failed_ || batch.failedValue >= 0;
        changed_.notify_all();
    }
}

StoreStatus SealedWalk::VisitOpened(bool wait)
{
    for (;;) {
        std::unique_ptr<Batch> front;
        {
            std::unique_lock lock(mutex_);
            if (batches_.empty())
                return {};
            // Claims go in order and each claimer finishes its batch, so every batch ahead of a
            // failed one opens. This wait therefore ends at the failure, never on an unclaimed
            // batch.
            if (wait)
                changed_.wait(lock, [this] { return batches_.front()->opened; });
            else if (!batches_.front()->opened)
                return {};
            front = std::move(batches_.front());
            batches_.pop_front();
            // Popping shifts every index down by one, which keeps unclaimed_ on the same batch.
            --unclaimed_;
        }
        const int failed = front->failedValue;
        const int fields = int(kRecordFieldCount);
        // Example with three fields per row: failed value 7 is row 2, field 1, so rows 0 and 1 are
        // visited before the failure is returned.
        const int rows = failed >= 0 ? failed / fields : front->rows;
        for (int row = 0; row < rows; ++row) {
            visit_(front->Opened(row));
            if (sums_)
                sums_->insert(QString::fromUtf8(front->Field(row, 0)),
                              front->sums[std::size_t(row)]);
        }
        if (failed >= 0)
            return NotOpened(front->Field(rows, 0), failed % fields);
    }
}

StoreStatus SealedWalk::Finish()
{
    if (!failure_.ok())
        return failure_;
    // A walk of one batch is opened here alone: a thread would cost more than it saves.
    Publish(false);
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    {
        const sealing::ValueSealer sealer(key_, userName_);
        OpenClaimed(sealer, false);
    }
    return VisitOpened(true);
}

} // namespace kv
