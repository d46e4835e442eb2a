/*
 * Moves account records between a user's store and files on disk. ReadImportFile checks what a
 * path names before opening it and reads a regular file up to kvcsv::kMaxImportBytes. AddAccounts
 * sorts parsed CSV rows into skipped ones and ones handed to UserRecords::AddMissing, then maps
 * its duplicates back to file lines. ExportRecords lists the records, builds CSV text and hands it
 * to WriteInPlace, which writes a temporary file and then links it or renames it into place.
 */
#include "tools/RecordTransfer.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvtransfer {
namespace {

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes the bytes under a new temporary name in the file's folder (mode 0600), flushes
// them to disk, then links (a new file) or renames (replacing) them into place.
ExportResult WriteInPlace(const QString& path, const QByteArray& bytes, bool replace)
{
    ExportResult result;
    const QByteArray target = QFile::encodeName(path);
    // The temporary file sits beside the target, so the later link or rename stays within one
    // filesystem; mkostemp replaces the XXXXXX and creates the file exclusively.
    QByteArray temporary = target + ".kvtmp-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        result.kind = ExportResult::Kind::FileFailed;
        result.reason = ErrnoText(errno);
        return result;
    }
    ::fchmod(fd, 0600);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    // A short write reports the errno left by write, or EIO when none was set.
    int error = written == bytes.size() ? 0 : (errno ? errno : EIO);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error) {
        // link fails with EEXIST when the target exists, so without replace an existing file is
        // never overwritten; rename swaps the target in one step.
        const int placed = replace ? ::rename(temporary.constData(), target.constData())
                                   : ::link(temporary.constData(), target.constData());
        if (placed != 0)
            error = errno;
    }
    // The temporary name is removed unless a rename consumed it; after a successful link the
    // target keeps the data under its own name.
    if (!(replace && !error))
        ::unlink(temporary.constData());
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
    // Anything that is not a regular file is reported by its kind and never opened; a type KindOf
    // does not recognise still comes back as Device, never as Read.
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
    // O_NONBLOCK keeps open from waiting if the name became a FIFO after stat.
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
            // A file that grew fills the buffer, which doubles, capped at one byte past the limit,
            // so the loop ends once more than the limit has been read.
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
        // The bytes read are zeroed before the buffer is released.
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
    QList<kv::RecordTexts> texts;
    QList<int> lines;
    texts.reserve(read.accounts.size());
    lines.reserve(read.accounts.size());
    // Skipped rows are recorded by their line; kept rows go into texts and lines in step, so an
    // index into one is an index into the other.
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
        summary.totp += account.hadTotp ? 1 : 0;
        texts.append({account.userName, account.password, account.remark});
        lines.append(account.line);
    }
    const kv::StoreOutcome<kv::AddedRecords> done = records.AddMissing(texts, preview);
    if (!done.ok())
        return done.status;
    summary.added = done->added;
    // AddMissing gives duplicates as indices into texts, which lines turns back into file lines.
    for (const int i : done->duplicates)
        summary.duplicates << lines[i];
    return summary;
}

ExportResult ExportRecords(kv::UserRecords& records, const QString& path, bool replace)
{
    ExportResult result;
    // exists follows symlinks, so isSymLink also catches a link whose target is missing.
    if (!replace && (QFileInfo::exists(path) || QFileInfo(path).isSymLink())) {
        result.kind = ExportResult::Kind::FileExists;
        return result;
    }
    const kv::StoreOutcome<QList<kv::Record>> listed = records.List();
    if (!listed.ok()) {
        result.kind = ExportResult::Kind::StoreFailed;
        result.status = listed.status;
        return result;
    }
    QByteArray csv = kvcsv::ExportHeader();
    for (const kv::Record& record : *listed)
        csv += kvcsv::ExportRow(records.User().name, record.user, record.password, record.remark);
    result = WriteInPlace(path, csv, replace);
    csv.fill('\0'); // the passwords do not linger in freed memory
    // The count is set even when the write failed.
    result.records = int(listed->size());
    return result;
}

} // namespace kvtransfer
