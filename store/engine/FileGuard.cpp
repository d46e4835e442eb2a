// The engine's file opens, guarded. SQLite's unix layer opens the store and creates its
// side files (the rollback journal, the write-ahead log and its shared memory) by name,
// following symbolic links, and it creates the journal anew at every write: a check at
// open alone would be a race. Its open system call is replaced here, once per process,
// by one that never follows a link for a side file. The engine resolves a link in the
// store's own place before it opens it (OpenExisting checks that link first); any other
// link it meets may lead only to a regular file of the user running the program, or to a
// folder, which the engine opens to make a new file's name durable.

#include "store/engine/Engine.h"

#include <QByteArray>
#include <QFile>

#include "store/engine/Sqlite.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::engine {
namespace {

using OpenCall = int (*)(const char*, int, int);
OpenCall gOpen = nullptr;
bool gGuarded = false;

// The last open this thread refused, for the message of the failure that follows.
thread_local std::string tRefused;

bool EndsWith(const char* text, const char* tail)
{
    const size_t length = strlen(text);
    const size_t tailLength = strlen(tail);
    return length >= tailLength && strcmp(text + length - tailLength, tail) == 0;
}

bool IsSideFile(const char* path)
{
    return EndsWith(path, "-journal") || EndsWith(path, "-wal") || EndsWith(path, "-shm");
}

int Refuse(const char* path, const char* why, int error)
{
    tRefused = std::string(path) + why;
    errno = error;
    return -1;
}

int GuardedOpen(const char* path, int flags, int mode)
{
    if (IsSideFile(path)) {
        const int fd = gOpen(path, flags | O_NOFOLLOW, mode);
        if (fd < 0 && errno == ELOOP)
            return Refuse(path,
                          " is a symbolic link; the store's side files are never opened "
                          "through a link",
                          ELOOP);
        return fd;
    }
    // Not blocking: a link may lead to a FIFO, whose open would wait for a writer.
    const int fd = gOpen(path, flags | O_NONBLOCK, mode);
    if (fd < 0)
        return fd;
    struct stat opened;
    struct stat named;
    const bool known = fstat(fd, &opened) == 0 && lstat(path, &named) == 0;
    const bool link = known && S_ISLNK(named.st_mode);
    const bool same =
        known && !link && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    const bool allowedLink = link && (S_ISDIR(opened.st_mode) ||
                                      (S_ISREG(opened.st_mode) && opened.st_uid == geteuid()));
    if (!same && !allowedLink) {
        close(fd);
        return Refuse(path,
                      link ? " is a symbolic link to something other than a regular file "
                             "of the user running the program"
                           : " changed while it was opened",
                      EACCES);
    }
    if (!(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

bool GuardFileOpens()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall)
            return;
        gOpen = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
        gGuarded = gOpen && vfs->xSetSystemCall(
                                vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(GuardedOpen)) ==
                                SQLITE_OK;
    });
    return gGuarded;
}

QString Message(sqlite3* db)
{
    QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    if (!tRefused.empty()) {
        message += QStringLiteral(": ") + QFile::decodeName(QByteArray::fromStdString(tRefused));
        tRefused.clear();
    }
    return message;
}

QString QuotedIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace kv::engine
