// StoreConnection's result snapshots: a query's rows read at once into one of a fixed
// number of slots, read by column name or position (strictly as text where a value must
// be text), and released by the caller.
#include "store/engine/ConnectionState.h"

#include "store/engine/StoreHost.h"

#include "store/engine/Sqlite.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace kv {
namespace {

using valueformat::Cell;
using valueformat::FormatCell;
using valueformat::IsTextKind;
using ValueKind = valueformat::Kind;
using valueformat::KindOfDeclaredType;

// Handles are numbered from 1 because an id of 0 marks a free slot; each successful query takes a
// new number, so a handle to a released slot stops matching once the slot is reused.
std::atomic<std::uint64_t> gNextResultId = 1;

} // namespace

// A handle finds its snapshot only while its slot index is in range and the slot still holds the
// same nonzero id; a stale or default handle gives nullptr.
const Snapshot* StoreConnection::State::Find(const StoreResult& result) const
{
    if (result.slot < 0 || result.slot >= kResultSlots)
        return nullptr;
    const Slot& slot = resultSlots[std::size_t(result.slot)];
    return slot.id != 0 && slot.id == result.id ? slot.snapshot.get() : nullptr;
}

Snapshot* StoreConnection::State::Find(const StoreResult& result)
{
    return const_cast<Snapshot*>(std::as_const(*this).Find(result));
}

// Frees every slot at once, as Close does before the handle goes; every handle taken earlier finds
// nothing afterwards.
void StoreConnection::State::ReleaseAll()
{
    for (Slot& slot : resultSlots) {
        slot.id = 0;
        slot.snapshot.reset();
    }
}

StoreResult StoreConnection::Query(const Statement& statement)
{
    if (d->NotOpen() || d->NoStatement(statement))
        return {};
    auto free = std::find_if(d->resultSlots.begin(), d->resultSlots.end(),
                             [](const Slot& slot) { return slot.id == 0; });
    // With all kResultSlots taken, the query is not even prepared; the caller must Release a
    // result first.
    if (free == d->resultSlots.end()) {
        d->status = StoreStatus::Failure(StoreStatus::Kind::Failed,
                                         QStringLiteral("every result slot is taken"));
        return {};
    }
    sqlite3_stmt* prepared = d->PrepareQuery(statement);
    if (!prepared)
        return {};
    auto snapshot = std::make_unique<Snapshot>();
    const int columns = sqlite3_column_count(prepared);
    snapshot->columns = columns;
    for (int c = 0; c < columns; ++c) {
        snapshot->names.append(QByteArray(sqlite3_column_name(prepared, c)));
        snapshot->kinds.push_back(KindOfDeclaredType(sqlite3_column_decltype(prepared, c)));
    }
    // The deadline starts before the first step, so the progress handler installed in Adopt can
    // stop a query that reads too long.
    d->StartDeadline();
    int rc;
    while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
        // Cells are stored row after row: with 3 columns, row 1 column 2 sits at 1*3+2 = 5.
        for (int c = 0; c < columns; ++c)
            snapshot->cells.push_back(ColumnCell(prepared, c));
        ++snapshot->rows;
    }
    sqlite3_finalize(prepared);
    // On an error part way through, the partly filled snapshot is dropped and the slot stays free.
    if (rc != SQLITE_DONE) {
        d->Fail(rc);
        return {};
    }
    d->status = StoreStatus::Success();
    free->id = gNextResultId++;
    free->snapshot = std::move(snapshot);
    return StoreResult{int(free - d->resultSlots.begin()), free->id};
}

bool StoreConnection::AtEnd(const StoreResult& result) const
{
    const Snapshot* snapshot = d->Find(result);
    // An unknown or stale handle reads as being at its end, so a reading loop over it stops at
    // once.
    return !snapshot || snapshot->position >= snapshot->rows;
}

void StoreConnection::MoveNext(const StoreResult& result)
{
    Snapshot* snapshot = d->Find(result);
    if (snapshot && snapshot->position < snapshot->rows)
        ++snapshot->position;
}

namespace {

struct Picked
{
    ValueKind kind = ValueKind::Text;
    const Cell* cell = nullptr; // nullptr: no value (missing column or no current row)
    bool column = false;        // a column was found
};

const Cell kMissing{};

// An index outside the columns gives no column; a valid column past the last row points at
// kMissing rather than past the cells.
Picked Pick(const Snapshot* snapshot, int index)
{
    Picked picked;
    if (!snapshot || index < 0 || index >= snapshot->columns)
        return picked;
    picked.column = true;
    picked.kind = snapshot->kinds[std::size_t(index)];
    picked.cell =
        snapshot->position < snapshot->rows
            ? &snapshot
                   ->cells[snapshot->position * std::size_t(snapshot->columns) + std::size_t(index)]
            : &kMissing;
    return picked;
}

// Names compare as UTF-8 bytes, so letter case counts; with duplicate names the first one wins,
// and a missing name gives -1, which Pick rejects.
int IndexOf(const Snapshot* snapshot, const QString& column)
{
    if (!snapshot)
        return -1;
    const QByteArray name = column.toUtf8();
    return int(snapshot->names.indexOf(name));
}

QString Text(const Picked& picked)
{
    return picked.column ? FormatCell(picked.kind, *picked.cell) : QString();
}

QString StrictText(const Picked& picked)
{
    if (!picked.column)
        return {};
    // Ending the program is the application's decision, through its host; the store
    // itself never ends the process. Without a host the value reads as ReadText gives it.
    if (!IsTextKind(picked.kind, *picked.cell))
        if (StoreHost* host = CurrentStoreHost())
            host->StopOnTypeMismatch();
    return FormatCell(picked.kind, *picked.cell);
}

} // namespace

QString StoreConnection::ReadText(const StoreResult& result, const QString& column) const
{
    const Snapshot* snapshot = d->Find(result);
    return Text(Pick(snapshot, IndexOf(snapshot, column)));
}

QString StoreConnection::ReadText(const StoreResult& result, int position) const
{
    // Positions count from 1: position 1 is column index 0, and position 0 gives an empty string.
    return Text(Pick(d->Find(result), position - 1));
}

QString StoreConnection::ReadTextStrict(const StoreResult& result, const QString& column) const
{
    const Snapshot* snapshot = d->Find(result);
    return StrictText(Pick(snapshot, IndexOf(snapshot, column)));
}

QString StoreConnection::ReadTextStrict(const StoreResult& result, int position) const
{
    return StrictText(Pick(d->Find(result), position - 1));
}

bool StoreConnection::IsText(const StoreResult& result, int position) const
{
    const Picked picked = Pick(d->Find(result), position - 1);
    return picked.column && IsTextKind(picked.kind, *picked.cell);
}

void StoreConnection::Release(const StoreResult& result)
{
    // Only a matching handle clears its slot, so releasing twice leaves alone a slot that another
    // query has since taken.
    if (d->Find(result)) {
        Slot& slot = d->resultSlots[std::size_t(result.slot)];
        slot.id = 0;
        slot.snapshot.reset();
    }
}

int StoreConnection::OpenResults() const
{
    return int(std::count_if(d->resultSlots.begin(), d->resultSlots.end(),
                             [](const Slot& slot) { return slot.id != 0; }));
}

} // namespace kv
