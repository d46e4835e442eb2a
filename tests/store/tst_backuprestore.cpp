// keyvora-store backup and restore, run as a program on real stores: copies taken while
// another process writes, copies put back under an open connection, and copies that must
// be refused without touching the store.

#include "StoreFixture.h"
#include "support/ChildProcess.h"
#include "support/StoredRecords.h"

#include "store/RecordStatements.h"
#include "store/engine/Statements.h"

#include <QTest>

#include <sys/file.h>

using namespace kv;
using namespace kvtest;

namespace {

QString Tool()
{
    return QStringLiteral(KV_BINARY_DIR "/tools/keyvora-store");
}

// Creates a store in dir with the login users a and b, each with `records` records.
bool MakeStore(const QString& dir, int records, const QString& password = kPassword)
{
    const QString path = StorePath(dir);
    if (!CreateEmptyStore(path, password))
        return false;
    StoreConnection connection;
    if (!connection.Open(path, password))
        return false;
    for (const QString& user : QStringList{"a", "b"}) {
        if (!connection.ExecuteTogether(
                {statements::UserInsert(user, "1", "1"), statements::RecordTableCreate(user)}))
            return false;
    }
    QList<Statement> inserts;
    for (int id = 1; id <= records; ++id) {
        const QString text = QString::number(id);
        inserts << statements::RecordInsert("a", {text, "用户" + text, "p,\"'" + text, "备注"})
                << statements::RecordInsert("b", {text, "u" + text, "p" + text, ""});
    }
    return inserts.isEmpty() || connection.ExecuteTogether(inserts);
}

// A store made by MakeStore with two records per user, and the tool's backup of it: the
// copy a restore test starts from.
struct BackedUpStore
{
    QTemporaryDir source;
    QTemporaryDir copies;
    const QString copy = copies.filePath("copy.mdb");

    bool Make() const
    {
        return MakeStore(source.path(), 2) &&
               RunTool(Tool(), {"backup", source.path(), copy}, {}) == 0;
    }
};

// Every record of both users, each with its user's name.
using UserRecord = std::pair<QString, Record>;
QList<UserRecord> Records(const QString& path)
{
    StoreConnection connection;
    if (!connection.Open(path, kPassword))
        return {{QStringLiteral("cannot open"), Record()}};
    QList<UserRecord> records;
    for (const QString& user : QStringList{"a", "b"})
        for (const Record& record : Sorted(StoredRecords(connection, user)))
            records.append({user, record});
    return records;
}

QStringList Entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

} // namespace

class BackupRestoreTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void backupWhileAnotherProcessWrites();
    void backupRefuses_data();
    void backupRefuses();
    void restoreUnderAnOpenConnection();
    void restoreIntoEmptyDirectory();
    void restoreKilledHalfWay();
    void restoreRefusesBadCopy_data();
    void restoreRefusesBadCopy();
    void restoreJudgesTheCopy_data();
    void restoreJudgesTheCopy();
    void restoreRefusesUnopenableStore();
    void restoreIntoABusyStore();
    void sideFileLinksInTheStoreFolder();
    void leftPartsAreCleanedUp();
    void foldersNamedInGbk();
    void usage_data();
    void usage();
};

void BackupRestoreTest::initTestCase()
{
    QVERIFY2(QFileInfo(Tool()).isExecutable(), qPrintable(Tool()));
}

// The child adds one record to each of a and b per transaction, opening and closing its
// connection each time as the program does, until the parent creates the stop file. It
// pauses 2 ms between records: the program writes when a person acts, and a writer that
// never pauses starves every reader of the rollback journal, the program's own included.
void BackupRestoreTest::backupWhileAnotherProcessWrites()
{
    if (ChildScenario() == QLatin1String("writer")) {
        const QString dir = qEnvironmentVariable("KV_DIR");
        for (int id = 1;; ++id) {
            if (QFileInfo::exists(dir + "/stop"))
                return;
            StoreConnection connection;
            const QString text = QString::number(id);
            QVERIFY(connection.Open(StorePath(dir), kPassword));
            QVERIFY2(connection.ExecuteTogether(
                         {statements::RecordInsert("a", {text, "用户" + text, "p", "r"}),
                          statements::RecordInsert("b", {text, "u" + text, "p", ""})}),
                     qPrintable(text));
            connection.Close();
            QThread::msleep(2);
        }
    }

    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path(), 0));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KV_CHILD", "writer");
    env.insert("KV_DIR", dir.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"backupWhileAnotherProcessWrites"});
    QVERIFY(child.waitForStarted());

    QTemporaryDir copies;
    QStringList taken;
    for (int i = 0; i < 6; ++i) {
        QTest::qWait(150);
        const QString copy = copies.filePath(QString("copy%1.mdb").arg(i));
        QByteArray output;
        QVERIFY2(RunTool(Tool(), {"backup", dir.path(), copy}, {}, &output) == 0,
                 output.constData());
        taken << copy;
    }
    // The first copy goes back while the child goes on writing: the child's transactions
    // land before or after it, whole, and none of them fails.
    QByteArray restored;
    QVERIFY2(RunTool(Tool(), {"restore", taken.first(), dir.path()}, {}, &restored) == 0,
             restored.constData());
    QTest::qWait(200);
    WriteFile(dir.filePath("stop"), {});
    QVERIFY(child.waitForFinished(60000));
    QVERIFY2(child.exitCode() == 0, child.readAll().constData());
    {
        StoreConnection connection;
        QVERIFY(connection.Open(StorePath(dir.path()), kPassword));
        QCOMPARE(Column(connection, "SELECT ID FROM a ORDER BY ID"),
                 Column(connection, "SELECT ID FROM b ORDER BY ID"));
        const QList<UserRecord> now = Records(StorePath(dir.path()));
        for (const UserRecord& record : Records(taken.first()))
            QVERIFY2(now.contains(record), qPrintable(record.first + ' ' + record.second.id));
    }

    int previous = 0;
    for (const QString& copy : taken) {
        QByteArray output;
        QCOMPARE(RunTool(Tool(), {"check", copy}, {}, &output), 0);
        QVERIFY2(output.contains("intact"), output.constData());
        // Consistent: both tables hold the same records 1..n, as every transaction of the
        // writer added one to each; n grows from copy to copy.
        StoreConnection connection;
        QVERIFY(connection.Open(copy, kPassword));
        const QStringList a = Column(connection, "SELECT ID FROM a ORDER BY ID");
        const QStringList b = Column(connection, "SELECT ID FROM b ORDER BY ID");
        QCOMPARE(a, b);
        for (int k = 0; k < a.size(); ++k)
            QCOMPARE(a[k], QString::number(k + 1));
        QVERIFY(a.size() >= previous);
        previous = int(a.size());
    }
    QVERIFY2(previous > 0, "the writer added nothing while the copies were taken");
    // Nothing but the copies is left in their directory.
    QCOMPARE(Entries(copies.path()).size(), taken.size());

    // The last copy goes back over the store, which by now holds more records.
    const QList<UserRecord> expected = Records(taken.last());
    QVERIFY(Records(StorePath(dir.path())) != expected);
    QByteArray output;
    QCOMPARE(RunTool(Tool(), {"restore", taken.last(), dir.path()}, {}, &output), 0);
    QCOMPARE(Records(StorePath(dir.path())), expected);
}

void BackupRestoreTest::backupRefuses_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("copy exists") << "exists" << 2;
    QTest::newRow("copy is a dangling link") << "link" << 2;
    QTest::newRow("no store") << "nostore" << 2;
    QTest::newRow("store is not a store") << "garbage" << 3;
    QTest::newRow("copy directory missing") << "nodir" << 3;
    // The engine would take these for the store's own journal or log and delete them.
    QTest::newRow("copy named as the store's journal") << "journal" << 3;
    QTest::newRow("copy named like a log") << "wal" << 3;
}

void BackupRestoreTest::backupRefuses()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    QTemporaryDir copies;
    QString copy = copies.filePath("copy.mdb");
    if (kind == "garbage")
        WriteFile(StorePath(dir.path()), QByteArray("not a store\n").repeated(200));
    else if (kind != "nostore")
        QVERIFY(MakeStore(dir.path(), 3));
    if (kind == "exists")
        WriteFile(copy, "keep me");
    else if (kind == "link")
        QVERIFY(QFile::link(copies.filePath("nowhere"), copy));
    else if (kind == "nodir")
        copy = copies.filePath("missing/copy.mdb");
    else if (kind == "journal")
        copy = StorePath(dir.path()) + "-journal";
    else if (kind == "wal")
        copy = copies.filePath("copy.mdb-wal");
    const QStringList before = Entries(copies.path());
    const QByteArray copyBefore = FileBytes(copy);
    const QByteArray storeBefore = FileBytes(StorePath(dir.path()));

    QByteArray output;
    QCOMPARE(RunTool(Tool(), {"backup", dir.path(), copy}, {}, &output), exitCode);
    QVERIFY(!output.isEmpty());
    QCOMPARE(Entries(copies.path()), before);
    QCOMPARE(FileBytes(copy), copyBefore);
    QCOMPARE(FileBytes(StorePath(dir.path())), storeBefore);
    QVERIFY(!QFileInfo::exists(copies.filePath("nowhere")));
    if (kind == "journal" || kind == "wal") {
        QVERIFY2(output.contains("side file"), output.constData());
        QVERIFY(!QFileInfo::exists(copy));
    }
}

// The store stays the same file: a connection opened before the restore reads the
// restored records, and what it writes afterwards lands in the restored store. (Had the
// copy been renamed over the store, that connection would write into the old, unlinked
// file and the record would be lost.)
void BackupRestoreTest::restoreUnderAnOpenConnection()
{
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path(), 5));
    QTemporaryDir copies;
    const QString copy = copies.filePath("copy.mdb");
    QCOMPARE(RunTool(Tool(), {"backup", dir.path(), copy}, {}), 0);
    const QString path = StorePath(dir.path());

    StoreConnection connection;
    QVERIFY(connection.Open(path, kPassword));
    QVERIFY(connection.Execute(statements::RecordDeleteAll("a")));
    QCOMPARE(Column(connection, "SELECT count(*) FROM a"), QStringList{"0"});

    QByteArray output;
    QCOMPARE(RunTool(Tool(), {"restore", copy, dir.path()}, {}, &output), 0);
    QVERIFY2(output.contains("restored"), output.constData());
    QCOMPARE(Column(connection, "SELECT count(*) FROM a"), QStringList{"5"});
    QVERIFY(connection.Execute(statements::RecordInsert("a", {"6", "new", "p", ""})));
    connection.Close();
    QCOMPARE(Records(path).size(), 11);
    QVERIFY(Records(path).contains(UserRecord("a", Record("6", "new", "p", ""))));
    QCOMPARE(RunTool(Tool(), {"check", dir.path()}, {}), 0);
}

void BackupRestoreTest::restoreIntoEmptyDirectory()
{
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path(), 4));
    QTemporaryDir copies;
    const QString copy = copies.filePath("copy.mdb");
    QCOMPARE(RunTool(Tool(), {"backup", dir.path(), copy}, {}), 0);
    // The copy is encrypted (a plain database starts with its format name) and private.
    QVERIFY(!FileBytes(copy).contains("SQLite format 3"));
    QVERIFY(!FileBytes(copy).contains("用户1"));
    QCOMPARE(QFileInfo(copy).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
    QTemporaryDir empty;
    QCOMPARE(RunTool(Tool(), {"restore", copy, empty.path()}, {}), 0);
    QCOMPARE(Records(StorePath(empty.path())), Records(StorePath(dir.path())));
    QCOMPARE(Entries(empty.path()), QStringList{QString::fromLatin1(kStoreFileName)});
    QCOMPARE(QFileInfo(StorePath(empty.path())).permissions() &
                 (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
             QFile::Permissions());
}

// Restores killed at moments spread over the work: afterwards the store checks intact and
// holds either all of its old records or all of the copy's, never a mix.
void BackupRestoreTest::restoreKilledHalfWay()
{
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path(), 3000));
    const QString store = StorePath(dir.path());
    QTemporaryDir copies;
    const QString copy = copies.filePath("copy.mdb");
    QCOMPARE(RunTool(Tool(), {"backup", dir.path(), copy}, {}), 0);
    const QList<UserRecord> copied = Records(copy);
    {
        StoreConnection connection;
        QVERIFY(connection.Open(store, kPassword));
        QVERIFY(connection.ExecuteTogether(
            {statements::RecordDeleteAll("a"), statements::RecordDeleteAll("b"),
             statements::RecordInsert("a", {"1", "only", "p", ""})}));
    }
    const QList<UserRecord> old = Records(store);
    QVERIFY(old != copied);

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(RunTool(Tool(), {"restore", copy, dir.path()}, {}), 0);
    const int full = int(timer.elapsed());
    int oldSeen = 0;
    int newSeen = 0;
    int midway = 0;
    for (int round = 0; round < 12; ++round) {
        // Back to the old content, then a restore killed after a part of a full run.
        {
            StoreConnection connection;
            QVERIFY(connection.Open(store, kPassword));
            QVERIFY(connection.ExecuteTogether(
                {statements::RecordDeleteAll("a"), statements::RecordDeleteAll("b"),
                 statements::RecordInsert("a", {"1", "only", "p", ""})}));
        }
        QCOMPARE(Records(store), old);
        QProcess restore;
        restore.start(Tool(), {"restore", copy, dir.path()});
        QVERIFY(restore.waitForStarted());
        QThread::msleep(ulong(full * round / 8));
        restore.kill();
        restore.waitForFinished();
        // A journal left behind: the kill fell inside the write transaction.
        midway += QFileInfo::exists(store + "-journal") ? 1 : 0;

        QByteArray output;
        QVERIFY2(RunTool(Tool(), {"check", dir.path()}, {}, &output) == 0, output.constData());
        const QList<UserRecord> now = Records(store);
        QVERIFY2(now == old || now == copied, qPrintable(QString::number(now.size())));
        (now == old ? oldSeen : newSeen)++;
    }
    qInfo("killed restores: %d left the old records, %d the copy's; %d inside the transaction",
          oldSeen, newSeen, midway);
}

void BackupRestoreTest::restoreRefusesBadCopy_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("another key") << "key";
    QTest::newRow("plain sqlite") << "plain";
    QTest::newRow("garbage") << "garbage";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("damaged page") << "damaged";
    QTest::newRow("no table of users") << "nousers";
    QTest::newRow("missing") << "missing";
    QTest::newRow("the store itself") << "self";
}

void BackupRestoreTest::restoreRefusesBadCopy()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path(), 3));
    QTemporaryDir copies;
    QString copy = copies.filePath("copy.mdb");
    if (kind == "key") {
        QVERIFY(MakeStore(copies.path(), 3, "another key"));
        copy = StorePath(copies.path());
    } else if (kind == "plain") {
        QVERIFY(CreateEmptyStore(copy, QString())); // no key: a plain database file
    } else if (kind == "garbage") {
        WriteFile(copy, QByteArray("\x01\x02garbage").repeated(1000));
    } else if (kind == "empty") {
        WriteFile(copy, {});
    } else if (kind == "truncated" || kind == "damaged") {
        QTemporaryDir big;
        QVERIFY(MakeStore(big.path(), 300));
        QByteArray bytes = FileBytes(StorePath(big.path()));
        QVERIFY(bytes.size() > 16384);
        if (kind == "truncated") {
            bytes.truncate(bytes.size() / 2);
        } else {
            for (qsizetype i = bytes.size() - 3000; i < bytes.size() - 2900; ++i)
                bytes[i] = char(bytes[i] ^ 0x5a);
        }
        WriteFile(copy, bytes);
    } else if (kind == "nousers") {
        QTemporaryDir other;
        QVERIFY(MakeStore(other.path(), 1));
        StoreConnection connection;
        QVERIFY(connection.Open(StorePath(other.path()), kPassword));
        QVERIFY(connection.Execute(QStringLiteral("DROP TABLE management")));
        connection.Close();
        QCOMPARE(RunTool(Tool(), {"backup", other.path(), copy}, {}), 0);
    } else if (kind == "self") {
        copy = StorePath(dir.path());
    }
    const QString store = StorePath(dir.path());
    const QByteArray before = FileBytes(store);
    const QStringList entries = Entries(dir.path());

    QByteArray output;
    QCOMPARE(RunTool(Tool(), {"restore", copy, dir.path()}, {}, &output), 2);
    QVERIFY2(output.contains("untouched") || output.contains("not a file") ||
                 output.contains("itself"),
             output.constData());
    QCOMPARE(FileBytes(store), before);
    QCOMPARE(Entries(dir.path()), entries);
}

// A copy made by hand from a store with the users a and b, then the row's statements. What
// check calls unsafe is refused before the store is touched; old damage is taken back
// with a warning, as a person's own old backup may hold it.
void BackupRestoreTest::restoreJudgesTheCopy_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<bool>("unsafe");
    QTest::addColumn<QString>("named");
    QTest::newRow("trigger copying a's new records to b")
        << QStringList{"CREATE TRIGGER copy AFTER INSERT ON a BEGIN INSERT INTO b "
                       "SELECT * FROM a WHERE ID = NEW.ID; END"}
        << true << R"(user "a": trigger "copy")";
    QTest::newRow("view for b's record table")
        << QStringList{"DROP TABLE b", "CREATE VIEW b AS SELECT * FROM a"} << true
        << R"(user "b": the record table is a view "b")";
    QTest::newRow("users sharing a table through letter case")
        << QStringList{"INSERT INTO management VALUES ('A', '1', '1')"} << true
        << R"(users "a", "A" share one record table)";
    QTest::newRow("table of login users as a view")
        << QStringList{"ALTER TABLE management RENAME TO m2",
                       "CREATE VIEW management AS SELECT * FROM m2"}
        << true << "the table of login users is a view";
    QTest::newRow("user without record table (old damage)")
        << QStringList{statements::RecordTableDrop("b")} << false
        << R"(user "b" has no record table)";
    QTest::newRow("record table of no user (old damage)")
        << QStringList{"CREATE TABLE carol (ID INT, 用户名 TEXT, 口令 TEXT, 备注 TEXT)"} << false
        << R"(record table "carol" belongs to no user)";
    QTest::newRow("duplicate ID (old damage)")
        << QStringList{"INSERT INTO a VALUES (2, 'u', 'p', 'again')"} << false
        << R"(user "a": the record table holds ID 2 2 times)";
}

void BackupRestoreTest::restoreJudgesTheCopy()
{
    QFETCH(QStringList, statements);
    QFETCH(bool, unsafe);
    QFETCH(QString, named);
    QTemporaryDir source;
    QVERIFY(MakeStore(source.path(), 3));
    {
        StoreConnection connection;
        QVERIFY(connection.Open(StorePath(source.path()), kPassword));
        for (const QString& statement : statements)
            QVERIFY2(connection.Execute(statement), qPrintable(statement));
    }
    const QString copy = StorePath(source.path());

    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path(), 1));
    const QString store = StorePath(dir.path());
    const QByteArray before = FileBytes(store);
    const QStringList entries = Entries(dir.path());
    QByteArray output;
    const int exitCode = RunTool(Tool(), {"restore", copy, dir.path()}, {}, &output);
    QVERIFY2(output.contains(named.toUtf8()), output.constData());
    if (unsafe) {
        QCOMPARE(exitCode, 2);
        QVERIFY2(output.contains("untouched"), output.constData());
        QCOMPARE(FileBytes(store), before);
        QCOMPARE(Entries(dir.path()), entries);
    } else {
        QCOMPARE(exitCode, 0);
        QVERIFY2(output.contains("warning"), output.constData());
        QCOMPARE(Records(store), Records(copy));
    }

    // check names the same problem, with its class.
    QByteArray checked;
    QCOMPARE(RunTool(Tool(), {"check", copy}, {}, &checked), 3);
    const QString kind = unsafe ? "unsafe" : "old damage";
    QVERIFY2(checked.contains(("problem (" + kind + "): " + named).toUtf8()), checked.constData());
}

// A store that does not open is the person's to move away; restore does not overwrite it.
void BackupRestoreTest::restoreRefusesUnopenableStore()
{
    BackedUpStore backedUp;
    QVERIFY(backedUp.Make());
    const QString& copy = backedUp.copy;

    QTemporaryDir dir;
    const QString store = StorePath(dir.path());
    WriteFile(store, QByteArray("someone's file\n").repeated(100));
    QByteArray output;
    QCOMPARE(RunTool(Tool(), {"restore", copy, dir.path()}, {}, &output), 2);
    QVERIFY2(output.contains("Move it away"), output.constData());
    QCOMPARE(FileBytes(store), QByteArray("someone's file\n").repeated(100));

    QVERIFY(QFile::rename(store, store + ".old"));
    QCOMPARE(RunTool(Tool(), {"restore", copy, dir.path()}, {}), 0);
    QCOMPARE(Records(store), Records(StorePath(backedUp.source.path())));
}

// Another program in the middle of a write holds the store locked: restore says the store
// is busy, never that it cannot be opened and should be moved away (which would lose that
// program's writes), and leaves it as it was.
void BackupRestoreTest::restoreIntoABusyStore()
{
    BackedUpStore backedUp;
    QVERIFY(backedUp.Make());
    const QString& copy = backedUp.copy;
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path(), 1));
    const QString store = StorePath(dir.path());

    // Read before the lock is taken: closing any descriptor of the file in this process
    // would drop the lock.
    const QByteArray before = FileBytes(store);
    StoreConnection holder;
    QVERIFY(holder.Open(store, kPassword));
    QVERIFY(holder.Execute("BEGIN EXCLUSIVE"));
    QVERIFY(holder.Execute(statements::RecordInsert("a", {"9", "held", "p", ""})));
    QByteArray output;
    const int exitCode = RunTool(Tool(), {"restore", copy, dir.path()}, {}, &output);
    QVERIFY2(exitCode == 2, output.constData());
    QVERIFY2(output.contains("busy") && !output.contains("Move it away"), output.constData());
    QCOMPARE(FileBytes(store), before);
    QVERIFY(holder.Execute("COMMIT"));
    holder.Close();
    QVERIFY(Records(store).contains(UserRecord("a", Record("9", "held", "p", ""))));
}

// A journal planted as a link in the store's folder: the tool's write does not go through
// it (its target is never created) and the store keeps its content.
void BackupRestoreTest::sideFileLinksInTheStoreFolder()
{
    BackedUpStore backedUp;
    QVERIFY(backedUp.Make());
    const QString& copy = backedUp.copy;
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path(), 1));
    const QString store = StorePath(dir.path());
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("created-through-the-link");
    QVERIFY(QFile::link(target, store + "-journal"));
    const QList<UserRecord> before = Records(store);

    QByteArray output;
    QCOMPARE(RunTool(Tool(), {"restore", copy, dir.path()}, {}, &output), 3);
    QVERIFY2(output.contains("symbolic link"), output.constData());
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(QFile::remove(store + "-journal"));
    QCOMPARE(Records(store), before);
}

// A killed copy leaves a hidden partial file beside the copy. The next copy into that
// folder removes such leftovers of the user, but not a part that a running copy still
// writes (it holds a lock on it), nor anything else.
void BackupRestoreTest::leftPartsAreCleanedUp()
{
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path(), 3));
    QTemporaryDir copies;
    const QString stale = copies.filePath(".old.mdb.part-Ab12Cd");
    const QString staleJournal = stale + "-journal";
    const QString loneJournal = copies.filePath(".gone.mdb.part-Zz99Yy-journal");
    const QString running = copies.filePath(".other.mdb.part-Qq11Ww");
    const QString unrelated = copies.filePath(".notes.part-x");
    for (const QString& file : {stale, staleJournal, loneJournal, running, unrelated})
        WriteFile(file, "every record of the store");
    QFile held(running);
    QVERIFY(held.open(QIODevice::ReadOnly));
    QCOMPARE(flock(held.handle(), LOCK_EX | LOCK_NB), 0);

    const QString copy = copies.filePath("copy.mdb");
    QByteArray output;
    QVERIFY2(RunTool(Tool(), {"backup", dir.path(), copy}, {}, &output) == 0, output.constData());
    QCOMPARE(Entries(copies.path()),
             (QStringList{".notes.part-x", ".other.mdb.part-Qq11Ww", "copy.mdb"}));
    held.close();
}

// Folders whose names are not valid UTF-8 ("工具" in GBK), given as their bytes through a
// shell: backup, restore, export and import all work there.
void BackupRestoreTest::foldersNamedInGbk()
{
    QTemporaryDir base;
    QVERIFY(QDir().mkpath(base.filePath("plain")));
    QVERIFY(QDir().mkpath(base.filePath("plain2")));
    QVERIFY(MakeStore(base.filePath("plain"), 2));
    const QByteArray root = QFile::encodeName(base.path());
    const QByteArray gbk = root + "/\xb9\xa4\xbe\xdf";
    const QByteArray gbk2 = gbk + "2";
    QCOMPARE(::rename((root + "/plain").constData(), gbk.constData()), 0);
    QCOMPARE(::rename((root + "/plain2").constData(), gbk2.constData()), 0);
    const QString command =
        QStringLiteral("t=\"%2\"; d=\"$(printf '%1/\\271\\244\\276\\337')\"; e=\"${d}2\"; "
                       "\"$t\" backup \"$d\" \"$d/copy.mdb\" && "
                       "\"$t\" restore \"$d/copy.mdb\" \"$e\" && "
                       "echo 1 | \"$t\" export \"$d\" a \"$d/out.csv\" --password-stdin && "
                       "\"$t\" check \"$e\" && \"$t\" check \"$d/copy.mdb\" && "
                       "echo 1 | \"$t\" import \"$e\" b \"$d/out.csv\" --password-stdin")
            .arg(base.path(), Tool());
    QByteArray output;
    const int exitCode = RunTool("sh", {"-c", command}, {}, &output);
    QCOMPARE(::rename(gbk.constData(), (root + "/plain").constData()), 0);
    QCOMPARE(::rename(gbk2.constData(), (root + "/plain2").constData()), 0);
    QVERIFY2(exitCode == 0, output.constData());
    QVERIFY2(!output.contains("not a directory"), output.constData());
    QVERIFY(QFileInfo::exists(base.filePath("plain/copy.mdb")));
    QVERIFY(QFileInfo::exists(base.filePath("plain/out.csv")));
    // b holds its own two records and a's two, imported.
    QCOMPARE(Records(StorePath(base.filePath("plain2"))).size(), 6);
}

void BackupRestoreTest::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("backup without a file") << QStringList{"backup", "."};
    QTest::newRow("backup with too much") << QStringList{"backup", ".", "a", "b"};
    QTest::newRow("backup from no directory") << QStringList{"backup", "/nonexistent/dir", "x"};
    QTest::newRow("restore without a directory") << QStringList{"restore", "x"};
    QTest::newRow("restore into no directory") << QStringList{"restore", "x", "/nonexistent/dir"};
}

void BackupRestoreTest::usage()
{
    QFETCH(QStringList, arguments);
    QByteArray output;
    QCOMPARE(RunTool(Tool(), arguments, {}, &output), 1);
    QVERIFY(output.startsWith("usage:") || output.contains("not a directory"));
}

QTEST_GUILESS_MAIN(BackupRestoreTest)
#include "tst_backuprestore.moc"
