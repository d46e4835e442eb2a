#include "tools/RecordCommands.h"

#include "tools/BackupCommands.h"
#include "tools/CsvAccounts.h"
#include "tools/PasswordInput.h"
#include "tools/Printable.h"

#include "store/LoginUsers.h"
#include "store/PasswordHealth.h"
#include "store/StoreConnection.h"
#include "store/UserRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace kvtool {
namespace {

struct Arguments
{
    QString directory;
    QString user;
    QString file;
    bool passwordFromStdin = false;
    bool dryRun = false;
};

// DIR USER FILE (DIR USER for a report) with the options anywhere; "--" ends the
// options, so a user may be named like one.
std::optional<Arguments> Parse(const QStringList& arguments, bool importing, bool withFile = true)
{
    Arguments parsed;
    QStringList positional;
    bool options = true;
    for (const QString& argument : arguments) {
        if (options && argument == QLatin1String("--"))
            options = false;
        else if (options && argument == QLatin1String("--password-stdin"))
            parsed.passwordFromStdin = true;
        else if (options && importing && argument == QLatin1String("--dry-run"))
            parsed.dryRun = true;
        else if (options && argument.startsWith(QLatin1String("--")))
            return std::nullopt;
        else
            positional << argument;
    }
    if (positional.size() != (withFile ? 3 : 2))
        return std::nullopt;
    parsed.directory = positional[0];
    parsed.user = positional[1];
    if (withFile)
        parsed.file = positional[2];
    return parsed;
}

QString VerdictText(kv::LoginVerdict verdict, const QString& user)
{
    switch (verdict) {
    case kv::LoginVerdict::NotCreated:
        return QStringLiteral("there is no login user named %1").arg(Printable(user));
    case kv::LoginVerdict::NoName:
        return QStringLiteral("a login user name is needed");
    case kv::LoginVerdict::WrongPassword:
        return QStringLiteral("wrong password for login user %1").arg(Printable(user));
    case kv::LoginVerdict::NoPassword:
        return QStringLiteral("a password is needed");
    case kv::LoginVerdict::Accepted:
        break;
    }
    return {};
}

// Opens the store in the directory, asks for the user's password and judges it as the
// login window does. On success the identity; otherwise the exit code, the reason
// written to err.
struct Login
{
    std::optional<kv::LoginIdentity> identity;
    int exitCode = kOk;
};

Login LogIn(kv::StoreConnection& connection, const Arguments& arguments, QTextStream& err)
{
    if (!QFileInfo(arguments.directory).isDir()) {
        err << "keyvora-store: " << Printable(arguments.directory) << " is not a directory\n";
        return {std::nullopt, kUsage};
    }
    const QString store = kv::StorePath(QDir(arguments.directory).absolutePath());
    if (!QFileInfo::exists(store)) {
        err << "keyvora-store: " << Printable(store) << " does not exist\n";
        return {std::nullopt, kFileState};
    }
    if (!connection.Open(store, QString::fromLatin1(kv::kStorePassword))) {
        err << "keyvora-store: cannot open " << Printable(store) << ": "
            << Printable(connection.LastStatus().reason) << "\n";
        return {std::nullopt, kFileState};
    }
    QString password;
    QString error;
    err.flush();
    if (!ReadPassword(arguments.passwordFromStdin, arguments.user, &password, &error)) {
        err << "keyvora-store: " << error << "\n";
        return {std::nullopt, kUsage};
    }
    const kv::StoreOutcome<kv::LoginAttempt> attempt =
        kv::LoginUsers(connection).JudgeLogin(arguments.user, password);
    if (!attempt.ok()) {
        err << "keyvora-store: cannot read the login users: " << Printable(attempt.status.reason)
            << "\n";
        return {std::nullopt, kFailed};
    }
    if (attempt->verdict != kv::LoginVerdict::Accepted) {
        err << "keyvora-store: " << VerdictText(attempt->verdict, arguments.user) << "\n";
        return {std::nullopt, kRefused};
    }
    return {attempt->identity, kOk};
}

// Writes the bytes to a file that must not exist yet, readable by its owner only. A file
// that could not be written whole is removed again.
bool WriteNewFile(const QString& path, const QByteArray& bytes, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd =
        open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool whole = written == bytes.size() && fsync(fd) == 0;
    const int savedErrno = errno;
    const bool closed = close(fd) == 0;
    if (whole && closed)
        return true;
    *error = QString::fromLocal8Bit(std::strerror(whole ? errno : savedErrno));
    unlink(name.constData());
    return false;
}

// "3, 7, 12" for the first few lines, then how many more.
QString LineList(const QList<int>& lines)
{
    constexpr int kShown = 10;
    QStringList shown;
    for (qsizetype i = 0; i < lines.size() && i < kShown; ++i)
        shown << QString::number(lines[i]);
    QString text = shown.join(QStringLiteral(", "));
    if (lines.size() > kShown)
        text += QStringLiteral(" and %1 more").arg(lines.size() - kShown);
    return text;
}

} // namespace

int Export(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const std::optional<Arguments> parsed = Parse(arguments, false);
    if (!parsed) {
        err << "usage: keyvora-store export DIR USER FILE [--password-stdin]\n";
        return kUsage;
    }
    const QString file = QFileInfo(parsed->file).absoluteFilePath();
    if (QFileInfo::exists(file) || QFileInfo(file).isSymLink()) {
        err << "keyvora-store: " << Printable(file) << " already exists; it was left untouched\n";
        return kFileState;
    }
    kv::StoreConnection connection;
    const Login login = LogIn(connection, *parsed, err);
    if (!login.identity)
        return login.exitCode;
    kv::UserRecords records(connection, *login.identity);
    const kv::StoreOutcome<QList<kv::Record>> listed = records.List();
    if (!listed.ok()) {
        err << "keyvora-store: cannot read the records: " << Printable(listed.status.reason)
            << "\nNo file was written.\n";
        return kFailed;
    }
    QByteArray csv = kvcsv::ExportHeader();
    for (const kv::Record& record : *listed)
        csv += kvcsv::ExportRow(login.identity->name, record.user, record.password, record.remark);
    QString error;
    if (!WriteNewFile(file, csv, &error)) {
        err << "keyvora-store: cannot write " << Printable(file) << ": " << error << "\n";
        return error == QString::fromLocal8Bit(std::strerror(EEXIST)) ? kFileState : kFailed;
    }
    out << "exported " << listed->size() << " record(s) of " << Printable(parsed->user) << " to "
        << Printable(file) << "\n";
    return kOk;
}

int Import(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const std::optional<Arguments> parsed = Parse(arguments, true);
    if (!parsed) {
        err << "usage: keyvora-store import DIR USER FILE [--dry-run] [--password-stdin]\n";
        return kUsage;
    }
    const QString file = QFileInfo(parsed->file).absoluteFilePath();
    QFile input(file);
    if (!QFileInfo(file).isFile() || !input.open(QIODevice::ReadOnly)) {
        err << "keyvora-store: cannot read " << Printable(file) << ": "
            << (QFileInfo(file).isFile() ? input.errorString() : QStringLiteral("no such file"))
            << "\n";
        return kFileState;
    }
    const kvcsv::Accounts read = kvcsv::ReadAccounts(input.readAll());
    input.close();
    if (!read.ok()) {
        err << "keyvora-store: " << Printable(file) << " line " << read.errorLine << ": "
            << Printable(read.error) << "\nNothing was added.\n";
        return kFailed;
    }

    kv::StoreConnection connection;
    const Login login = LogIn(connection, *parsed, err);
    if (!login.identity)
        return login.exitCode;

    // The program keeps no record without an account user name and a password: such
    // rows are left out and counted.
    QList<kv::RecordTexts> texts;
    QList<int> lines;
    QList<int> incomplete;
    texts.reserve(read.accounts.size());
    for (const kvcsv::Account& account : read.accounts) {
        if (!account.Complete()) {
            incomplete << account.line;
            continue;
        }
        texts.append({account.userName, account.password, account.remark});
        lines.append(account.line);
    }
    kv::UserRecords records(connection, *login.identity);
    const kv::StoreOutcome<kv::AddedRecords> done = records.AddMissing(texts, parsed->dryRun);
    if (!done.ok()) {
        err << "keyvora-store: " << (parsed->dryRun ? "cannot preview the import: " : "")
            << Printable(done.status.reason) << "\nNothing was added.\n";
        return kFailed;
    }
    const QString user = Printable(parsed->user);
    if (parsed->dryRun) {
        out << "dry run: would add " << done->added.size() << " record(s) to " << user
            << " (passwords not shown):\n";
        for (const kv::Record& record : done->added)
            out << "  " << record.id << "  " << Printable(record.user) << "  "
                << Printable(record.remark) << "\n";
    } else if (done->added.isEmpty()) {
        out << "added no record to " << user << "\n";
    } else {
        out << "added " << done->added.size() << " record(s) to " << user << ", IDs "
            << done->added.first().id << " to " << done->added.last().id << "\n";
    }
    if (!done->duplicates.isEmpty()) {
        QList<int> duplicateLines;
        for (const int i : done->duplicates)
            duplicateLines << lines[i];
        out << "skipped " << duplicateLines.size() << " row(s) already held (lines "
            << LineList(duplicateLines) << ")\n";
    }
    if (!incomplete.isEmpty())
        out << "skipped " << incomplete.size()
            << " row(s) without an account user name or password (lines " << LineList(incomplete)
            << ")\n";
    if (parsed->dryRun)
        out << "nothing was changed\n";
    return kOk;
}

int Report(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const std::optional<Arguments> parsed = Parse(arguments, false, false);
    if (!parsed) {
        err << "usage: keyvora-store report DIR USER [--password-stdin]\n";
        return kUsage;
    }
    kv::StoreConnection connection;
    const Login login = LogIn(connection, *parsed, err);
    if (!login.identity)
        return login.exitCode;
    kv::UserRecords records(connection, *login.identity);
    const kv::StoreOutcome<QList<kv::Record>> listed = records.List();
    if (!listed.ok()) {
        err << "keyvora-store: cannot read the records: " << Printable(listed.status.reason)
            << "\n";
        return kFailed;
    }
    out << "health check of " << listed->size() << " record(s) of " << Printable(parsed->user)
        << " (passwords not shown):\n";
    for (const kv::HealthLine& line : kv::HealthOutline(kv::CheckHealth(*listed)))
        out << QString(2 + 2 * line.depth, u' ') << Printable(line.text) << "\n";
    return kOk;
}

} // namespace kvtool
