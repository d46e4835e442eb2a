#pragma once

// Copies of a store: taken with the engine's online backup, so they are consistent while
// the program reads and writes, and put back the same way, so that a program that has the
// store open sees either the old or the new content.

#include <QString>
#include <QStringList>

namespace kv {

// Writes a consistent copy of the store at storePath to copyPath, keyed with the same
// password. The copy is made under a temporary name in copyPath's directory and linked
// into place, so an existing file is never replaced and no half-made copy is ever seen
// under copyPath. The reason of a failure goes to *error.
bool BackupStore(const QString& storePath, const QString& copyPath, const QString& password,
                 QString* error = nullptr);

// Checks that the file at copyPath is a store the program can take back for this
// password: it opens with the key, the shared verdict (CheckStore's) finds nothing unsafe
// in it, the table of login users has its three columns and every record table the four
// record columns. Old damage is accepted and its findings go to *warnings. Writes nothing.
bool VerifyStoreCopy(const QString& copyPath, const QString& password, QString* error = nullptr,
                     QStringList* warnings = nullptr);

// Puts the content of a verified copy in place of the store. When the store exists, its
// pages are replaced in one write transaction of the engine (other connections see the
// old content or the new one, and a crash half-way is rolled back); when it does not, the
// copy is made under a temporary name and linked into place. A copy that fails
// VerifyStoreCopy, or a store that exists but cannot be opened with the key or is locked
// by another program, leaves the store untouched. The copy is judged and copied from one
// snapshot; its old damage goes to *warnings.
bool RestoreStore(const QString& copyPath, const QString& storePath, const QString& password,
                  QString* error = nullptr, QStringList* warnings = nullptr);

// What a restore or a backup says of a store another program holds locked.
QString StoreBusyReason(const QString& storePath);

} // namespace kv
