#pragma once

// keyvora-store backup DIR FILE and keyvora-store restore FILE DIR.

#include <QStringList>
#include <QTextStream>

namespace kvtool {

// Exit codes shared by every command of keyvora-store.
enum Exit
{
    kOk = 0,
    kUsage = 1,
    kFileState = 2, // a file is in the way, is missing, or cannot be opened
    kFailed = 3,    // the work itself failed, or the store is damaged
    kRefused = 4,   // the login user's name or password was refused
};

// arguments: DIR FILE. Writes a consistent copy of DIR/management.mdb to FILE.
int Backup(const QStringList& arguments, QTextStream& out, QTextStream& err);
// arguments: FILE DIR. Checks the copy FILE, then puts it in place of DIR/management.mdb.
int Restore(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace kvtool
