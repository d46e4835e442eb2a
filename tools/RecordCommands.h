#pragma once

// keyvora-store export DIR USER FILE and keyvora-store import DIR USER FILE: a login
// user's records out to CSV and in from CSV, after that user's password was accepted as
// the login window accepts it.

#include <QStringList>
#include <QTextStream>

namespace kvtool {

// arguments: DIR USER FILE [--password-stdin]. Writes a new FILE (mode 0600).
int Export(const QStringList& arguments, QTextStream& out, QTextStream& err);
// arguments: DIR USER FILE [--dry-run] [--password-stdin].
int Import(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace kvtool
