#pragma once

#include <QString>
#include <QStringList>

namespace kv {

// The statements that make an empty store: the table of login users, whose names
// compare without regard to letter case.
QStringList EmptyStoreSchema();

// Creates an empty store at the path, keyed with the password. Refuses a path where
// anything exists; leaves nothing behind on failure. The reason goes to *error.
bool CreateEmptyStore(const QString& path, const QString& password, QString* error = nullptr);

} // namespace kv
