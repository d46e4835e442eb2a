/*
 * Runs the backup and restore commands of keyvora-store and maps each outcome to an Exit code.
 * Each command first checks its argument count. It then turns the directory argument into the
 * store path through StoreIn and checks the state of both files before calling kv::BackupStore or
 * kv::RestoreStore. Restore works in a fixed order: an existing store must be free and must open,
 * then the copy is verified and its warnings are printed, and only then is the store replaced.
 * Errors go to err and the single success line goes to out.
 */
#include "tools/BackupCommands.h"

#include "tools/Printable.h"

#include "store/Backup.h"
#include "store/StoreCheck.h"
#include "store/engine/StoreConnection.h"

#include <QDir>
#include <QFileInfo>

namespace kvtool {
namespace {

// The fixed store password that every store call here is given, converted from Latin-1.
QString Password()
{
    return QString::fromLatin1(kv::kStorePassword);
}

// The store path of a directory argument, or an empty text (with the message written)
// when the argument is not a directory.
QString StoreIn(const QString& directory, QTextStream& err)
{
    // An empty result tells the caller to return kUsage; the message is already written, so the
    // caller adds nothing.
    if (!QFileInfo(directory).isDir()) {
        err << "keyvora-store: " << directory << " is not a directory\n";
        return {};
    }
    // A relative directory such as "data" becomes the working directory's absolute "data/" joined
    // with kStoreFileName.
    return QDir(directory).absoluteFilePath(QString::fromLatin1(kv::kStoreFileName));
}

} // namespace

int Backup(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    // Any count other than two, for example a third argument, is a usage error with kUsage.
    if (arguments.size() != 2) {
        err << "usage: keyvora-store backup DIR FILE\n";
        return kUsage;
    }
    const QString store = StoreIn(arguments[0], err);
    if (store.isEmpty())
        return kUsage;
    const QString copy = QFileInfo(arguments[1]).absoluteFilePath();
    // exists() follows links and is false for a dangling link, so the isSymLink test also counts
    // such a link as in the way.
    if (QFileInfo::exists(copy) || QFileInfo(copy).isSymLink()) {
        err << "keyvora-store: " << copy << " already exists; it was left untouched\n";
        return kFileState;
    }
    // Backup never creates a store; a missing one is kFileState, not a failure of the copy.
    if (!QFileInfo::exists(store)) {
        err << "keyvora-store: " << store << " does not exist\n";
        return kFileState;
    }
    QString reason;
    if (!kv::BackupStore(store, copy, Password(), &reason)) {
        err << "keyvora-store: no copy made: " << reason << "\n";
        // A reason ending in "already exists" is treated as a file in the way (kFileState); any
        // other reason is kFailed.
        return reason.endsWith(QLatin1String("already exists")) ? kFileState : kFailed;
    }
    out << "copied " << store << " to " << copy << "\n";
    return kOk;
}

int Restore(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    if (arguments.size() != 2) {
        err << "usage: keyvora-store restore FILE DIR\n";
        return kUsage;
    }
    const QString copy = QFileInfo(arguments[0]).absoluteFilePath();
    const QString store = StoreIn(arguments[1], err);
    if (store.isEmpty())
        return kUsage;
    if (!QFileInfo(copy).isFile()) {
        err << "keyvora-store: " << copy << " does not exist or is not a file\n";
        return kFileState;
    }
    // canonicalFilePath is empty for a file that does not exist; the copy exists here, so an
    // absent store can never compare equal.
    if (QFileInfo(copy).canonicalFilePath() == QFileInfo(store).canonicalFilePath()) {
        err << "keyvora-store: " << copy << " is the store itself\n";
        return kFileState;
    }
    QString reason;
    // With no store yet, the busy and open checks are skipped.
    if (QFileInfo::exists(store)) {
        const kv::StoreReport live = kv::CheckStore(store, Password());
        // A busy store is reported before a store that cannot be opened.
        if (live.busy) {
            err << "keyvora-store: " << kv::StoreBusyReason(store) << ".\n";
            return kFileState;
        }
        if (!live.opened) {
            err << "keyvora-store: the store " << store
                << " cannot be opened; it was left untouched. Move it away to restore into its "
                   "place.\n";
            return kFileState;
        }
    }
    QStringList warnings;
    // Verifying comes after the live-store checks and before any change, so a copy that fails
    // leaves the store as it was.
    if (!kv::VerifyStoreCopy(copy, Password(), &reason, &warnings)) {
        err << "keyvora-store: " << copy << " cannot be restored: " << reason
            << "\nThe store was left untouched.\n";
        return kFileState;
    }
    // Old damage a backup of the program's own may hold: taken back, and named.
    for (const QString& warning : warnings)
        err << "keyvora-store: warning: the copy holds old damage: " << Printable(warning) << "\n";
    // Both files passed every check by now, so a failure here is kFailed rather than kFileState.
    if (!kv::RestoreStore(copy, store, Password(), &reason)) {
        err << "keyvora-store: not restored: " << reason << "\n";
        return kFailed;
    }
    out << "restored " << store << " from " << copy << "\n";
    return kOk;
}

} // namespace kvtool
