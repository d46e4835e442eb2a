#include "store/engine/Engine.h"
#include "store/engine/KeyDerivation.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <openssl/rand.h>

#include "store/engine/Sqlite.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace kv::engine {
namespace {

// Before the engine's first use in the process: it keeps no count of its memory, whose
// global mutex it would otherwise take at every allocation (a walk allocates for every
// page it reads).
void Configure()
{
    static const bool configured = [] {
        return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    }();
    (void)configured;
}

// SQLCipher keeps its random salt in the first 16 bytes of the file; the key of a file is
// PBKDF2 over the passphrase and that salt. A store is at least one page long.
constexpr int kSaltBytes = 16;
constexpr qint64 kSmallestStore = 512;
std::atomic<int> gBusyMilliseconds = 15000;

struct KdfParameters
{
    bool known = false; // false: unknown engine, key with the passphrase only
    KdfDigest digest = KdfDigest::Sha1;
    int iterations = 0;
};

std::mutex& KeyMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Raw keys already derived in this process, by (passphrase, salt).
std::map<std::pair<QByteArray, QByteArray>, QByteArray>& KeyCache()
{
    static auto* cache = new std::map<std::pair<QByteArray, QByteArray>, QByteArray>;
    return *cache;
}

int gDerivations = 0;
// How often a file was keyed with the passphrase itself: the engine then derives the key
// again, so every such open means the raw key was not taken.
std::atomic<int> gPassphraseOpens = 0;
// Set once a raw key opened a file: the derivation matches the engine's own, so a raw
// key that fails means a wrong passphrase and the slow passphrase form can be skipped.
std::atomic<bool> gRawKeyConfirmed = false;

// The first column of the first row of a statement, or a null QByteArray.
QByteArray FirstValue(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    QByteArray value;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && statement &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (text)
            value = QByteArray(text);
    }
    sqlite3_finalize(statement);
    return value;
}

QByteArray CipherVersion(sqlite3* db)
{
    return FirstValue(db, "PRAGMA cipher_version");
}

const KdfParameters& Kdf()
{
    static const KdfParameters parameters = [] {
        KdfParameters p;
        Configure();
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            const QByteArray version = CipherVersion(db);
            const int iterations = FirstValue(db, "PRAGMA cipher_default_kdf_iter").toInt();
            // SQLCipher 3 derives with HMAC-SHA1, SQLCipher 4 with HMAC-SHA512.
            p.known = iterations > 0 && (version.startsWith("3.") || version.startsWith("4."));
            p.digest = version.startsWith("3.") ? KdfDigest::Sha1 : KdfDigest::Sha512;
            p.iterations = iterations;
        }
        sqlite3_close(db);
        return p;
    }();
    return parameters;
}

// "x'<hex>'": the engine takes this as the raw 256-bit key instead of a passphrase.
QByteArray RawKey(const QByteArray& passphrase, const QByteArray& salt)
{
    const KdfParameters& kdf = Kdf();
    if (!kdf.known || salt.size() != kSaltBytes)
        return {};
    std::lock_guard lock(KeyMutex());
    auto& cache = KeyCache();
    const auto found = cache.find({passphrase, salt});
    if (found != cache.end())
        return found->second;
    const QByteArray key = Pbkdf2Hmac(kdf.digest, passphrase, salt, kdf.iterations, 32);
    if (key.isEmpty())
        return {};
    ++gDerivations;
    QByteArray raw = "x'" + key.toHex() + "'";
    cache.emplace(std::make_pair(passphrase, salt), raw);
    return raw;
}

// Deleted records are overwritten with zeros in the file, not only unlinked from its
// pages: set at every open, whatever default the engine was built with.
bool OverwriteDeletedContent(sqlite3* db)
{
    return sqlite3_exec(db, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr) == SQLITE_OK &&
           FirstValue(db, "PRAGMA secure_delete") == "1";
}

// Opens the file read-write without creating it, keys it, and reads the schema, which is
// where a wrong key or a file that is not a store shows. Reading writes nothing.
sqlite3* TryOpen(const QByteArray& file, const QByteArray& key, QString* error, bool* busy)
{
    Configure();
    GuardFileOpens();
    sqlite3* db = nullptr;
    // One connection is used by one thread at a time (each window has its own): no
    // mutex of its own taken at every call, some fifteen calls a row of a walk.
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        *error = Message(db);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, gBusyMilliseconds);
    if (CipherVersion(db).isEmpty()) {
        *error = QStringLiteral("the store engine does not encrypt (no cipher_version)");
        sqlite3_close(db);
        return nullptr;
    }
    if (!key.isEmpty() && sqlite3_key(db, key.constData(), int(key.size())) != SQLITE_OK) {
        *error = Message(db);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &statement, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    // A page cache of 1 MiB instead of the engine's 2,000 pages: a whole-table walk larger
    // than the cache gains nothing from it, a table that fits keeps its pages, and a large
    // listing does not leave megabytes of cached pages beside the list.
    if (rc == SQLITE_ROW)
        SetPageCache(db, kPageCacheKiB);
    if (rc != SQLITE_ROW || !OverwriteDeletedContent(db)) {
        *error = Message(db);
        *busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// Keys a file being made: with a salt drawn here and the key derived from it, which stays
// cached, so the new store's first open derives nothing; with the passphrase itself when
// the engine's derivation is not known. An empty passphrase leaves the file plain.
bool KeyNewFile(sqlite3* db, const QByteArray& passphrase)
{
    if (passphrase.isEmpty())
        return true;
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    QByteArray raw;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) == 1)
        raw = RawKey(passphrase, salt);
    if (raw.isEmpty())
        return sqlite3_key(db, passphrase.constData(), int(passphrase.size())) == SQLITE_OK;
    // "x'<key><salt>'": the raw key and the salt the file keeps in its first bytes.
    raw.insert(raw.size() - 1, salt.toHex());
    return sqlite3_key(db, raw.constData(), int(raw.size())) == SQLITE_OK;
}

} // namespace

bool CipherAvailable()
{
    Configure();
    sqlite3* db = nullptr;
    bool available = false;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        available = !CipherVersion(db).isEmpty();
    sqlite3_close(db);
    return available;
}

sqlite3* OpenExisting(const QString& path, const QString& password, QString* error, bool* busy)
{
    QString ignored;
    QString& reason = error ? *error : ignored;
    bool notBusy = false;
    bool& locked = busy ? *busy : notBusy;
    locked = false;
    const QFileInfo info(path);
    if (!info.exists()) {
        reason = QStringLiteral("the file does not exist");
        return nullptr;
    }
    if (!info.isFile()) {
        reason = QStringLiteral("not a file");
        return nullptr;
    }
    // The store may be a link (people keep it on another disk), but only to a regular
    // file of the user running the program. The engine opens the link's target by name.
    struct stat named;
    struct stat target;
    const QByteArray bytes = QFile::encodeName(info.absoluteFilePath());
    if (::lstat(bytes.constData(), &named) == 0 && S_ISLNK(named.st_mode) &&
        (::stat(bytes.constData(), &target) != 0 || !S_ISREG(target.st_mode) ||
         target.st_uid != ::geteuid())) {
        reason = QStringLiteral("a symbolic link to something other than a regular file of the "
                                "user running the program");
        return nullptr;
    }
    // An empty file would be taken for an empty database and become a store on the
    // first write; a store is never that short.
    if (info.size() < kSmallestStore) {
        reason = QStringLiteral("the file is not a store (too short)");
        return nullptr;
    }
    // An absolute path never reads as a "file:" URI.
    const QByteArray file = QFile::encodeName(info.absoluteFilePath());
    const QByteArray passphrase = password.toUtf8();
    if (passphrase.isEmpty())
        return TryOpen(file, {}, &reason, &locked);

    QFile reader(info.absoluteFilePath());
    QByteArray salt;
    if (reader.open(QIODevice::ReadOnly))
        salt = reader.read(kSaltBytes);
    reader.close();
    const QByteArray raw = RawKey(passphrase, salt);
    if (!raw.isEmpty()) {
        if (sqlite3* db = TryOpen(file, raw, &reason, &locked)) {
            gRawKeyConfirmed = true;
            return db;
        }
        // A locked file says nothing about the key: one wait is enough.
        if (gRawKeyConfirmed || locked)
            return nullptr;
    }
    ++gPassphraseOpens;
    return TryOpen(file, passphrase, &reason, &locked);
}

void PrepareKey(const QString& path, const QString& password)
{
    const QByteArray passphrase = password.toUtf8();
    if (passphrase.isEmpty())
        return;
    const QByteArray file = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    // The salt is read by bytes, outside Qt's file classes: this runs beside the start of
    // the application.
    char salt[kSaltBytes];
    // Never waiting on a file that is not a regular one: a FIFO in the store's place
    // would hold the open, or the read, for ever.
    const int fd = ::open(file.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status;
    ssize_t read = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        read = ::read(fd, salt, sizeof salt);
    ::close(fd);
    if (read != kSaltBytes)
        return;
    const QByteArray raw = RawKey(passphrase, QByteArray(salt, kSaltBytes));
    if (raw.isEmpty())
        return;
    // One read of the schema starts the engine's cipher (libcrypto's configuration and
    // providers are loaded on first use). Read-only and without waiting for a lock: it
    // changes nothing, and a locked file is left to the real open.
    Configure();
    GuardFileOpens();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_key(db, raw.constData(), int(raw.size())) == SQLITE_OK)
        FirstValue(db, "SELECT count(*) FROM sqlite_master");
    sqlite3_close(db);
}

bool CreateNew(const QString& path, const QString& password, const QStringList& statements,
               QString* error)
{
    QString ignored;
    QString& reason = error ? *error : ignored;
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    const QByteArray file = QFile::encodeName(absolute);
    // O_EXCL refuses anything already there, dangling links included, without a race.
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = errno == EEXIST ? QStringLiteral("the file already exists")
                                 : QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    ::close(fd);

    Configure();
    GuardFileOpens();
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                              nullptr) == SQLITE_OK;
    if (ok && CipherVersion(db).isEmpty()) {
        reason = QStringLiteral("the store engine does not encrypt (no cipher_version)");
        ok = false;
    }
    if (ok)
        ok = KeyNewFile(db, password.toUtf8());
    if (ok)
        ok = OverwriteDeletedContent(db);
    if (ok) {
        QByteArray script = "BEGIN;";
        for (const QString& statement : statements)
            script += statement.toUtf8() + ";";
        script += "COMMIT;";
        char* message = nullptr;
        ok = sqlite3_exec(db, script.constData(), nullptr, nullptr, &message) == SQLITE_OK;
        if (!ok)
            reason = QString::fromUtf8(message ? message : "cannot write the store");
        sqlite3_free(message);
    } else if (reason.isEmpty()) {
        reason = Message(db);
    }
    sqlite3_close(db);
    if (!ok) {
        QFile::remove(absolute);
        QFile::remove(absolute + QStringLiteral("-journal"));
    }
    return ok;
}

void SetBusyMilliseconds(int milliseconds)
{
    gBusyMilliseconds = milliseconds;
}

int BusyMilliseconds()
{
    return gBusyMilliseconds;
}

void SetPageCache(sqlite3* db, int kibibytes)
{
    // A negative size is in KiB rather than pages.
    const QByteArray pragma = "PRAGMA cache_size = -" + QByteArray::number(kibibytes);
    sqlite3_exec(db, pragma.constData(), nullptr, nullptr, nullptr);
}

void CloseHandle(sqlite3* db)
{
    sqlite3_close_v2(db);
}

int KeyDerivations()
{
    std::lock_guard lock(KeyMutex());
    return gDerivations;
}

int PassphraseOpens()
{
    return gPassphraseOpens;
}

} // namespace kv::engine
