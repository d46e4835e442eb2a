/*
 * Wraps one SQLite handle per connection object and runs statements against it for callers that
 * hold only opaque result handles. Open resolves the path and password through the
 * connection-string parser and may offer, once per process, to create a missing file. It then
 * adopts the engine handle and installs a progress handler that interrupts any statement past its
 * deadline. Query reads a whole read-only result into a Snapshot kept in a fixed array of slots,
 * which callers step through and read with a StoreResult carrying slot index and id; Walk instead
 * hands each row of a live statement to a visitor through RowView. Most operations record their
 * outcome in one status, read back with LastStatus, and each statement sets a fresh deadline just
 * before it runs.
 */
#include "store/StoreConnection.h"

#include "store/Engine.h"
#include "store/Provision.h"
#include "store/StatementDialect.h"
#include "store/StoreHost.h"
#include "store/ValueFormat.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <vector>

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
using valueformat::Cell;
using valueformat::FormatCell;
using valueformat::IsTextKind;
using valueformat::Kind;
using valueformat::KindOfDeclaredType;

// The rows of one query, read at once.

struct Snapshot
{
    // IndexOf finds a column only when its UTF-8 bytes match exactly, so letter case matters and
    // the first of two equal names wins.
    QList<QByteArray> names; // UTF-8, compared byte for byte
    // One kind per column, taken from the declared type; FormatCell uses it to render every cell
    // of that column.
    std::vector<Kind> kinds;
    // Cell of row r, column c sits at r * columns + c; with 3 columns, row 2 column 1 is cells[7].
    std::vector<Cell> cells; // row after row
    int columns = 0;
    std::size_t rows = 0;
    // Index of the current row; equal to rows once MoveNext has passed the last row, which AtEnd
    // reports as the end.
    std::size_t position = 0;
};

// A slot holds a live result only while id is nonzero; a StoreResult whose id no longer matches,
// because the slot was released and refilled, finds nothing.
struct Slot
{
    std::uint64_t id = 0; // 0: empty
    std::unique_ptr<Snapshot> snapshot;
};

// Shared by every connection and starting at 1, so a filled slot never carries 0 and no two
// results in the process share an id.
std::atomic<std::uint64_t> gNextResultId = 1;
// Process-wide flags that keep the create offer and the unopenable report to one each;
// ResetStoreDialogs clears both.
bool gOfferedToCreate = false;
bool gReportedUnopenable = false;

std::set<StoreConnection*>& LiveConnections()
{
    // Allocated once and never deleted, so the set remains usable for connections destroyed late
    // in program teardown.
    static auto* connections = new std::set<StoreConnection*>;
    return *connections;
}

// The statement deadline, checked by the engine's progress handler while a statement
// runs; past it the statement is interrupted and fails.
struct Deadline
{
    // Rewritten before each statement; OnProgress reads it through the pointer registered in
    // Adopt.
    Clock::time_point at;
};

int OnProgress(void* deadline)
{
    // A nonzero return makes the engine abort the running statement with SQLITE_INTERRUPT, which
    // Fail turns into a timeout message.
    return Clock::now() > static_cast<Deadline*>(deadline)->at ? 1 : 0;
}

} // namespace

// Per-connection state: db is null while closed, and quote is a space while closed and a double
// quote while open.
struct StoreConnection::State
{
    sqlite3* db = nullptr;
    QString openedPath;
    QString openedPassword;
    // Set by every Open attempt, including failed ones, so Reopen retries the last path and
    // password given.
    bool everOpened = false;
    StoreStatus status;
    // Rows changed by the last successful Run; Query, Walk and ExecuteForEach leave it as it was.
    qint64 changes = 0;
    QChar quote = u' ';
    std::array<Slot, kResultSlots> resultSlots;
    std::chrono::milliseconds statementTimeout{kTimeoutSeconds * 1000};
    Deadline deadline;

    // Returns the snapshot only when the slot index is in range and its id is the live one; a
    // default or stale StoreResult yields null, which the readers treat as no row and no column.
    const Snapshot* Find(const StoreResult& result) const
    {
        if (result.slot < 0 || result.slot >= kResultSlots)
            return nullptr;
        const Slot& slot = resultSlots[std::size_t(result.slot)];
        return slot.id != 0 && slot.id == result.id ? slot.snapshot.get() : nullptr;
    }
    Snapshot* Find(const StoreResult& result)
    {
        return const_cast<Snapshot*>(std::as_const(*this).Find(result));
    }

    // Invalidates every outstanding StoreResult; Close calls it, so results never outlive the
    // handle they came from.
    void ReleaseAll()
    {
        for (Slot& slot : resultSlots) {
            slot.id = 0;
            slot.snapshot.reset();
        }
    }

    void Adopt(sqlite3* handle)
    {
        db = handle;
        quote = u'"';
        // The handler runs every 1000 engine instructions and receives the address of this State's
        // deadline, which stays put because State lives behind a unique_ptr.
        sqlite3_progress_handler(db, 1000, OnProgress, &deadline);
    }

    // Prepares exactly one statement; a text holding more than one is refused, so a
    // spliced value can never append a statement of its own.
    // Records the engine's verdict on a step that failed with the code.
    void Fail(int rc)
    {
        // Busy and locked both map to Kind::Busy, kept apart from other failures; a missing handle
        // leaves the message empty.
        const bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
        QString message = db ? engine::Message(db) : QString();
        // An interrupt can only come from OnProgress here, so the engine's text is replaced by the
        // timeout in milliseconds.
        if (rc == SQLITE_INTERRUPT)
            message = QStringLiteral("statement timed out after %1 ms")
                          .arg(qint64(statementTimeout.count()));
        status = StoreStatus::Failure(busy ? StoreStatus::Kind::Busy : StoreStatus::Kind::Failed,
                                      message);
    }

    sqlite3_stmt* Prepare(const QString& statement)
    {
        // The text first goes through PrepareStatement with the current quote character, then
        // MapLongTextTypes, and only then to UTF-8.
        const QByteArray sql =
            dialect::MapLongTextTypes(PrepareStatement(statement, quote)).toUtf8();
        const char* tail = nullptr;
        sqlite3_stmt* prepared = nullptr;
        deadline.at = Clock::now() + statementTimeout;
        const int prepareRc =
            sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &prepared, &tail);
        // SQLITE_OK with no statement means the text held only whitespace or comments.
        if (prepareRc != SQLITE_OK || !prepared) {
            if (prepareRc != SQLITE_OK)
                Fail(prepareRc);
            else
                status = StoreStatus::Failure(StoreStatus::Kind::Failed,
                                              QStringLiteral("empty statement"));
            return nullptr;
        }
        const char* end = sql.constData() + sql.size();
        // Each further prepare on the remaining text must yield no statement; e.g. "SELECT 1; --
        // note" leaves " -- note", which compiles to nothing and ends the loop, while "SELECT 1;
        // SELECT 2" yields a second statement and is refused.
        while (tail && tail < end) {
            sqlite3_stmt* more = nullptr;
            const char* next = nullptr;
            const int rc = sqlite3_prepare_v2(db, tail, int(end - tail), &more, &next);
            if (more || rc != SQLITE_OK) {
                sqlite3_finalize(more);
                sqlite3_finalize(prepared);
                status = StoreStatus::Failure(StoreStatus::Kind::Failed,
                                              QStringLiteral("more than one statement"));
                return nullptr;
            }
            // No progress over the tail means nothing more can be read from it.
            if (next == tail)
                break;
            tail = next;
        }
        return prepared;
    }

    // Steps the statement to completion and discards any rows it returns; changes is updated only
    // when it finishes with SQLITE_DONE.
    bool Run(const QString& statement)
    {
        sqlite3_stmt* prepared = Prepare(statement);
        if (!prepared)
            return false;
        // Reset after preparing so that stepping gets the whole timeout.
        deadline.at = Clock::now() + statementTimeout;
        int rc;
        while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
        }
        sqlite3_finalize(prepared);
        if (rc != SQLITE_DONE) {
            Fail(rc);
            return false;
        }
        changes = sqlite3_changes(db);
        return true;
    }

    // Runs a transaction control statement.
    bool Control(const char* sql)
    {
        // Runs a fixed text through sqlite3_exec, bypassing Prepare, and unlike Run sets Success
        // itself.
        if (!db) {
            status = StoreStatus::Failure(StoreStatus::Kind::NotOpen,
                                          QStringLiteral("the store is not open"));
            return false;
        }
        deadline.at = Clock::now() + statementTimeout;
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            Fail(rc);
            return false;
        }
        status = StoreStatus::Success();
        return true;
    }

    // Returns true, with status already set, when the caller must stop because no handle is open.
    bool NotOpen()
    {
        if (db)
            return false;
        status = StoreStatus::Failure(StoreStatus::Kind::NotOpen,
                                      QStringLiteral("the store is not open"));
        return true;
    }
};

StoreConnection::StoreConnection(QObject* parent) : QObject(parent), d(std::make_unique<State>())
{
    // Registration lets CloseAll reach every live connection.
    LiveConnections().insert(this);
}

StoreConnection::~StoreConnection()
{
    // Results and the handle are released before the object leaves the live set.
    Close();
    LiveConnections().erase(this);
}

void StoreConnection::PrepareKey(const QString& path, const QString& password)
{
    // Parses exactly as Open does, so the key is prepared for the same file and password that Open
    // will use.
    const ConnectionParameters parameters = ParseConnectionString(ConnectionString(path, password));
    engine::PrepareKey(parameters.file, parameters.password);
}

void StoreConnection::CloseAll()
{
    // Iterates over a copy of the set; connections stay registered and can be opened again
    // afterwards.
    const std::set<StoreConnection*> connections = LiveConnections();
    for (StoreConnection* connection : connections)
        connection->Close();
}

bool StoreConnection::Open(const QString& path, const QString& password)
{
    // Path and password are recorded before any check, so a failed attempt still sets what Reopen
    // will retry; an open handle is replaced only after the new one has been obtained.
    const ConnectionParameters parameters = ParseConnectionString(ConnectionString(path, password));
    const QString& file = parameters.file;
    const QFileInfo info(file);
    StoreHost* host = CurrentStoreHost();
    d->openedPath = path;
    d->openedPassword = password;
    d->everOpened = true;
    const auto notOpened = [this](StoreStatus::Kind kind, const QString& reason) {
        d->status = StoreStatus::Failure(kind, reason);
        return false;
    };
    // A dangling symbolic link fails exists() but passes isSymLink(), so it is never offered for
    // creation and goes straight to OpenExisting.
    if (!info.exists() && !info.isSymLink()) {
        // The driver's offer for a missing file: at most once per process, and only
        // where a file could be made.
        const QString missing = QStringLiteral("the file does not exist");
        if (!host || gOfferedToCreate || file.isEmpty() || !info.absoluteDir().exists())
            return notOpened(StoreStatus::Kind::NotOpen, missing);
        // Set before asking, so a declined offer also uses up the single offer.
        gOfferedToCreate = true;
        if (!host->OfferToCreateStore(file))
            return notOpened(StoreStatus::Kind::NotOpen, missing);
        QString reason;
        if (!CreateEmptyStore(file, parameters.password, &reason))
            return notOpened(StoreStatus::Kind::NotOpen, reason);
    }
    QString reason;
    bool busy = false;
    sqlite3* handle = engine::OpenExisting(file, parameters.password, &reason, &busy);
    if (!handle) {
        // A store locked by another program is busy, not damaged: no report.
        if (busy)
            return notOpened(StoreStatus::Kind::Busy, reason);
        // Only the first unopenable store in the process is reported to the host; later ones just
        // set the status.
        if (host && !gReportedUnopenable) {
            gReportedUnopenable = true;
            host->ReportStoreUnopenable(file, reason);
        }
        return notOpened(StoreStatus::Kind::NotOpen, reason);
    }
    // Closing here releases the previous handle and all its results before the new handle is
    // adopted.
    Close();
    d->Adopt(handle);
    d->status = StoreStatus::Success();
    return true;
}

void StoreConnection::Close()
{
    if (!d->db)
        return;
    d->ReleaseAll();
    engine::CloseHandle(d->db);
    d->db = nullptr;
    d->quote = u' ';
}

bool StoreConnection::IsOpen() const
{
    return d->db != nullptr;
}

bool StoreConnection::Reopen()
{
    // Closes first, so a failed reopen leaves the connection closed.
    Close();
    if (!d->everOpened) {
        d->status = StoreStatus::Failure(StoreStatus::Kind::NotOpen,
                                         QStringLiteral("the store was never opened"));
        return false;
    }
    return Open(d->openedPath, d->openedPassword);
}

bool StoreConnection::EnsureOpen()
{
    // An open handle is kept as it is, even when a different path was last given to Open.
    if (IsOpen())
        return true;
    return Reopen();
}

const StoreStatus& StoreConnection::LastStatus() const
{
    return d->status;
}

qint64 StoreConnection::Changes() const
{
    return d->changes;
}

bool StoreConnection::BeginWrite()
{
    // IMMEDIATE takes the write lock at once, so a locked store fails here as Busy rather than at
    // the first write.
    return d->Control("BEGIN IMMEDIATE");
}

bool StoreConnection::BeginRead()
{
    // A deferred transaction holds its read lock from the first read to the commit.
    return d->Control("BEGIN");
}

bool StoreConnection::Commit()
{
    if (d->Control("COMMIT"))
        return true;
    // The commit's failure is what the caller reads after the rollback.
    const StoreStatus failed = d->status;
    Rollback();
    d->status = failed;
    return false;
}

void StoreConnection::Rollback()
{
    // Rolls back only while a transaction is open; the outcome is ignored and status is left as it
    // was.
    if (d->db && !sqlite3_get_autocommit(d->db))
        sqlite3_exec(d->db, "ROLLBACK", nullptr, nullptr, nullptr);
}

StoreStatus StoreConnection::EndWrite(StoreStatus status)
{
    // A failed status rolls back and is returned unchanged; a good one commits, and a failed
    // commit returns the commit's status instead.
    if (!status.ok())
        Rollback();
    else if (!Commit())
        status = LastStatus();
    return status;
}

StoreResult StoreConnection::Query(const QString& statement)
{
    if (d->NotOpen())
        return {};
    if (statement.isEmpty()) {
        d->status = StoreStatus::Failure(StoreStatus::Kind::Failed, QStringLiteral("no statement"));
        return {};
    }
    // A free slot is found before any work, but it is filled only after the whole result has been
    // read.
    auto free = std::find_if(d->resultSlots.begin(), d->resultSlots.end(),
                             [](const Slot& slot) { return slot.id == 0; });
    if (free == d->resultSlots.end()) {
        d->status = StoreStatus::Failure(StoreStatus::Kind::Failed,
                                         QStringLiteral("every result slot is taken"));
        return {};
    }
    sqlite3_stmt* prepared = d->Prepare(statement);
    if (!prepared)
        return {};
    // A query only reads: a statement that would change the store is not run here.
    if (!sqlite3_stmt_readonly(prepared) || sqlite3_column_count(prepared) == 0) {
        sqlite3_finalize(prepared);
        d->status = StoreStatus::Failure(StoreStatus::Kind::Failed, QStringLiteral("not a query"));
        return {};
    }
    // Statements that change the store and statements returning no columns, such as "BEGIN", were
    // refused above.
    auto snapshot = std::make_unique<Snapshot>();
    const int columns = sqlite3_column_count(prepared);
    snapshot->columns = columns;
    for (int c = 0; c < columns; ++c) {
        snapshot->names.append(QByteArray(sqlite3_column_name(prepared, c)));
        // Kinds come from declared column types; an expression column has no declared type.
        snapshot->kinds.push_back(KindOfDeclaredType(sqlite3_column_decltype(prepared, c)));
    }
    d->deadline.at = Clock::now() + d->statementTimeout;
    int rc;
    while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            // Storage type decides each cell's variant alternative; NULL and anything else become
            // std::monostate.
            switch (sqlite3_column_type(prepared, c)) {
            case SQLITE_INTEGER:
                snapshot->cells.emplace_back(qint64(sqlite3_column_int64(prepared, c)));
                break;
            case SQLITE_FLOAT:
                snapshot->cells.emplace_back(sqlite3_column_double(prepared, c));
                break;
            case SQLITE_TEXT:
                snapshot->cells.emplace_back(QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(prepared, c)),
                    sqlite3_column_bytes(prepared, c)));
                break;
            case SQLITE_BLOB:
                snapshot->cells.emplace_back(
                    QByteArray(static_cast<const char*>(sqlite3_column_blob(prepared, c)),
                               sqlite3_column_bytes(prepared, c)));
                break;
            default:
                snapshot->cells.emplace_back(std::monostate{});
            }
        }
        // After the loop cells holds rows * columns values, the layout Pick indexes into.
        ++snapshot->rows;
    }
    sqlite3_finalize(prepared);
    // On an engine error the partial snapshot is dropped and the slot stays free.
    if (rc != SQLITE_DONE) {
        d->Fail(rc);
        return {};
    }
    d->status = StoreStatus::Success();
    free->id = gNextResultId++;
    free->snapshot = std::move(snapshot);
    // The handle pairs the slot's index with its fresh id, so it goes stale once that slot is
    // released.
    return StoreResult{int(free - d->resultSlots.begin()), free->id};
}

bool StoreConnection::Walk(const QString& statement, const std::function<bool(RowView&)>& visit)
{
    if (d->NotOpen())
        return false;
    if (statement.isEmpty()) {
        d->status = StoreStatus::Failure(StoreStatus::Kind::Failed, QStringLiteral("no statement"));
        return false;
    }
    sqlite3_stmt* prepared = d->Prepare(statement);
    if (!prepared)
        return false;
    if (!sqlite3_stmt_readonly(prepared) || sqlite3_column_count(prepared) == 0) {
        sqlite3_finalize(prepared);
        d->status = StoreStatus::Failure(StoreStatus::Kind::Failed, QStringLiteral("not a query"));
        return false;
    }
    RowView row;
    row.statement_ = prepared;
    const int columns = sqlite3_column_count(prepared);
    // One buffer per column holds formatted non-text values, so a view returned by Utf8 lasts
    // until that column is formatted again.
    row.formatted_.resize(std::size_t(columns));
    for (int c = 0; c < columns; ++c)
        row.kinds_.push_back(int(KindOfDeclaredType(sqlite3_column_decltype(prepared, c))));
    // A walk passes over every page once: it keeps only a small page cache, so that a
    // large table is not cached beside what the visitor keeps of it.
    engine::SetPageCache(d->db, engine::kWalkPageCacheKiB);
    d->deadline.at = Clock::now() + d->statementTimeout;
    int rc;
    bool stopped = false;
    // A visitor returning false stops the walk early, which still counts as success.
    while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
        if (!visit(row)) {
            stopped = true;
            break;
        }
    }
    sqlite3_finalize(prepared);
    // The normal page cache is restored after every walk, whether it ended, stopped or failed.
    engine::SetPageCache(d->db, engine::kPageCacheKiB);
    if (!stopped && rc != SQLITE_DONE) {
        d->Fail(rc);
        return false;
    }
    d->status = StoreStatus::Success();
    return true;
}

int RowView::Columns() const
{
    // Count of columns, from the kinds filled in by Walk.
    return int(kinds_.size());
}

bool RowView::IsText(int position) const
{
    // Positions are 1-based; anything outside 1 to Columns() is not text.
    if (position < 1 || position > Columns())
        return false;
    const Kind kind = Kind(kinds_[std::size_t(position - 1)]);
    const int type = sqlite3_column_type(static_cast<sqlite3_stmt*>(statement_), position - 1);
    // Only whether the value is text or missing matters here, not the value itself.
    const Cell cell = type == SQLITE_TEXT   ? Cell(QString())
                      : type == SQLITE_NULL ? Cell(std::monostate{})
                                            : Cell(qint64(0));
    return IsTextKind(kind, cell);
}

QByteArrayView RowView::Utf8(int position)
{
    // Positions are 1-based; an out-of-range position gives an empty view.
    if (position < 1 || position > Columns())
        return {};
    auto* statement = static_cast<sqlite3_stmt*>(statement_);
    const int c = position - 1;
    const Kind kind = Kind(kinds_[std::size_t(c)]);
    Cell cell;
    switch (sqlite3_column_type(statement, c)) {
    case SQLITE_TEXT:
        // A text value stays as stored, whatever the column says.
        return QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                              sqlite3_column_bytes(statement, c));
    case SQLITE_INTEGER:
        cell = qint64(sqlite3_column_int64(statement, c));
        break;
    case SQLITE_FLOAT:
        cell = sqlite3_column_double(statement, c);
        break;
    case SQLITE_BLOB:
        cell = QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, c)),
                          sqlite3_column_bytes(statement, c));
        break;
    // NULL and other types leave the cell default-constructed, so FormatCell renders it as the
    // column's empty value.
    default:
        break;
    }
    QByteArray& text = formatted_[std::size_t(c)];
    text = FormatCell(kind, cell).toUtf8();
    // The view points into formatted_, so the next Utf8 call on the same column overwrites it.
    return text;
}

bool StoreConnection::AtEnd(const StoreResult& result) const
{
    // A stale or released handle reads as ended, so a read loop over it stops at once.
    const Snapshot* snapshot = d->Find(result);
    return !snapshot || snapshot->position >= snapshot->rows;
}

void StoreConnection::MoveNext(const StoreResult& result)
{
    Snapshot* snapshot = d->Find(result);
    // Stops at rows, so calls past the end change nothing.
    if (snapshot && snapshot->position < snapshot->rows)
        ++snapshot->position;
}

bool StoreConnection::Execute(const QString& statement)
{
    if (d->NotOpen())
        return false;
    if (statement.isEmpty()) {
        d->status = StoreStatus::Failure(StoreStatus::Kind::Failed, QStringLiteral("no statement"));
        return false;
    }
    // Any statement kind is allowed here; rows it returns are discarded by Run.
    if (!d->Run(statement))
        return false;
    d->status = StoreStatus::Success();
    return true;
}

bool StoreConnection::ExecuteForEach(
    const QString& statement, qsizetype count,
    const std::function<void(qsizetype index, QStringList& values)>& values)
{
    if (d->NotOpen())
        return false;
    // One prepared statement serves all count rounds; with count 0 it is prepared and finalized
    // without running.
    sqlite3_stmt* prepared = d->Prepare(statement);
    if (!prepared)
        return false;
    QStringList row;
    for (qsizetype i = 0; i < count; ++i) {
        row.clear();
        values(i, row);
        // Each value is bound as text to parameter k + 1; sqlite3_reset keeps bindings, so a
        // parameter not filled this round keeps its earlier value.
        for (qsizetype k = 0; k < row.size(); ++k) {
            const QByteArray text = row[k].toUtf8();
            // SQLITE_TRANSIENT makes the engine copy the bytes, since text is destroyed at the end
            // of this iteration.
            sqlite3_bind_text(prepared, int(k + 1), text.constData(), int(text.size()),
                              SQLITE_TRANSIENT);
        }
        d->deadline.at = Clock::now() + d->statementTimeout;
        const int rc = sqlite3_step(prepared);
        // Each round must finish with SQLITE_DONE; any other code stops the loop and finalizes the
        // statement.
        if (rc != SQLITE_DONE) {
            d->Fail(rc);
            sqlite3_finalize(prepared);
            return false;
        }
        sqlite3_reset(prepared);
    }
    sqlite3_finalize(prepared);
    d->status = StoreStatus::Success();
    return true;
}

bool StoreConnection::ExecuteTogether(const QStringList& statements)
{
    // All statements run in one write transaction: the first failure rolls back every earlier one
    // and keeps its own status; an empty list just begins and commits.
    if (!BeginWrite())
        return false;
    for (const QString& statement : statements) {
        if (!Execute(statement)) {
            const StoreStatus failed = d->status;
            Rollback();
            d->status = failed;
            return false;
        }
    }
    return Commit();
}

namespace {

struct Picked
{
    Kind kind = Kind::Text;
    const Cell* cell = nullptr; // nullptr: no value (missing column or no current row)
    // Distinguishes a found column past the last row, which formats kMissing, from no column at
    // all, which reads as an empty string.
    bool column = false;        // a column was found
};

// Read when the snapshot has no current row; formatted like any default cell.
const Cell kMissing{};

Picked Pick(const Snapshot* snapshot, int index)
{
    Picked picked;
    // Index is 0-based here; callers convert 1-based positions by subtracting one.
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

int IndexOf(const Snapshot* snapshot, const QString& column)
{
    if (!snapshot)
        return -1;
    const QByteArray name = column.toUtf8();
    // Gives -1 both for no snapshot and for no byte-identical name; Pick treats -1 as no column.
    return int(snapshot->names.indexOf(name));
}

QString Text(const Picked& picked)
{
    // No column gives an empty QString; otherwise the cell is formatted by its column's kind.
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
    // Names match byte for byte after UTF-8 conversion, so "id" and "ID" are different columns.
    return Text(Pick(snapshot, IndexOf(snapshot, column)));
}

QString StoreConnection::ReadText(const StoreResult& result, int position) const
{
    // Position is 1-based; 0 or a position past the last column reads as empty.
    return Text(Pick(d->Find(result), position - 1));
}

QString StoreConnection::ReadTextStrict(const StoreResult& result, const QString& column) const
{
    const Snapshot* snapshot = d->Find(result);
    return StrictText(Pick(snapshot, IndexOf(snapshot, column)));
}

QString StoreConnection::ReadTextStrict(const StoreResult& result, int position) const
{
    // Same lookup as ReadText by position, but a non-text value goes to the host before being
    // formatted.
    return StrictText(Pick(d->Find(result), position - 1));
}

bool StoreConnection::IsText(const StoreResult& result, int position) const
{
    const Picked picked = Pick(d->Find(result), position - 1);
    // False for a missing column or a stale handle.
    return picked.column && IsTextKind(picked.kind, *picked.cell);
}

void StoreConnection::Release(const StoreResult& result)
{
    // Only a handle whose id still matches frees its slot, so releasing twice or releasing a stale
    // handle does nothing.
    if (d->Find(result)) {
        Slot& slot = d->resultSlots[std::size_t(result.slot)];
        slot.id = 0;
        slot.snapshot.reset();
    }
}

int StoreConnection::OpenResults() const
{
    // Counts filled slots; at kResultSlots, Query refuses new results until one is released.
    return int(std::count_if(d->resultSlots.begin(), d->resultSlots.end(),
                             [](const Slot& slot) { return slot.id != 0; }));
}

QChar StoreConnection::IdentifierQuote() const
{
    // A space while closed, a double quote while open.
    return d->quote;
}

void StoreConnection::SetStatementTimeout(std::chrono::milliseconds timeout)
{
    // Takes effect from the next statement, because each deadline is computed when its statement
    // starts.
    d->statementTimeout = timeout;
}

void ResetStoreDialogs()
{
    // Lets the next missing file be offered and the next unopenable store be reported again.
    gOfferedToCreate = false;
    gReportedUnopenable = false;
}

} // namespace kv
