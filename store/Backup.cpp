#include "store/Backup.h"

#include "store/RecordStatements.h"
#include "store/StoreVerdict.h"
#include "store/engine/Engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "store/engine/Sqlite.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;

// How long a copy waits for the program to finish a write before giving up; the same as
// the program's own statement timeout.
constexpr std::chrono::seconds kLockWait{15};

QString Set(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return reason;
}

QString Errno()
{
    return QString::fromLocal8Bit(strerror(errno));
}

class Handle
{
public:
    explicit Handle(sqlite3* db = nullptr) : db_(db) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset(sqlite3* db = nullptr)
    {
        if (db_)
            engine::CloseHandle(db_);
        db_ = db;
    }
    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

private:
    sqlite3* db_;
};

// Prepares and steps a statement; fills *rows with the first column of every row. False,
// with the engine's message, when the statement cannot be prepared or run.
bool FirstColumn(sqlite3* db, const QString& sql, QStringList* rows, QString* error)
{
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    int rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &statement, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            if (rows)
                rows->append(QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                    sqlite3_column_bytes(statement, 0)));
        }
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
        *error = engine::Message(db);
        return false;
    }
    return true;
}

// The engine's integrity check.
bool CheckIntegrity(sqlite3* db, QString* error)
{
    QStringList lines;
    if (!FirstColumn(db, QStringLiteral("PRAGMA integrity_check"), &lines, error)) {
        *error = QStringLiteral("the integrity check cannot run: ") + *error;
        return false;
    }
    if (lines != QStringList{QStringLiteral("ok")}) {
        *error = QStringLiteral("the integrity check failed: ") +
                 lines.mid(0, 3).join(u'\n').split(u'\n').mid(0, 3).join(QStringLiteral("; "));
        return false;
    }
    return true;
}

// The shared verdict, then the shape the program relies on: management with its three
// columns, and every record table with the four record columns. Unsafe findings fail;
// old damage goes to *warnings.
bool CheckShape(sqlite3* db, QString* error, QStringList* warnings)
{
    QList<StoreReport::User> users;
    QStringList unsafe;
    for (const StoreFinding& finding : JudgeStore(db, &users))
        (finding.kind == StoreFinding::Class::Unsafe ? unsafe : *warnings) << finding.text;
    if (!unsafe.isEmpty()) {
        *error = QStringLiteral("unsafe: ") + unsafe.join(QStringLiteral("; "));
        return false;
    }
    if (!FirstColumn(db,
                     QStringLiteral("SELECT username, password1, password2 FROM management "
                                    "LIMIT 0"),
                     nullptr, error)) {
        *error = QStringLiteral("no table of login users: ") + *error;
        return false;
    }
    for (const StoreReport::User& user : users) {
        if (user.records < 0)
            continue; // no record table: old damage, already among the warnings
        const QString sql = QStringLiteral("SELECT ") + statements::RecordColumns() +
                            QStringLiteral(" FROM ") + engine::QuotedIdentifier(user.name) +
                            QStringLiteral(" LIMIT 0");
        if (!FirstColumn(db, sql, nullptr, error)) {
            *error = QStringLiteral("the record table of the login user \"%1\" is not one: %2")
                         .arg(user.name, *error);
            return false;
        }
    }
    return true;
}

// Retries a lock every millisecond until the deadline in *context. The engine's own busy
// timeout backs off to 100 ms between tries, which loses every time against a program that
// writes again within a few milliseconds.
int RetrySoon(void* context, int)
{
    if (Clock::now() >= *static_cast<Clock::time_point*>(context))
        return 0;
    sqlite3_sleep(1);
    return 1;
}

// Copies every page of source into destination in one step: one read transaction on the
// source (a consistent snapshot) and one write transaction on the destination (all pages
// or none). Waits while another connection holds a lock, up to kLockWait.
bool CopyPages(sqlite3* source, sqlite3* destination, QString* error)
{
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
    if (!backup) {
        *error = engine::Message(destination);
        return false;
    }
    auto deadline = Clock::now() + kLockWait;
    sqlite3_busy_handler(source, RetrySoon, &deadline);
    sqlite3_busy_handler(destination, RetrySoon, &deadline);
    int rc;
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (Clock::now() >= deadline)
            break;
        sqlite3_sleep(1);
    }
    sqlite3_backup_finish(backup);
    sqlite3_busy_timeout(source, int(std::chrono::milliseconds(kLockWait).count()));
    sqlite3_busy_timeout(destination, int(std::chrono::milliseconds(kLockWait).count()));
    if (rc == SQLITE_DONE)
        return true;
    *error = rc == SQLITE_BUSY || rc == SQLITE_LOCKED
                 ? QStringLiteral("the store stayed locked by another program for %1 s")
                       .arg(kLockWait.count())
                 : engine::Message(destination);
    return false;
}

bool SameFile(const QString& a, const QString& b)
{
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void SyncDirectory(const QString& directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Partial copies are made as ".NAME.part-XXXXXX" beside the copy.
constexpr char kPartMark[] = ".part-";

// Removes what killed copies left in the directory: partial copies of this user, and
// their journals, that no running copy holds locked. A part still being written is
// locked by its writer and stays.
void RemoveLeftParts(const QString& directory)
{
    const QDir dir(directory);
    // ".*.part-" and the six letters mkostemp puts in place of XXXXXX.
    const QString part = QStringLiteral(".*") + QLatin1String(kPartMark) + QString(6, u'?');
    const QStringList patterns{part, part + QStringLiteral("-journal")};
    for (const QString& name : dir.entryList(patterns, QDir::Files | QDir::Hidden | QDir::System)) {
        QString partPath = dir.filePath(name);
        const bool journal = name.endsWith(QLatin1String("-journal"));
        if (journal)
            partPath.chop(int(strlen("-journal")));
        const QByteArray partName = QFile::encodeName(partPath);
        const QByteArray journalName = partName + "-journal";
        const int fd = ::open(partName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat status;
        if (fd >= 0) {
            if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                status.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                ::unlink(partName.constData());
                ::unlink(journalName.constData());
            }
            ::close(fd);
        } else if (journal && errno == ENOENT && ::lstat(journalName.constData(), &status) == 0 &&
                   S_ISREG(status.st_mode) && status.st_uid == ::geteuid()) {
            ::unlink(journalName.constData()); // the journal of a part already gone
        }
    }
}

// Makes a new store file at target with the pages of source: written under a temporary
// name next to target, checked, then linked to target, which must not exist (link()
// refuses an existing name, so nothing is ever replaced, even in a race).
bool CopyToNewFile(sqlite3* source, const QString& target, const QString& password, QString* error)
{
    const QFileInfo info(target);
    const QString directory = info.absolutePath();
    RemoveLeftParts(directory);
    QByteArray temporary = QFile::encodeName(directory + QStringLiteral("/.") + info.fileName() +
                                             kPartMark + "XXXXXX");
    // Mode 0600 from its creation; locked while it is written, so that another run's
    // clean-up passes it by.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot write in %1: %2").arg(directory, Errno());
        return false;
    }
    struct stat held;
    struct stat named;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 ||
        ::stat(temporary.constData(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
        *error = QStringLiteral("cannot hold the partial copy in %1").arg(directory);
        ::close(fd);
        return false;
    }
    const QString temporaryPath = QFile::decodeName(temporary);
    // The lock goes last: closing another descriptor of the file would drop the engine's
    // own locks on it, so this one is closed when the engine is done with the file.
    const auto removeTemporary = [&] {
        QFile::remove(temporaryPath);
        QFile::remove(temporaryPath + QStringLiteral("-journal"));
        ::close(fd);
    };

    bool ok = false;
    {
        engine::GuardFileOpens();
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(temporary.constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        Handle copy(raw);
        const QByteArray key = password.toUtf8();
        if (rc != SQLITE_OK)
            *error = engine::Message(raw);
        else if (!key.isEmpty() &&
                 sqlite3_key(copy.get(), key.constData(), int(key.size())) != SQLITE_OK)
            *error = engine::Message(copy.get());
        else
            ok = CopyPages(source, copy.get(), error);
    }
    if (ok) {
        // Read back through a fresh open with the key, as a later restore will. The copy
        // is as whole as the store was; its shape is judged when it is put back.
        Handle check(engine::OpenExisting(temporaryPath, password, error));
        ok = check && CheckIntegrity(check.get(), error);
        if (!ok)
            *error = QStringLiteral("the new copy does not read back: ") + *error;
    }
    if (ok && ::link(temporary.constData(), QFile::encodeName(target).constData()) != 0) {
        *error = errno == EEXIST ? QStringLiteral("%1 already exists").arg(target)
                                 : QStringLiteral("cannot create %1: %2").arg(target, Errno());
        ok = false;
    }
    removeTemporary();
    if (ok)
        SyncDirectory(directory);
    return ok;
}

} // namespace

bool BackupStore(const QString& storePath, const QString& copyPath, const QString& password,
                 QString* error)
{
    QString ignored;
    QString& reason = error ? *error : ignored;
    if (QFileInfo::exists(copyPath) || QFileInfo(copyPath).isSymLink()) {
        reason = QStringLiteral("%1 already exists").arg(copyPath);
        return false;
    }
    // The engine takes a file named like a side file for the journal or log of the file
    // without the ending, and deletes it as such.
    for (const char* side : {"-journal", "-wal", "-shm"})
        if (copyPath.endsWith(QLatin1String(side))) {
            reason = QStringLiteral("%1 ends with \"%2\", like a store's side file, which the "
                                    "store engine would delete; choose another name")
                         .arg(copyPath, QLatin1String(side));
            return false;
        }
    Handle store(engine::OpenExisting(storePath, password, &reason));
    if (!store) {
        reason = QStringLiteral("cannot open the store %1: %2").arg(storePath, reason);
        return false;
    }
    return CopyToNewFile(store.get(), copyPath, password, &reason);
}

bool VerifyStoreCopy(const QString& copyPath, const QString& password, QString* error,
                     QStringList* warnings)
{
    QString ignored;
    QString& reason = error ? *error : ignored;
    QStringList unused;
    Handle copy(engine::OpenExisting(copyPath, password, &reason));
    if (!copy) {
        reason = QStringLiteral("not a copy of a store, or made with another key: ") + reason;
        return false;
    }
    return CheckShape(copy.get(), &reason, warnings ? warnings : &unused);
}

bool RestoreStore(const QString& copyPath, const QString& storePath, const QString& password,
                  QString* error, QStringList* warnings)
{
    QString ignored;
    QString& reason = error ? *error : ignored;
    QStringList unused;
    QStringList& found = warnings ? *warnings : unused;
    if (SameFile(copyPath, storePath)) {
        Set(&reason, QStringLiteral("%1 is the store itself").arg(copyPath));
        return false;
    }
    Handle copy(engine::OpenExisting(copyPath, password, &reason));
    if (!copy) {
        reason = QStringLiteral("not a copy of a store, or made with another key: ") + reason;
        return false;
    }
    // The copy is judged and copied inside one read transaction: what is put back is what
    // was judged, even if someone writes to the copy meanwhile.
    if (sqlite3_exec(copy.get(), "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        reason = engine::Message(copy.get());
        return false;
    }
    if (!CheckShape(copy.get(), &reason, &found))
        return false;

    const QFileInfo store(storePath);
    if (!store.exists() && !store.isSymLink())
        return CopyToNewFile(copy.get(), storePath, password, &reason);

    bool busy = false;
    Handle live(engine::OpenExisting(storePath, password, &reason, &busy));
    if (!live) {
        reason = busy ? StoreBusyReason(storePath)
                      : QStringLiteral("the store %1 cannot be opened (%2); it was left untouched. "
                                       "Move it away to restore into its place")
                            .arg(storePath, reason);
        return false;
    }
    if (!CopyPages(copy.get(), live.get(), &reason)) {
        reason = QStringLiteral("the store was not changed: ") + reason;
        return false;
    }
    QStringList again;
    if (!CheckShape(live.get(), &reason, &again)) {
        reason = QStringLiteral("the restored store does not check: ") + reason;
        return false;
    }
    return true;
}

QString StoreBusyReason(const QString& storePath)
{
    return QStringLiteral("the store %1 is busy: another program (Keyvora itself, or a copy "
                          "of this tool) holds it locked; it was left untouched. Close that "
                          "program and try again")
        .arg(storePath);
}

} // namespace kv
