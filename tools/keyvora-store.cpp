// keyvora-store: provisions an empty store, or checks an existing one.
//
//   keyvora-store init [DIR]    creates DIR/management.mdb (refuses an existing file)
//   keyvora-store check [DIR|FILE]  integrity check, login users and their record counts
//                                    (FILE: a copy made by backup)
//   keyvora-store backup DIR FILE   consistent copy of the store, also while it is in use
//   keyvora-store restore FILE DIR  puts a checked copy in place of the store
//   keyvora-store export DIR USER FILE   a login user's records as CSV
//   keyvora-store import DIR USER FILE   adds the records of a CSV file to a user's list
//   keyvora-store seal DIR USER     seals a login user's records with its login password
//   keyvora-store unseal DIR USER   gives a sealed user's records back plain
//   keyvora-store check DIR --password-stdin USER   also proves every record of USER opens
//   keyvora-store report DIR USER        shared and weak passwords, empty remarks
//   keyvora-store code DIR USER ID       the current one-time code of a record
//   keyvora-store merge DIR OTHER USER   a login user's records merged from another copy
//
// DIR defaults to the current directory. Exit codes: 0 success, 1 usage, 2 the file
// exists (init) or is missing or cannot be opened (check), 3 creation failed (init) or
// the store is damaged or holds what the program never makes (check). Every name is
// printed with its control characters escaped.

#include "tools/BackupCommands.h"
#include "tools/MergeCommand.h"
#include "tools/Printable.h"
#include "tools/RecordCommands.h"

#include "store/StoreCheck.h"
#include "store/engine/Provision.h"
#include "store/engine/StoreConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <new>

#include <fcntl.h>

namespace {

using kvtool::Printable;

enum Exit
{
    kOk = 0,
    kUsage = 1,
    kFileState = 2,
    kFailed = 3,
};

int Usage(QTextStream& err)
{
    err << "usage: keyvora-store init [DIR]\n"
           "       keyvora-store check [DIR|FILE]\n"
           "       keyvora-store backup DIR FILE\n"
           "       keyvora-store restore FILE DIR\n"
           "       keyvora-store export DIR USER FILE [--password-stdin]\n"
           "       keyvora-store import DIR USER FILE [--dry-run] [--password-stdin]\n"
           "       keyvora-store seal DIR USER [--password-stdin] [--lowest-cost]\n"
           "       keyvora-store unseal DIR USER [--password-stdin]\n"
           "       keyvora-store check DIR --password-stdin USER\n"
           "       keyvora-store report DIR USER [--password-stdin]\n"
           "       keyvora-store code DIR USER ID [--password-stdin]\n"
           "       keyvora-store merge DIR OTHER USER [--password-stdin]\n";
    return kUsage;
}

int Init(const QString& path, const QString& shown, QTextStream& out, QTextStream& err)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        err << "keyvora-store: " << Printable(shown) << " already exists; it was left untouched\n";
        return kFileState;
    }
    QString reason;
    if (!kv::CreateEmptyStore(path, QString::fromLatin1(kv::kStorePassword), &reason)) {
        err << "keyvora-store: cannot create " << Printable(shown) << ": " << reason << "\n";
        return reason.contains(QLatin1String("exists")) ? kFileState : kFailed;
    }
    out << "created empty store " << Printable(shown) << "\n";
    return kOk;
}

int Check(const QString& path, const QString& shown, QTextStream& out, QTextStream& err,
          const QString& directory = {}, const QString& opensUser = {})
{
    if (!QFileInfo::exists(path)) {
        err << "keyvora-store: " << Printable(shown) << " does not exist\n";
        return kFileState;
    }
    const kv::StoreReport report = kv::CheckStore(path, QString::fromLatin1(kv::kStorePassword));
    if (!report.opened) {
        err << "keyvora-store: cannot open " << Printable(shown) << ": "
            << Printable(report.problems.join("; ")) << "\n";
        return kFileState;
    }
    out << "store " << Printable(shown) << ": " << (report.intact ? "intact" : "DAMAGED") << "\n";
    for (const kv::StoreFinding& finding : report.findings)
        out << "  problem (" << kv::ClassName(finding.kind) << "): " << Printable(finding.text)
            << "\n";
    out << report.users.size() << " login user(s)\n";
    for (const kv::StoreReport::User& user : report.users) {
        out << "  " << Printable(user.name) << ": ";
        if (user.records < 0)
            out << "no record table\n";
        else
            out << user.records << " record(s)" << (user.sealed ? ", sealed" : "") << "\n";
    }
    if (!report.intact)
        return kFailed;
    if (!opensUser.isNull()) {
        out.flush();
        return kvtool::CheckOpens(directory, opensUser, out, err);
    }
    return kOk;
}

// A path given as bytes that do not survive decoding (a folder named in GBK, say), as a
// name that reaches the same place: its folder opened by those bytes and named through
// the descriptor, which stays open until the tool ends. A path whose bytes decode and
// encode back unchanged comes back as it was decoded.
QString ByteExactPath(const QByteArray& bytes)
{
    const QString decoded = QFile::decodeName(bytes);
    if (QFile::encodeName(decoded) == bytes)
        return decoded;
    const auto byDescriptor = [](const QByteArray& directory) {
        const int fd = open(directory.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return fd < 0 ? QString() : QStringLiteral("/proc/self/fd/%1").arg(fd);
    };
    if (const QString whole = byDescriptor(bytes); !whole.isEmpty())
        return whole;
    const qsizetype slash = bytes.lastIndexOf('/');
    const QByteArray name = bytes.mid(slash + 1);
    if (QFile::encodeName(QFile::decodeName(name)) == name) {
        const QString folder = byDescriptor(slash < 0    ? QByteArray(".")
                                            : slash == 0 ? QByteArray("/")
                                                         : bytes.left(slash));
        if (!folder.isEmpty())
            return folder + u'/' + QFile::decodeName(name);
    }
    return decoded;
}

// The arguments after the command, with every path argument taken by its bytes: DIR and
// FILE of backup and restore, DIR and FILE of export and import, DIR of seal, unseal,
// report and code (whose USER stays text).
QStringList CommandArguments(int argc, char** argv)
{
    QStringList arguments;
    const QByteArray command = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const bool records = command == "export" || command == "import" || command == "seal" ||
                         command == "unseal" || command == "report" || command == "code" ||
                         command == "merge";
    // USER is the second argument, merge's the third.
    const int userAt = command == "merge" ? 2 : 1;
    const bool copies = command == "backup" || command == "restore";
    int positional = 0;
    bool options = true;
    for (int i = 2; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        const bool option = records && options && argument.startsWith("--");
        if (option && argument == "--")
            options = false;
        const bool path = !option && (copies || (records && positional != userAt));
        if (!option)
            ++positional;
        arguments << (path ? ByteExactPath(argument) : QString::fromLocal8Bit(argument));
    }
    return arguments;
}

} // namespace

int Run(int argc, char** argv);

// Memory that runs out is said as such, instead of an abort.
int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("keyvora-store: out of memory; nothing more was done\n", stderr);
        return kFailed;
    }
}

int Run(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList arguments = application.arguments().mid(1);
    if (!arguments.isEmpty())
        arguments = QStringList{arguments.first()} + CommandArguments(argc, argv);
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("backup"))
        return kvtool::Backup(arguments.mid(1), out, err);
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("restore"))
        return kvtool::Restore(arguments.mid(1), out, err);
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("export"))
        return kvtool::Export(arguments.mid(1), out, err);
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("import"))
        return kvtool::Import(arguments.mid(1), out, err);
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("seal"))
        return kvtool::Seal(arguments.mid(1), true, out, err);
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("unseal"))
        return kvtool::Seal(arguments.mid(1), false, out, err);
    // check DIR --password-stdin USER: the store's check, then every record of USER opened.
    // DIR is taken by its bytes, as for every other command; messages show its decoded name.
    if (arguments.size() == 4 && arguments[0] == QLatin1String("check") &&
        arguments[2] == QLatin1String("--password-stdin")) {
        const QString directory = ByteExactPath(argv[2]);
        const QString shownDirectory = QFile::decodeName(argv[2]);
        if (!QFileInfo(directory).isDir()) {
            err << "keyvora-store: " << Printable(shownDirectory) << " is not a directory\n";
            return kUsage;
        }
        const QString path = kv::StorePath(QDir(directory).absolutePath());
        const QString shown = kv::StorePath(QDir(shownDirectory).absolutePath());
        if (!QFileInfo::exists(path)) {
            err << "keyvora-store: " << Printable(shown) << " does not exist\n";
            return kFileState;
        }
        return Check(path, shown, out, err, directory, arguments[3]);
    }
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("report"))
        return kvtool::Report(arguments.mid(1), out, err);
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("code"))
        return kvtool::Code(arguments.mid(1), out, err);
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("merge"))
        return kvtool::Merge(arguments.mid(1), out, err);
    if (arguments.isEmpty() || arguments.size() > 2)
        return Usage(err);
    // DIR is taken as the bytes given: a folder name that is not valid text (a GBK name,
    // say) does not survive decoding. The folder is opened by those bytes and named
    // through the descriptor; messages show its decoded name.
    const QByteArray directory = arguments.size() == 2 ? QByteArray(argv[2]) : QByteArray(".");
    const QString shownDirectory = QFile::decodeName(directory);
    // check also takes a copy made by backup.
    if (const QString exact = ByteExactPath(directory);
        arguments[0] == QLatin1String("check") && QFileInfo(exact).isFile()) {
        return Check(QFileInfo(exact).absoluteFilePath(),
                     QFileInfo(shownDirectory).absoluteFilePath(), out, err);
    }
    const int fd = open(directory.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        err << "keyvora-store: " << Printable(shownDirectory) << " is not a directory\n";
        return kUsage;
    }
    const QString storeName = QString::fromLatin1(kv::kStoreFileName);
    const QString shown = QDir(shownDirectory).absoluteFilePath(storeName);
    const QString byDescriptor = QStringLiteral("/proc/self/fd/%1/").arg(fd) + storeName;
    const QString path = QFileInfo::exists(QStringLiteral("/proc/self/fd/%1").arg(fd))
                             ? byDescriptor
                             : QDir(shownDirectory).absoluteFilePath(storeName);
    if (arguments[0] == QLatin1String("init"))
        return Init(path, shown, out, err);
    if (arguments[0] == QLatin1String("check"))
        return Check(path, shown, out, err);
    return Usage(err);
}
