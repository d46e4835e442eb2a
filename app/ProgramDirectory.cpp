#include "ProgramDirectory.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {
namespace {

struct Location
{
    QString path;  // what the program opens files under
    QString shown; // what a person is shown
};

// The target of /proc/self/exe as bytes; empty when it cannot be read.
QByteArray ExecutablePath()
{
    QByteArray buffer(PATH_MAX, '\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), size_t(buffer.size()));
        if (length < 0)
            return {};
        if (length < buffer.size()) {
            buffer.truncate(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

// The folder of the executable, opened by its bytes and named through the descriptor;
// empty when the kernel cannot name it. Asks nothing of Qt.
Location LocateByKernel()
{
    const QByteArray executable = ExecutablePath();
    const qsizetype slash = executable.lastIndexOf('/');
    if (executable.startsWith('/') && slash >= 0) {
        const QByteArray directory = slash == 0 ? QByteArray("/") : executable.left(slash);
        const int fd = open(directory.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            const QByteArray named = "/proc/self/fd/" + QByteArray::number(fd);
            struct stat byName;
            struct stat byDescriptor;
            // The name must lead to the folder the descriptor holds (/proc is mounted).
            if (stat(named.constData(), &byName) == 0 && fstat(fd, &byDescriptor) == 0 &&
                byName.st_dev == byDescriptor.st_dev && byName.st_ino == byDescriptor.st_ino)
                return {QString::fromLatin1(named), QFile::decodeName(directory)};
            close(fd);
        }
    }
    return {};
}

const Location& LocatedByKernel()
{
    // Opened once, by whichever thread asks first.
    static const Location location = LocateByKernel();
    return location;
}

Location Locate()
{
    if (!LocatedByKernel().path.isEmpty())
        return LocatedByKernel();
    QString fallback = QCoreApplication::applicationDirPath();
    // Without any answer, a name under a file that is no directory: every open there
    // fails, where an empty directory would put the program's files in the root.
    if (fallback.isEmpty())
        fallback = QStringLiteral("/dev/null/run-directory-unknown");
    return {fallback, fallback};
}

const Location& Located()
{
    // Every file of the program is then found in the same folder.
    static const Location location = Locate();
    return location;
}

} // namespace

QString ProgramDirectory()
{
    return Located().path;
}

QString ProgramDirectoryFromKernel()
{
    return LocatedByKernel().path;
}

QString ShownPath(const QString& path)
{
    const Location& location = Located();
    if (location.path == location.shown || !path.startsWith(location.path))
        return path;
    if (path.size() != location.path.size() && path.at(location.path.size()) != u'/')
        return path;
    return location.shown + path.mid(location.path.size());
}

} // namespace kv
