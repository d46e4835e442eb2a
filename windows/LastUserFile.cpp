#include "LastUserFile.h"

#include "app/Toolkit.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

// A user name is typed 16 characters at most; a file longer than this is not ours to
// read whole (a link to /dev/zero would never end).
constexpr qsizetype kReadLimit = 4096;

// Drops a UTF-8 sequence cut off at the end of a read that stopped at the limit.
void DropCutSequence(QByteArray& bytes)
{
    qsizetype start = bytes.size();
    while (start > 0 && (uchar(bytes[start - 1]) & 0xC0) == 0x80 && bytes.size() - start < 3)
        --start;
    if (start == 0)
        return;
    const uchar lead = uchar(bytes[start - 1]);
    const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (bytes.size() - (start - 1) < length)
        bytes.truncate(start - 1);
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

QString LastUserFilePath()
{
    return RunDirectory() + QStringLiteral("/skin.ini");
}

QString ReadLastUser()
{
    // Only a regular file, never through a link, and never waiting on a FIFO or device:
    // anything else reads as a missing file.
    const QByteArray path = QFile::encodeName(LastUserFilePath());
    const int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes.resize(kReadLimit);
        qsizetype got = 0;
        while (got < kReadLimit) {
            const ssize_t n = read(fd, bytes.data() + got, size_t(kReadLimit - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        bytes.truncate(got);
        if (got == kReadLimit)
            DropCutSequence(bytes);
    }
    close(fd);
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        bytes.truncate(zero);
    return QString::fromUtf8(bytes);
}

void WriteLastUser(const QString& userName)
{
    const QByteArray path = QFile::encodeName(LastUserFilePath());
    // Something other than a regular file under the name (a link, a FIFO, a directory)
    // is not the program's to replace: the name is then not kept, as on a read-only disk.
    // So is a file that may not be written (made read-only on purpose, say).
    struct stat status;
    if (lstat(path.constData(), &status) == 0
            ? !S_ISREG(status.st_mode) || access(path.constData(), W_OK) != 0
            : errno != ENOENT)
        return;
    const QByteArray bytes = userName.toUtf8();
    // Written whole under a name of its own (mode 0600), then renamed over the file:
    // rename() replaces the name itself and never writes through a link, and a reader
    // finds the old name or the new one, never a part-written file.
    QByteArray temporary = path + ".XXXXXX";
    if (const int fd = mkostemp(temporary.data(), O_CLOEXEC); fd >= 0) {
        const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, bytes);
        if (close(fd) == 0 && written && rename(temporary.constData(), path.constData()) == 0)
            return;
        unlink(temporary.constData());
    }
    // A folder that refuses new files (or the rename, as a sticky folder does for a file of
    // another owner) still lets the file itself be written: then it is truncated and
    // written in place, as the file has always been written, rather than the name lost.
    // Never through a link, and never anything but a regular file.
    const int fd = open(path.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(fd, 0) == 0)
        WriteAll(fd, bytes);
    close(fd);
}

} // namespace kv
