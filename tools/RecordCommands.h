#pragma once

// keyvora-store export DIR USER FILE, import DIR USER FILE and report DIR USER: a login
// user's records out to CSV, in from CSV, or checked, after that user's password was
// accepted as the login window accepts it.

#include <QStringList>
#include <QTextStream>

namespace kvtool {

// arguments: DIR USER FILE [--password-stdin]. Writes a new FILE (mode 0600).
int Export(const QStringList& arguments, QTextStream& out, QTextStream& err);
// arguments: DIR USER FILE [--dry-run] [--password-stdin]. A FILE larger than
// kvcsv::kMaxImportBytes is refused.
int Import(const QStringList& arguments, QTextStream& out, QTextStream& err);
// arguments: DIR USER [--password-stdin]. Seals a plain user's records (seal) or gives a
// sealed user's back plain, in one transaction.
int Seal(const QStringList& arguments, bool seal, QTextStream& out, QTextStream& err);
// The user's password read from standard input; proves that every record opens (every
// value of a sealed user) and prints how many there are.
int CheckOpens(const QString& directory, const QString& user, QTextStream& out, QTextStream& err);
// arguments: DIR USER [--password-stdin]. The health check's groups, as the main window's
// 口令体检 shows them: records by account user name and remark, never a password.
int Report(const QStringList& arguments, QTextStream& out, QTextStream& err);
// code DIR USER ID: the current one-time code of the record, on standard output.
int Code(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace kvtool
