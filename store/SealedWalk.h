#pragma once

// Opens the sealed rows of one walk on every core. Internal to store/.
//
// The walking thread hands each row over as the engine reads it (its ID and sealed texts,
// copied); rows go out in batches to a worker thread that opens them meanwhile. Once
// the walk is done the walking thread opens what is left beside the worker, and every row
// reaches the visitor on the walking thread, in the order given. Decrypted texts live only
// in each batch's own block, sized once so it never moves, and zeroed when the batch has
// been visited or dropped; the worker is joined before anything is freed.

#include "store/Sealing.h"
#include "store/engine/StoreStatus.h"

#include <QByteArrayView>
#include <QHash>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {

// What a walk meets when the sealed value of the field (its place in kRecordFields) of the
// record does not open.
StoreStatus NotOpened(QByteArrayView id, int field);

class SealedWalk
{
public:
    // Rows a batch holds: small enough that the worker starts early, large enough that
    // handing over costs nothing worth measuring.
    static constexpr int kBatchRows = 512;

    // With `sums`, each visited row's checksum as stored (FieldsTable::Checksum) is put
    // there too, taken by the threads that open the rows.
    SealedWalk(const SecretKey& key, const QString& userName,
               std::function<void(const RecordUtf8&)> visit,
               QHash<QString, qint64>* sums = nullptr);
    // Stops and joins the worker, then zeroes every decrypted text still held.
    ~SealedWalk();
    SealedWalk(const SealedWalk&) = delete;
    SealedWalk& operator=(const SealedWalk&) = delete;

    // One row as the engine reads it: the ID and each field's sealed text, in the order of
    // kRecordFields. Rows of batches already opened are visited meanwhile; false once a
    // value is known not to open (Finish says which).
    bool Add(QByteArrayView id, const QByteArrayView* sealed);
    // Opens what is left and visits every row not visited yet; stops at the first value
    // that does not open and returns why (the rows before it have been visited).
    StoreStatus Finish();

private:
    struct Batch;

    // Hands the batch being filled over to be opened, with the workers started if asked.
    void Publish(bool startWorkers);
    // Opens batches in order until none is left unclaimed; a worker waits for more until
    // the walk is finished.
    void OpenClaimed(const sealing::ValueSealer& sealer, bool worker);
    // Visits the opened batches at the front; with `wait`, waits for each in turn.
    StoreStatus VisitOpened(bool wait);

    const SecretKey& key_;
    const QString userName_;
    const std::function<void(const RecordUtf8&)> visit_;
    QHash<QString, qint64>* const sums_;
    std::unique_ptr<Batch> filling_;
    StoreStatus failure_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch>> batches_; // handed over, not visited yet, in order
    std::size_t unclaimed_ = 0;                  // the first of batches_ nobody opens yet
    bool closed_ = false;                        // every row has been added
    bool stopping_ = false;                      // the walk is dropped
    bool failed_ = false;                        // a value did not open: nothing more is opened
    std::vector<std::thread> workers_;
};

} // namespace kv
