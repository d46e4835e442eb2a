// What a StoreConnection keeps: its engine handle, the result snapshots it holds for its
// callers, its last status and its statement deadline. Internal to store/: shared by the
// files that implement StoreConnection (life, execution, statements, snapshots, walks).
#pragma once

#include "store/engine/StoreConnection.h"
#include "store/engine/ValueFormat.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kv {

using ConnectionClock = std::chrono::steady_clock;

// The rows of one query, read at once.
struct Snapshot
{
    QList<QByteArray> names; // UTF-8, compared byte for byte
    std::vector<valueformat::Kind> kinds;
    std::vector<valueformat::Cell> cells; // row after row
    int columns = 0;
    std::size_t rows = 0;
    std::size_t position = 0;
};

struct Slot
{
    std::uint64_t id = 0; // 0: empty
    std::unique_ptr<Snapshot> snapshot;
};

// The statement deadline, checked by the engine's progress handler while a statement
// runs; past it the statement is interrupted and fails.
struct Deadline
{
    ConnectionClock::time_point at;
};

// The value in a column of the statement's current row, as the engine holds it. The one
// conversion from the engine's values, for snapshots and walks alike.
valueformat::Cell ColumnCell(sqlite3_stmt* statement, int column);

struct StoreConnection::State
{
    sqlite3* db = nullptr;
    QString openedPath;
    QString openedPassword;
    bool everOpened = false;
    // The file the handle has open, to tell when a sync engine has put another file in its
    // place (ReplacedStore.cpp).
    QString file;
    QString filePassword;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool synced = false;       // the handle is on a file that replaced the one opened first
    bool awaitingSync = false; // the replacing file did not open: tried again at each statement
    StoreStatus status;
    qint64 changes = 0;
    QChar quote = u' ';
    std::array<Slot, kResultSlots> resultSlots;
    std::chrono::milliseconds statementTimeout{kTimeoutSeconds * 1000};
    Deadline deadline;

    // The snapshot a result names, or nullptr when it was released or never existed.
    const Snapshot* Find(const StoreResult& result) const;
    Snapshot* Find(const StoreResult& result);
    void ReleaseAll();

    // Takes an opened handle, with its identifier quote and the deadline's handler.
    void Adopt(sqlite3* handle);

    // Restarts the statement deadline.
    void StartDeadline();
    // Records the engine's verdict on a step that failed with the code.
    void Fail(int rc);
    // Prepares exactly one statement; a text holding more than one is refused.
    sqlite3_stmt* Prepare(const QString& statement);
    // Prepares it and binds its values (as text, copied by the engine); values that do not
    // match its placeholders are refused.
    sqlite3_stmt* PrepareBound(const Statement& statement);
    // Runs one statement that returns no rows the caller wants.
    bool Run(const Statement& statement);
    // Runs a transaction control statement.
    bool Control(const char* sql);
    // True, with the status set, when there is no open handle. Between transactions a store
    // file replaced since it was opened is opened afresh first.
    bool NotOpen();
    // Notes which file the handle has open.
    void NoteFile(const QString& path, const QString& password);
    // Whether another file stands at the path now than the one the handle has open.
    bool FileReplaced() const;
    // Opens the file at the path in place of a replaced one, between transactions and with
    // no result held; false, with the status set, when the new file does not open.
    bool FollowReplacement();
    // Opens the file at the path (the replacing one); false, with the status set, when it does
    // not open.
    bool OpenSynced();
    // The cause of a failure met on a synced file that is damaged or not a store: the file
    // arrived torn, and the next whole version will replace it.
    StoreStatus::Cause OnSyncedFile(StoreStatus::Cause cause) const;
    // True, with the status set, when the statement is empty.
    bool NoStatement(const Statement& statement);
    // Prepares a statement that only reads and has columns; refuses anything else.
    sqlite3_stmt* PrepareQuery(const Statement& statement);
};

} // namespace kv
