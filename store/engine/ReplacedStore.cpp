// A store file a sync engine (Syncthing) replaced while the program had it open. The engine
// writes the new version beside the store and renames it over the store's name, so the
// handle stays on the old file, which nobody sees any more: reads would show stale records
// and writes would vanish with it. Before each statement outside a transaction, the file at
// the path is compared with the open one (device and inode, one stat call: no watcher and no
// timer, so an idle program does nothing); another file there is opened in its place. A
// version that arrived torn (scanned in the middle of a write on the other machine) does not
// open or read whole: that is said as "being synced", nothing is written to it, and the next
// version that arrives is opened at the next action.

#include "store/engine/ConnectionState.h"
#include "store/engine/Engine.h"
#include "store/engine/Sqlite.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace kv {
namespace {

bool FileId(const QString& path, std::uint64_t* device, std::uint64_t* inode)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    *device = std::uint64_t(info.st_dev);
    *inode = std::uint64_t(info.st_ino);
    return true;
}

} // namespace

void StoreConnection::State::NoteFile(const QString& path, const QString& password)
{
    file = path;
    filePassword = password;
    if (!FileId(path, &device, &inode))
        device = inode = 0;
}

bool StoreConnection::State::FileReplaced() const
{
    std::uint64_t nowDevice = 0;
    std::uint64_t nowInode = 0;
    // No file at the path (a rename in flight, or deleted): nothing to open in its place.
    if (inode == 0 || !FileId(file, &nowDevice, &nowInode))
        return false;
    return nowDevice != device || nowInode != inode;
}

bool StoreConnection::State::FollowReplacement()
{
    const bool idle = db && sqlite3_get_autocommit(db) != 0 &&
                      std::all_of(resultSlots.cbegin(), resultSlots.cend(),
                                  [](const Slot& slot) { return slot.id == 0; });
    if (!idle || !FileReplaced())
        return true;
    synced = true;
    engine::CloseHandle(db);
    db = nullptr;
    quote = u' ';
    return OpenSynced();
}

bool StoreConnection::State::OpenSynced()
{
    QString reason;
    bool busy = false;
    sqlite3* handle = engine::OpenExisting(file, filePassword, &reason, &busy);
    awaitingSync = handle == nullptr;
    if (!handle) {
        status =
            StoreStatus::Failure(busy ? StoreStatus::Kind::Busy : StoreStatus::Kind::NotOpen,
                                 QStringLiteral("the store file is being synced: %1").arg(reason),
                                 busy ? StoreStatus::Cause::Busy : StoreStatus::Cause::Syncing);
        return false;
    }
    // A torn version may open (its first page is whole) and fail later, on a page the next
    // change does not even read: every page of a version not opened before is read once
    // now, so that nothing is written to it. This costs one read of the file per version
    // that arrives.
    QString damage;
    const int rc = !FileReplaced()
                       ? SQLITE_OK
                       : sqlite3_exec(
                             handle, "PRAGMA quick_check",
                             [](void* found, int, char** values, char**) {
                                 if (values[0] && std::strcmp(values[0], "ok") != 0)
                                     *static_cast<QString*>(found) = QString::fromUtf8(values[0]);
                                 return 0;
                             },
                             &damage, nullptr);
    if (rc != SQLITE_OK || !damage.isEmpty()) {
        if (damage.isEmpty())
            damage = engine::Message(handle);
        engine::CloseHandle(handle);
        awaitingSync = true;
        status =
            StoreStatus::Failure(StoreStatus::Kind::NotOpen,
                                 QStringLiteral("the store file is being synced: %1").arg(damage),
                                 StoreStatus::Cause::Syncing);
        return false;
    }
    Adopt(handle);
    NoteFile(file, filePassword);
    return true;
}

StoreStatus::Cause StoreConnection::State::OnSyncedFile(StoreStatus::Cause cause) const
{
    const bool torn =
        cause == StoreStatus::Cause::Damaged || cause == StoreStatus::Cause::NotAStore;
    return synced && torn ? StoreStatus::Cause::Syncing : cause;
}

} // namespace kv
