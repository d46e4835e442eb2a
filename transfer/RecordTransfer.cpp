#include "transfer/RecordTransfer.h"

#include "transfer/AccountJoin.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvtransfer {
namespace {

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A temporary name of an export: "FILE.kvtmp-" and six letters or digits, as mkostemp
// makes them.
constexpr char kTemporaryMark[] = ".kvtmp-";

bool IsTemporaryOf(const QByteArray& entry, const QByteArray& fileName)
{
    const QByteArray prefix = fileName + kTemporaryMark;
    if (entry.size() != prefix.size() + 6 || !entry.startsWith(prefix))
        return false;
    return std::all_of(entry.end() - 6, entry.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// Removes what earlier exports to the same file left under a temporary name (a kill while
// the file system had no unnamed files, or while an older version wrote): every record in
// plain text. Only regular files of this user that no running export holds locked.
void RemoveLeftovers(const QByteArray& folder, const QByteArray& fileName)
{
    DIR* listing = ::opendir(folder.constData());
    if (!listing)
        return;
    const int dir = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (!IsTemporaryOf(name, fileName))
            continue;
        const int fd =
            ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status;
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dir, name.constData(), 0);
        ::close(fd);
    }
    ::closedir(listing);
}

int WriteAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        written += n;
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Gives the unnamed file (O_TMPFILE) held by fd the name `target`; fails with EEXIST when
// the name is taken. Through /proc, which any user may; without /proc, by the descriptor
// itself, which needs a privilege.
int LinkUnnamed(int fd, const QByteArray& target)
{
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno != ENOENT)
        return errno;
    return ::linkat(fd, "", AT_FDCWD, target.constData(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// A free temporary name beside the target.
QByteArray TemporaryName(const QByteArray& target)
{
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = target + kTemporaryMark;
    for (int i = 0; i < 6; ++i)
        name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
    return name;
}

// Writes the bytes to a file of mode 0600 that has no name while it is written (O_TMPFILE),
// flushes it to disk, then gives it the target's name: a kill at any moment leaves either
// no file or the whole one. A new file is linked straight to the target, which fails when
// the name exists, so nothing is ever replaced unasked, even in a race. Replacing, it is
// linked under a temporary name and renamed over the target; it is locked meanwhile, so
// that another export's clean-up passes it by.
//
// A file system without unnamed files (FAT, some network file systems) gets the file under
// a temporary name from the start, locked while written, then renamed into place (without
// replacing, unless asked); on any failure it is removed. A kill while it is written leaves
// that partial file, which the next export to the same file removes.
ExportResult WriteExport(const QString& path, const QByteArray& bytes, bool replace)
{
    ExportResult result;
    const QByteArray target = QFile::encodeName(path);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? "/" : target.left(slash);
    RemoveLeftovers(folder, target.mid(slash + 1));

    int error = 0;
    QByteArray named; // the temporary name the file has, when it has one
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool unnamed = fd >= 0;
    if (!unnamed && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        named = target + kTemporaryMark + "XXXXXX";
        fd = ::mkostemp(named.data(), O_CLOEXEC);
        if (fd < 0)
            named.clear();
    }
    if (fd < 0) {
        result.kind = ExportResult::Kind::FileFailed;
        result.reason = ErrnoText(errno);
        return result;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fchmod(fd, 0600) != 0)
        error = errno;
    if (!error)
        error = WriteAll(fd, bytes);
    if (!error && unnamed) {
        error = LinkUnnamed(fd, target);
        if (error == EEXIST && replace) {
            for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
                named = TemporaryName(target);
                error = LinkUnnamed(fd, named);
            }
            if (error)
                named.clear(); // no name was given
            else if (::rename(named.constData(), target.constData()) == 0)
                named.clear(); // the name is the target's now
            else
                error = errno;
        }
    } else if (!error) {
        bool moved = false;
        if (replace) {
            moved = ::rename(named.constData(), target.constData()) == 0;
            error = moved ? 0 : errno;
        } else if (::renameat2(AT_FDCWD, named.constData(), AT_FDCWD, target.constData(),
                               RENAME_NOREPLACE) == 0) {
            moved = true;
        } else if (errno != EINVAL) {
            error = errno;
        } else if (::link(named.constData(), target.constData()) != 0) {
            // Where renaming without replacing is not offered, link() refuses an existing
            // name just as well; the temporary name is removed below.
            error = errno;
        }
        if (moved)
            named.clear();
    }
    if (!named.isEmpty())
        ::unlink(named.constData());
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error) {
        // The new name on disk as well.
        const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    if (error == EEXIST) {
        result.kind = ExportResult::Kind::FileExists;
    } else if (error) {
        result.kind = ExportResult::Kind::FileFailed;
        result.reason = ErrnoText(error);
    }
    return result;
}

ImportFile::Kind KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return ImportFile::Kind::Directory;
    if (S_ISFIFO(mode))
        return ImportFile::Kind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return ImportFile::Kind::Device;
    if (S_ISSOCK(mode))
        return ImportFile::Kind::Socket;
    return ImportFile::Kind::Read;
}

} // namespace

ImportFile ReadImportFile(const QString& path)
{
    ImportFile file;
    const auto failed = [&file](int error) {
        file.kind = error == ENOENT ? ImportFile::Kind::Missing : ImportFile::Kind::Unreadable;
        file.reason = ErrnoText(error);
        return file;
    };
    // What the name is, before anything is opened: opening a FIFO or a device may wait
    // or have effects of its own.
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::stat(name.constData(), &status) != 0)
        return failed(errno);
    if (!S_ISREG(status.st_mode)) {
        file.kind = KindOf(status.st_mode);
        if (file.kind == ImportFile::Kind::Read)
            file.kind = ImportFile::Kind::Device;
        return file;
    }
    if (status.st_size > kvcsv::kMaxImportBytes) {
        file.kind = ImportFile::Kind::TooLarge;
        return file;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed(errno);
    // The name may have been replaced since: what was opened is judged again.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = errno;
        ::close(fd);
        if (!S_ISREG(status.st_mode)) {
            file.kind = KindOf(status.st_mode);
            return file;
        }
        return failed(error);
    }
    // Read up to one byte past the limit, so that a file that grew meanwhile is refused.
    file.bytes.resize(qsizetype(qMin<qint64>(status.st_size, kvcsv::kMaxImportBytes) + 1));
    qsizetype got = 0;
    int error = 0;
    while (true) {
        if (got == file.bytes.size()) {
            if (got > kvcsv::kMaxImportBytes)
                break;
            file.bytes.resize(qsizetype(qMin<qint64>(qint64(got) * 2, kvcsv::kMaxImportBytes + 1)));
        }
        const ssize_t n = ::read(fd, file.bytes.data() + got, size_t(file.bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    file.bytes.truncate(got);
    if (error) {
        file.bytes.fill('\0');
        file.bytes.clear();
        return failed(error);
    }
    if (got > kvcsv::kMaxImportBytes) {
        file.bytes.fill('\0');
        file.bytes.clear();
        file.kind = ImportFile::Kind::TooLarge;
    }
    return file;
}

kv::StoreOutcome<ImportSummary> AddAccounts(kv::UserRecords& records, const kvcsv::Accounts& read,
                                            bool preview)
{
    ImportSummary summary;
    QList<kv::Record> texts;
    QList<kv::RecordExtras> extras;
    QList<int> lines;
    QMap<int, QList<int>> unkept; // column -> lines
    QList<int> spaced;
    texts.reserve(read.accounts.size());
    extras.reserve(read.accounts.size());
    lines.reserve(read.accounts.size());
    for (const kvcsv::Account& account : read.accounts) {
        switch (account.skip) {
        case kvcsv::Skip::NotALogin:
            summary.notALogin << account.line;
            continue;
        case kvcsv::Skip::NoPassword:
            summary.noPassword << account.line;
            continue;
        case kvcsv::Skip::NoName:
            summary.noName << account.line;
            continue;
        case kvcsv::Skip::None:
            break;
        }
        for (const int column : account.unkept)
            unkept[column] << account.line;
        const QString& password = account.record.password;
        if (!password.isEmpty() && (password.front().isSpace() || password.back().isSpace()))
            spaced << account.line;
        texts.append(account.record);
        extras.append(account.extras);
        lines.append(account.line);
    }
    // One account, one record: rows that are accounts held already join those records.
    const kv::StoreOutcome<kv::UserRecords::Listed> listed = records.ListWithExtras();
    if (!listed.ok())
        return listed.status;
    const AccountJoins joins =
        JoinAccounts(*listed, texts, extras, lines, QDateTime::currentSecsSinceEpoch());
    summary.joined = joins.lines;
    std::sort(summary.joined.begin(), summary.joined.end());
    const kv::StoreOutcome<kv::AddedRecords> done =
        records.AddMissing(texts, preview, extras, joins.joined, true);
    if (!done.ok())
        return done.status;
    summary.added = done->added;
    summary.duplicates = joins.held;
    for (const int i : done->duplicates)
        summary.duplicates << lines[i];
    std::sort(summary.duplicates.begin(), summary.duplicates.end());
    // Only what the added rows hold counts as not kept: a row already held adds nothing.
    QSet<int> held(summary.duplicates.cbegin(), summary.duplicates.cend());
    held.unite(QSet<int>(summary.joined.cbegin(), summary.joined.cend()));
    const auto added = [&held](QList<int> from) {
        from.removeIf([&held](int line) { return held.contains(line); });
        return from;
    };
    for (auto it = unkept.cbegin(); it != unkept.cend(); ++it)
        if (const QList<int> lines = added(it.value()); !lines.isEmpty())
            summary.unkept.append({read.names.value(it.key()), lines});
    summary.spacedPasswords = added(spaced);
    return summary;
}

ExportResult ExportRecords(kv::UserRecords& records, const QString& path, bool replace,
                           kvcsv::ExportLayout layout)
{
    ExportResult result;
    if (!replace && (QFileInfo::exists(path) || QFileInfo(path).isSymLink())) {
        result.kind = ExportResult::Kind::FileExists;
        return result;
    }
    const kv::StoreOutcome<kv::UserRecords::Listed> listed = records.ListWithExtras();
    if (!listed.ok()) {
        result.kind = ExportResult::Kind::StoreFailed;
        result.status = listed.status;
        return result;
    }
    QByteArray csv = kvcsv::ExportHeader(layout);
    for (const kv::Record& record : listed->records)
        csv += kvcsv::ExportRow(layout, record, listed->extras.value(record.id));
    result = WriteExport(path, csv, replace);
    csv.fill('\0'); // the passwords do not linger in freed memory
    result.records = int(listed->records.size());
    return result;
}

} // namespace kvtransfer
