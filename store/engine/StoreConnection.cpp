// StoreConnection's life: opening (with the offer to create a missing store and the one
// report of a store that cannot be opened), closing, reopening, and what it last said.
#include "store/engine/ConnectionState.h"

#include "store/engine/Engine.h"
#include "store/engine/Provision.h"
#include "store/engine/StoreHost.h"

#include <QDir>
#include <QFileInfo>

#include "store/engine/Sqlite.h"

#include <set>

namespace kv {
namespace {

bool gOfferedToCreate = false;
bool gReportedUnopenable = false;

std::set<StoreConnection*>& LiveConnections()
{
    static auto* connections = new std::set<StoreConnection*>;
    return *connections;
}

int OnProgress(void* deadline)
{
    return ConnectionClock::now() > static_cast<Deadline*>(deadline)->at ? 1 : 0;
}

// Why an existing file did not open, from what the engine adapter said: the engine
// reports a file it cannot read as a store (or not with this key) in these words.
StoreStatus::Cause OpenFailureCause(const QString& file, const QString& reason)
{
    if (!QFileInfo::exists(file))
        return StoreStatus::Cause::Missing;
    if (reason.contains(QLatin1String("not a database")) ||
        reason.contains(QLatin1String("not a store")) || reason == QLatin1String("not a file"))
        return StoreStatus::Cause::NotAStore;
    if (reason.contains(QLatin1String("malformed")))
        return StoreStatus::Cause::Damaged;
    if (reason.contains(QLatin1String("readonly")) || reason.contains(QLatin1String("read-only")))
        return StoreStatus::Cause::ReadOnly;
    return StoreStatus::Cause::None;
}

} // namespace

void StoreConnection::State::Adopt(sqlite3* handle)
{
    db = handle;
    quote = u'"';
    sqlite3_progress_handler(db, 1000, OnProgress, &deadline);
}

StoreConnection::StoreConnection(QObject* parent) : QObject(parent), d(std::make_unique<State>())
{
    LiveConnections().insert(this);
}

StoreConnection::~StoreConnection()
{
    Close();
    LiveConnections().erase(this);
}

void StoreConnection::PrepareKey(const QString& path, const QString& password)
{
    const ConnectionParameters parameters = ParseConnectionString(ConnectionString(path, password));
    engine::PrepareKey(parameters.file, parameters.password);
}

void StoreConnection::CloseAll()
{
    const std::set<StoreConnection*> connections = LiveConnections();
    for (StoreConnection* connection : connections)
        connection->Close();
}

bool StoreConnection::Open(const QString& path, const QString& password)
{
    return OpenWith(path, password, CurrentStoreHost());
}

bool StoreConnection::OpenCopy(const QString& path, const QString& password)
{
    return OpenWith(path, password, nullptr);
}

bool StoreConnection::OpenWith(const QString& path, const QString& password, StoreHost* host)
{
    const ConnectionParameters parameters = ParseConnectionString(ConnectionString(path, password));
    const QString& file = parameters.file;
    const QFileInfo info(file);
    d->openedPath = path;
    d->openedPassword = password;
    d->everOpened = true;
    using Cause = StoreStatus::Cause;
    const auto notOpened = [this](StoreStatus::Kind kind, const QString& reason,
                                  Cause cause = Cause::None) {
        d->status = StoreStatus::Failure(kind, reason, cause);
        return false;
    };
    if (!info.exists() && !info.isSymLink()) {
        // The driver's offer for a missing file: at most once per process, and only
        // where a file could be made.
        const QString missing = QStringLiteral("the file does not exist");
        if (!host || gOfferedToCreate || file.isEmpty() || !info.absoluteDir().exists())
            return notOpened(StoreStatus::Kind::NotOpen, missing, Cause::Missing);
        gOfferedToCreate = true;
        if (!host->OfferToCreateStore(file))
            return notOpened(StoreStatus::Kind::NotOpen, missing, Cause::Missing);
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
            return notOpened(StoreStatus::Kind::Busy, reason, Cause::Busy);
        if (host && !gReportedUnopenable) {
            gReportedUnopenable = true;
            host->ReportStoreUnopenable(file, reason);
        }
        return notOpened(StoreStatus::Kind::NotOpen, reason,
                         d->OnSyncedFile(OpenFailureCause(file, reason)));
    }
    Close();
    d->Adopt(handle);
    d->NoteFile(file, parameters.password);
    d->status = StoreStatus::Success();
    return true;
}

void StoreConnection::Close()
{
    d->awaitingSync = false;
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
    Close();
    if (!d->everOpened) {
        d->status = StoreStatus::Failure(StoreStatus::Kind::NotOpen,
                                         QStringLiteral("the store was never opened"));
        return false;
    }
    // A store a sync engine replaced is opened without the start's offers and reports, and
    // checked whole when it is another version: a torn copy is waited out, not reported as
    // the store that cannot be opened, and never written to.
    if (d->synced)
        return d->OpenSynced();
    return Open(d->openedPath, d->openedPassword);
}

qint64 StoreConnection::FileBytes() const
{
    return d->file.isEmpty() ? 0 : QFileInfo(d->file).size();
}

bool StoreConnection::EnsureOpen()
{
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

QChar StoreConnection::IdentifierQuote() const
{
    return d->quote;
}

void StoreConnection::SetStatementTimeout(std::chrono::milliseconds timeout)
{
    d->statementTimeout = timeout;
}

void ResetStoreDialogs()
{
    gOfferedToCreate = false;
    gReportedUnopenable = false;
}

} // namespace kv
