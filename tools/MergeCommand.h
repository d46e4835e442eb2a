#pragma once

// keyvora-store merge DIR OTHER USER: a login user's records from another copy of the store
// (a file: a copy from another machine, or a sync engine's conflict copy) merged into the
// store in DIR.

#include <QStringList>
#include <QTextStream>

namespace kvtool {

// arguments: DIR OTHER USER [--password-stdin]. The password must open USER in both copies.
// OTHER is only read.
int Merge(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace kvtool
