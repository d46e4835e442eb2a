#pragma once

// keyvora-store export DIR USER FILE, import DIR USER FILE and report DIR USER: a login
// user's records out to CSV, in from CSV, or checked, after that user's password was
// accepted as the login window accepts it.

#include <QStringList>
#include <QTextStream>

namespace kvtool {

// arguments: DIR USER FILE [--password-stdin]. Writes a new FILE (mode 0600).
int Export(const QStringList& arguments, QTextStream& out, QTextStream& err);
// arguments: DIR USER FILE [--dry-run] [--password-stdin].
int Import(const QStringList& arguments, QTextStream& out, QTextStream& err);
// arguments: DIR USER [--password-stdin]. The health check's groups, as the main window's
// 口令体检 shows them: records by account user name and remark, never a password.
int Report(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace kvtool
