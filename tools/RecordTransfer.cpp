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
    int error = written == bytes.size() ? 0 : (errno ? errno : EIO);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error) {
        const int placed = replace ? ::rename(temporary.constData(), target.constData())
                                   : ::link(temporary.constData(), target.constData());
        if (placed != 0)
            error = errno;
    }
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

} // namespace

kv::StoreOutcome<ImportSummary> AddAccounts(kv::UserRecords& records, const kvcsv::Accounts& read,
                                            bool preview)
{
    ImportSummary summary;
    QList<kv::RecordTexts> texts;
    QList<int> lines;
    texts.reserve(read.accounts.size());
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
        summary.totp += account.hadTotp ? 1 : 0;
        texts.append({account.userName, account.password, account.remark});
        lines.append(account.line);
    }
    const kv::StoreOutcome<kv::AddedRecords> done = records.AddMissing(texts, preview);
    if (!done.ok())
        return done.status;
    summary.added = done->added;
    for (const int i : done->duplicates)
        summary.duplicates << lines[i];
    return summary;
}

ExportResult ExportRecords(kv::UserRecords& records, const QString& path, bool replace)
{
    ExportResult result;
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
    result.records = int(listed->size());
    return result;
}

} // namespace kvtransfer
