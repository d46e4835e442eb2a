// keyvora-store: provisions an empty store, or checks an existing one.
//
//   keyvora-store init [DIR]    creates DIR/management.mdb (refuses an existing file)
//   keyvora-store check [DIR|FILE]  integrity check, login users and their record counts
//                                    (FILE: a copy made by backup)
//   keyvora-store backup DIR FILE   consistent copy of the store, also while it is in use
//   keyvora-store restore FILE DIR  puts a checked copy in place of the store
//
// DIR defaults to the current directory. Exit codes: 0 success, 1 usage, 2 the file
// exists (init) or is missing or cannot be opened (check), 3 creation failed (init) or
// the store is damaged (check). backup and restore: tools/BackupCommands.h.

#include "tools/BackupCommands.h"

#include "store/Provision.h"
#include "store/StoreConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

namespace {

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
           "       keyvora-store restore FILE DIR\n";
    return kUsage;
}

int Init(const QString& path, QTextStream& out, QTextStream& err)
{
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        err << "keyvora-store: " << path << " already exists; it was left untouched\n";
        return kFileState;
    }
    QString reason;
    if (!kv::CreateEmptyStore(path, QString::fromLatin1(kv::kStorePassword), &reason)) {
        err << "keyvora-store: cannot create " << path << ": " << reason << "\n";
        return reason.contains(QLatin1String("exists")) ? kFileState : kFailed;
    }
    out << "created empty store " << path << "\n";
    return kOk;
}

int Check(const QString& path, QTextStream& out, QTextStream& err)
{
    if (!QFileInfo::exists(path)) {
        err << "keyvora-store: " << path << " does not exist\n";
        return kFileState;
    }
    const kv::StoreReport report = kv::CheckStore(path, QString::fromLatin1(kv::kStorePassword));
    if (!report.opened) {
        err << "keyvora-store: cannot open " << path << ": " << report.problems.join("; ") << "\n";
        return kFileState;
    }
    out << "store " << path << ": " << (report.intact ? "intact" : "DAMAGED") << "\n";
    for (const QString& problem : report.problems)
        out << "  problem: " << problem << "\n";
    out << report.users.size() << " login user(s)\n";
    for (const kv::StoreReport::User& user : report.users) {
        out << "  " << user.name << ": ";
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
    if (arguments.isEmpty() || arguments.size() > 2)
        return Usage(err);
    const QString directory = arguments.size() == 2 ? arguments[1] : QStringLiteral(".");
    // check also takes a copy made by backup.
    if (arguments[0] == QLatin1String("check") && QFileInfo(directory).isFile())
        return Check(QFileInfo(directory).absoluteFilePath(), out, err);
    if (!QFileInfo(directory).isDir()) {
        err << "keyvora-store: " << directory << " is not a directory\n";
        return kUsage;
    }
    const QString path = QDir(directory).absoluteFilePath(QString::fromLatin1(kv::kStoreFileName));
    if (arguments[0] == QLatin1String("init"))
        return Init(path, out, err);
    if (arguments[0] == QLatin1String("check"))
        return Check(path, out, err);
    return Usage(err);
}
