#pragma once

// keyvora-store export DIR USER FILE and keyvora-store import DIR USER FILE: a login
// user's records out to CSV and in from CSV, after that user's password was accepted as
// the login window accepts it.

#include <QStringList>
#include <QTextStream>

namespace kvtool {

// arguments: DIR USER FILE [--password-stdin]. Writes a new FILE (mode 0600).
int Export(const QStringList& arguments, QTextStream& out, QTextStream& err);
// The largest CSV file import reads (64 MiB: some hundreds of thousands of accounts).
inline constexpr qint64 kMaxImportBytes = qint64(64) * 1024 * 1024;

// arguments: DIR USER FILE [--dry-run] [--password-stdin]. A larger FILE is refused.
int Import(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace kvtool
