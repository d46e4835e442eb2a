#pragma once

// The engine adapter under StoreConnection: opening and keying SQLCipher files. Internal
// to store/ (it exposes the C API of the engine); windows use StoreConnection.

#include <QString>
#include <QStringList>

struct sqlite3;

namespace kv::engine {

// True when the linked engine encrypts (PRAGMA cipher_version answers). Without that a
// plain SQLite library has taken the engine's place and keys would be ignored.
bool CipherAvailable();

// Opens an existing store file read-write and keys it with the password (no key when
// the password is empty). Returns nullptr, with a reason in *error, when the file is
// missing, is not a store, is damaged at its start, or the key is wrong. Never creates
// the file, and a failed open writes nothing to it. A file locked by another program is
// waited for once (the busy timeout) and then reported as busy in *busy, never tried a
// second time with another form of the key.
sqlite3* OpenExisting(const QString& path, const QString& password, QString* error = nullptr,
                      bool* busy = nullptr);

// Creates a new store file keyed with the password and runs the statements in it as one
// transaction. Refuses a path where anything exists; removes what it made on failure.
bool CreateNew(const QString& path, const QString& password, const QStringList& statements,
               QString* error = nullptr);

// How long an open waits for a store that another program has locked (15 s unless
// changed; tests shorten it). Connections already open keep their own wait.
void SetBusyMilliseconds(int milliseconds);
int BusyMilliseconds();

// Derives the key of an existing store file and reads its schema once, read-only and
// without waiting for a lock, so that the first open of the file in this process finds
// the key derived and the cipher started; an open that comes while the key is being
// derived waits for it instead of deriving it again. Nothing happens when the file
// cannot be read. Slow by design (tens of milliseconds): meant for a thread of its own.
void PrepareKey(const QString& path, const QString& password);

// The engine's page cache of a handle, in KiB: kPageCacheKiB from every open; a walk over
// a whole table lowers it to kWalkPageCacheKiB while it runs (it reads each page once).
inline constexpr int kPageCacheKiB = 1024;
inline constexpr int kWalkPageCacheKiB = 256;
void SetPageCache(sqlite3* db, int kibibytes);

// Replaces the engine's open system call, once per process, before any file is opened:
// the side files of a store (-journal, -wal, -shm) are never opened through a symbolic
// link, and the store may be a link only to a regular file owned by the running user.
// Every open of this adapter calls it; so does any other code that opens engine files.
// False when the engine does not let its open call be replaced.
bool GuardFileOpens();

// The engine's message for the handle's last failure, with the reason when the guard
// above refused a file on this thread.
QString Message(sqlite3* db);

// A name as an identifier in the engine's own quotes ("a""b"), for statements run on a raw
// handle; the statement catalogue's square brackets are the connection's.
QString QuotedIdentifier(const QString& name);

// Closes a handle returned by OpenExisting.
void CloseHandle(sqlite3* db);

// Timing figures for the key: how often a key was derived in this process.
int KeyDerivations();
// How often an open keyed a file with the passphrase instead of the derived raw key.
int PassphraseOpens();

} // namespace kv::engine
