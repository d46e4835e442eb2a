#pragma once

// Copies of a store: taken with the engine's online backup, so they are consistent while
// the program reads and writes, and put back the same way, so that a program that has the
// store open sees either the old or the new content.

#include <QString>

namespace kv {

// Writes a consistent copy of the store at storePath to copyPath, keyed with the same
// password. The copy is made under a temporary name in copyPath's directory and linked
// into place, so an existing file is never replaced and no half-made copy is ever seen
// under copyPath. The reason of a failure goes to *error.
bool BackupStore(const QString& storePath, const QString& copyPath, const QString& password,
                 QString* error = nullptr);

// Checks that the file at copyPath is a whole store for this password: it opens with the
// key, passes the engine's integrity check, has the table of login users, and every login
// user has a record table with the four record columns. Writes nothing to a file that does
// not open with the key.
bool VerifyStoreCopy(const QString& copyPath, const QString& password, QString* error = nullptr);

// Puts the content of a verified copy in place of the store. When the store exists, its
// pages are replaced in one write transaction of the engine (other connections see the
// old content or the new one, and a crash half-way is rolled back); when it does not, the
// copy is made under a temporary name and linked into place. A copy that fails
// VerifyStoreCopy, or a store that exists but cannot be opened with the key, leaves the
// store untouched.
bool RestoreStore(const QString& copyPath, const QString& storePath, const QString& password,
                  QString* error = nullptr);

} // namespace kv
