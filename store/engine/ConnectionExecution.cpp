// StoreConnection's statements that change the store, and its transactions: every step
// runs under the statement deadline, and a failure records the engine's verdict.
#include "store/engine/ConnectionState.h"

#include "store/engine/Engine.h"

#include "store/engine/Sqlite.h"

namespace kv {

// Each step restarts the deadline, so the timeout bounds one statement or one row of a batch,
// never a whole transaction.
void StoreConnection::State::StartDeadline()
{
    deadline.at = ConnectionClock::now() + statementTimeout;
}

// The busy test compares the whole code, while the switch masks it to its primary code with 0xff.
// An extended busy or locked code therefore gets Cause::Busy but Kind::Failed; only the plain
// codes give Kind::Busy.
void StoreConnection::State::Fail(int rc)
{
    using Cause = StoreStatus::Cause;
    const bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    // The engine's message is read before the switch, so an interrupted statement can replace it
    // with the timeout text, and a generic error can be told apart by its words.
    QString message = db ? engine::Message(db) : QString();
    Cause cause = Cause::None;
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        cause = Cause::Busy;
        break;
    case SQLITE_FULL:
        cause = Cause::DiskFull;
        break;
    case SQLITE_READONLY:
        cause = Cause::ReadOnly;
        break;
    case SQLITE_INTERRUPT:
        cause = Cause::TimedOut;
        message =
            QStringLiteral("statement timed out after %1 ms").arg(qint64(statementTimeout.count()));
        break;
    case SQLITE_CORRUPT:
        cause = Cause::Damaged;
        break;
    case SQLITE_NOTADB:
        cause = Cause::NotAStore;
        break;
    case SQLITE_CANTOPEN:
        cause = Cause::Missing;
        break;
    case SQLITE_ERROR:
        // The engine has no code of its own for a missing table, only these words.
        if (message.startsWith(QLatin1String("no such table")))
            cause = Cause::NoSuchTable;
        break;
    default:
        break;
    }
    // OnSyncedFile may turn a Damaged or NotAStore cause into one for a synced file that arrived
    // torn.
    status = StoreStatus::Failure(busy ? StoreStatus::Kind::Busy : StoreStatus::Kind::Failed,
                                  message, OnSyncedFile(cause));
}

// Rows are stepped through and dropped, so a statement that yields rows still runs to the end. The
// deadline starts only after preparing, and `changes` is updated only when the step ends in
// SQLITE_DONE.
bool StoreConnection::State::Run(const Statement& statement)
{
    sqlite3_stmt* prepared = PrepareBound(statement);
    if (!prepared)
        return false;
    StartDeadline();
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

// NotOpen comes first, so that a transaction statement is where a replaced store file gets opened
// afresh. On success the status is cleared to Success.
bool StoreConnection::State::Control(const char* sql)
{
    if (NotOpen())
        return false;
    StartDeadline();
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Fail(rc);
        return false;
    }
    status = StoreStatus::Success();
    return true;
}

// With a handle open, this follows a replacing file. With none, it retries a replacing file that
// failed to open. Only when neither applies does it report NotOpen.
bool StoreConnection::State::NotOpen()
{
    if (db)
        return !FollowReplacement();
    if (awaitingSync)
        return !OpenSynced();
    status =
        StoreStatus::Failure(StoreStatus::Kind::NotOpen, QStringLiteral("the store is not open"));
    return true;
}

bool StoreConnection::State::NoStatement(const Statement& statement)
{
    if (!statement.text.isEmpty())
        return false;
    status = StoreStatus::Failure(StoreStatus::Kind::Failed, QStringLiteral("no statement"));
    return true;
}

// IMMEDIATE takes the write lock at BEGIN, so a store another writer holds fails here as Busy
// rather than at the first change.
bool StoreConnection::BeginWrite()
{
    return d->Control("BEGIN IMMEDIATE");
}

bool StoreConnection::BeginRead()
{
    // A deferred transaction holds its read lock from the first read to the commit.
    return d->Control("BEGIN");
}

// A commit that succeeded on a file a sync engine has since replaced is reported as a Syncing
// failure, with nothing to roll back.
bool StoreConnection::Commit()
{
    if (d->Control("COMMIT")) {
        // Written into a file a sync engine took away meanwhile: the change is not in the
        // store at the path, and is not reported as saved.
        if (!d->FileReplaced())
            return true;
        d->status = StoreStatus::Failure(StoreStatus::Kind::Failed,
                                         QStringLiteral("the store file was replaced by a synced "
                                                        "copy while the change was saved; the "
                                                        "change is not in it"),
                                         StoreStatus::Cause::Syncing);
        return false;
    }
    // Rollback's own result is not recorded, but the failed COMMIT's status is kept around it so
    // the caller sees why the commit failed.
    const StoreStatus failed = d->status;
    Rollback();
    d->status = failed;
    return false;
}

// The autocommit test limits the rollback to times when a transaction is open. Its result is
// ignored, and the status is left as it was.
void StoreConnection::Rollback()
{
    if (d->db && !sqlite3_get_autocommit(d->db))
        sqlite3_exec(d->db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// A failed status rolls back and is returned unchanged; a failed commit returns the commit's
// status instead.
StoreStatus StoreConnection::EndWrite(StoreStatus status)
{
    if (!status.ok())
        Rollback();
    else if (!Commit())
        status = LastStatus();
    return status;
}

bool StoreConnection::Execute(const Statement& statement)
{
    if (d->NotOpen())
        return false;
    if (d->NoStatement(statement))
        return false;
    if (!d->Run(statement))
        return false;
    d->status = StoreStatus::Success();
    return true;
}

// `texts` owns the UTF-8 bytes the views point into. It is cleared only at the next row, after the
// previous row has been stepped, so each SQLITE_STATIC binding stays valid through its step.
bool StoreConnection::ExecuteForEach(
    const QString& statement, qsizetype count,
    const std::function<void(qsizetype index, QStringList& values)>& values)
{
    QStringList row;
    QList<QByteArray> texts;
    return ExecuteForEachUtf8(statement, count, [&](qsizetype index, QList<QByteArrayView>& views) {
        row.clear();
        values(index, row);
        texts.clear();
        for (const QString& value : std::as_const(row))
            texts.append(value.toUtf8());
        for (const QByteArray& text : std::as_const(texts))
            views.append(text);
    });
}

bool StoreConnection::ExecuteForEachUtf8(
    const QString& statement, qsizetype count,
    const std::function<void(qsizetype index, QList<QByteArrayView>& values)>& values)
{
    if (d->NotOpen())
        return false;
    sqlite3_stmt* prepared = d->Prepare(statement);
    if (!prepared)
        return false;
    QList<QByteArrayView> row;
    for (qsizetype i = 0; i < count; ++i) {
        row.clear();
        values(i, row);
        for (qsizetype k = 0; k < row.size(); ++k)
            sqlite3_bind_text(prepared, int(k + 1), row[k].data() ? row[k].data() : "",
                              int(row[k].size()), SQLITE_STATIC);
        d->StartDeadline();
        const int rc = sqlite3_step(prepared);
        if (rc != SQLITE_DONE) {
            d->Fail(rc);
            sqlite3_finalize(prepared);
            return false;
        }
        // The reset lets the one prepared statement take the next row's values; a failing row
        // finalizes it and stops the loop.
        sqlite3_reset(prepared);
    }
    sqlite3_finalize(prepared);
    d->status = StoreStatus::Success();
    return true;
}

// Every statement runs in one write transaction. The first failure rolls back and keeps that
// failure's status, while Commit handles its own failure.
bool StoreConnection::ExecuteTogether(const QList<Statement>& statements)
{
    if (!BeginWrite())
        return false;
    for (const Statement& statement : statements) {
        if (!Execute(statement)) {
            const StoreStatus failed = d->status;
            Rollback();
            d->status = failed;
            return false;
        }
    }
    return Commit();
}

} // namespace kv
