// keyvora-store: provisions an empty store, or checks an existing one.
//
//   keyvora-store init [DIR]    creates DIR/management.mdb (refuses an existing file)
//   keyvora-store check [DIR|FILE]  integrity check, login users and their record counts
//                                    (FILE: a copy made by backup)
//   keyvora-store backup DIR FILE   consistent copy of the store, also while it is in use
//   keyvora-store restore FILE DIR  puts a checked copy in place of the store
//   keyvora-store export DIR USER FILE   a login user's records as CSV
//   keyvora-store import DIR USER FILE   adds the records of a CSV file to a user's list
//   keyvora-store report DIR USER        shared and weak passwords, empty remarks
//
// DIR defaults to the current directory. Exit codes: 0 success, 1 usage, 2 the file
// exists (init) or is missing or cannot be opened (check), 3 creation failed (init) or
// the store is damaged or holds what the program never makes (check). Every name is
// printed with its control characters escaped.

#include "tools/BackupCommands.h"
#include "tools/Printable.h"
#include "tools/RecordCommands.h"

#include "store/Provision.h"
#include "store/StoreConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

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
           "       keyvora-store report DIR USER [--password-stdin]\n";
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

int Check(const QString& path, const QString& shown, QTextStream& out, QTextStream& err)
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
    for (const QString& problem : report.problems)
        out << "  problem: " << Printable(problem) << "\n";
    out << report.users.size() << " login user(s)\n";
    for (const kv::StoreReport::User& user : report.users) {
        out << "  " << Printable(user.name) << ": ";
        if (user.records < 0)
            out << "no record table\n";
        else
            out << user.records << " record(s)\n";
    }
    return report.intact ? kOk : kFailed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList arguments = application.arguments().mid(1);
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("backup"))
        return kvtool::Backup(arguments.mid(1), out, err);
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("restore"))
        return kvtool::Restore(arguments.mid(1), out, err);
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("export"))
        return kvtool::Export(arguments.mid(1), out, err);
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("import"))
        return kvtool::Import(arguments.mid(1), out, err);
    if (!arguments.isEmpty() && arguments[0] == QLatin1String("report"))
        return kvtool::Report(arguments.mid(1), out, err);
    if (arguments.isEmpty() || arguments.size() > 2)
        return Usage(err);
    // DIR is taken as the bytes given: a folder name that is not valid text (a GBK name,
    // say) does not survive decoding. The folder is opened by those bytes and named
    // through the descriptor; messages show its decoded name.
    const QByteArray directory = arguments.size() == 2 ? QByteArray(argv[2]) : QByteArray(".");
    const QString shownDirectory = QFile::decodeName(directory);
    // check also takes a copy made by backup.
    if (arguments[0] == QLatin1String("check") && QFileInfo(shownDirectory).isFile()) {
        const QString copy = QFileInfo(shownDirectory).absoluteFilePath();
        return Check(copy, copy, out, err);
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
