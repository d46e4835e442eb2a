// The provisioning tool: init and check on real directories, and what the plain and the
// encrypting command line tools see of a store it made.

#include "StoreFixture.h"

#include "store/KeyCost.h"
#include "store/LoginUsers.h"
#include "store/OneTimeCode.h"
#include "store/RecordStatements.h"
#include "store/UserRecords.h"
#include "store/engine/Statements.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv;
using namespace kvtest;

namespace {

// The path is fixed when the tests are built, by joining the KV_BINARY_DIR macro with the literal.
QString Tool()
{
    return QStringLiteral(KV_BINARY_DIR "/tools/keyvora-store");
}

// Whether bob's stored key text in the store at `path` was made at `cost`.
bool BobsKeyCostIs(const QString& path, sealing::KdfCost cost)
{
    // A separate connection on the store key, so callers can check the cost after the tool has run
    // and closed the store.
    StoreConnection connection;
    if (!connection.Open(path, kPassword))
        return false;
    // value(0) on an empty column yields an empty string, which CostOf is handed like any other
    // text.
    const std::optional<sealing::KdfCost> stored = sealing::CostOf(
        Column(connection, "select password1 from management where username='bob'").value(0));
    // False if the store does not open, if CostOf finds no cost in the text, or if passes or
    // memory differ.
    return stored && stored->passes == cost.passes && stored->memoryBytes == cost.memoryBytes;
}

} // namespace

// The exit codes these tests expect from the tool: 0 success, 1 bad arguments, 2 a store that is
// refused or cannot be opened, 3 a problem found in it, 4 a wrong user password.
class KeyvoraStoreTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void initCreatesStoreOnce();
    void initRefusesWhatIsThere_data();
    void initRefusesWhatIsThere();
    void checkListsUsersAndRecords();
    void checkFailures_data();
    void checkFailures();
    void checkFindsWhatTheProgramNeverMakes_data();
    void checkFindsWhatTheProgramNeverMakes();
    void checkPrintsEveryNameOnOneLine();
    void folderNamedInGbk();
    void recordCommandsInAFolderNamedInGbk_data();
    void recordCommandsInAFolderNamedInGbk();
    void usage_data();
    void usage();
    void onlyTheKeyOpensIt();
    void sealAndUnsealThroughTheTool();
    void oneTimeCodeOfARecord();
};

void KeyvoraStoreTest::initTestCase()
{
    // Stops the whole run at once if the tool is missing, naming the path looked at.
    QVERIFY2(QFileInfo(Tool()).isExecutable(), qPrintable(Tool()));
}

void KeyvoraStoreTest::initCreatesStoreOnce()
{
    QTemporaryDir dir;
    QByteArray output;
    // The tool must print where it put the store.
    QCOMPARE(RunTool(Tool(), {"init", dir.path()}, {}, &output), 0);
    const QString path = StorePath(dir.path());
    QVERIFY(output.contains(path.toUtf8()));
    // An empty store the program can use: management with its three columns.
    StoreConnection connection;
    QVERIFY(connection.Open(path, kPassword));
    // The user is stored as "abc" and looked up as "ABC": the lookup must not depend on letter
    // case.
    QVERIFY(connection.Execute(statements::UserInsert("abc", "1", "2")));
    const ScopedResult row(connection, connection.Query(statements::UserLookup("ABC")));
    QCOMPARE(connection.ReadTextStrict(row, QStringLiteral("username")), QStringLiteral("abc"));
    QCOMPARE(connection.ReadText(row, QStringLiteral("password2")), QStringLiteral("2"));
    // Neither read nor write for others may be set on the new store.
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());

    // A second init leaves the store as it is.
    connection.Close();
    // Taken after the connection is closed, so the comparison sees the bytes as the first init and
    // this connection left them.
    const QByteArray before = FileBytes(path);
    // Exit 2 with "already exists", and not one byte of the store may change.
    QCOMPARE(RunTool(Tool(), {"init", dir.path()}, {}, &output), 2);
    QVERIFY(output.contains("already exists"));
    QCOMPARE(FileBytes(path), before);
}

void KeyvoraStoreTest::initRefusesWhatIsThere_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("empty file") << "empty";
    QTest::newRow("other file") << "text";
    QTest::newRow("dangling link") << "link";
}

void KeyvoraStoreTest::initRefusesWhatIsThere()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = StorePath(dir.path());
    if (kind == "empty")
        WriteFile(path, {});
    else if (kind == "text")
        WriteFile(path, "keep me");
    else
        QVERIFY(QFile::link(dir.filePath("nowhere"), path));
    const QByteArray before = FileBytes(path);
    QCOMPARE(RunTool(Tool(), {"init", dir.path()}, {}), 2);
    QCOMPARE(FileBytes(path), before);
    // Proves init did not write through the link.
    QVERIFY(!QFileInfo::exists(dir.filePath("nowhere")));
}

void KeyvoraStoreTest::checkListsUsersAndRecords()
{
    QTemporaryDir dir;
    QVERIFY(RunTool(Tool(), {"init", dir.path()}, {}) == 0);
    {
        StoreConnection connection;
        QVERIFY(connection.Open(StorePath(dir.path()), kPassword));
        // Each user and its record table go in together; "ghost" below gets a user row but no
        // table.
        QVERIFY(connection.ExecuteTogether(
            {statements::UserInsert("abc", "1", "1"), statements::RecordTableCreate("abc")}));
        QVERIFY(connection.ExecuteTogether(
            {statements::UserInsert("张三", "1", "1"), statements::RecordTableCreate("张三")}));
        QVERIFY(connection.Execute(statements::UserInsert("ghost", "1", "1")));
        // Only 张三 gets records (IDs 1 to 3), so the counts below can tell the users apart.
        for (int id = 1; id <= 3; ++id)
            QVERIFY(connection.Execute(
                statements::RecordInsert("张三", {QString::number(id), "u", "p", ""})));
    }
    // A user without a record table is old damage: named with its class, exit 3.
    QByteArray output;
    QCOMPARE(RunTool(Tool(), {"check", dir.path()}, {}, &output), 3);
    const QString text = QString::fromUtf8(output);
    QVERIFY2(text.contains("DAMAGED"), qPrintable(text));
    QVERIFY2(text.contains(R"(problem (old damage): user "ghost" has no record table)"),
             qPrintable(text));
    // ghost is counted among the login users even though its table is missing.
    QVERIFY2(text.contains("3 login user(s)"), qPrintable(text));
    QVERIFY2(text.contains("abc: 0 record(s)"), qPrintable(text));
    QVERIFY2(text.contains("张三: 3 record(s)"), qPrintable(text));
    QVERIFY2(text.contains("ghost: no record table"), qPrintable(text));
}

void KeyvoraStoreTest::checkFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    // Files that cannot be read as a store at all give 2; a store that opens but is damaged
    // further in gives 3.
    QTest::newRow("missing") << "missing" << 2;
    QTest::newRow("not a store") << "text" << 2;
    QTest::newRow("first page damaged") << "header" << 2;
    QTest::newRow("later page damaged") << "page" << 3;
}

void KeyvoraStoreTest::checkFailures()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const QString path = StorePath(dir.path());
    if (kind == "text") {
        // 2500 bytes of plain text where the store should be.
        WriteFile(path, QByteArray("text\n").repeated(500));
    } else if (kind != "missing") {
        QVERIFY(RunTool(Tool(), {"init", dir.path()}, {}) == 0);
        {
            StoreConnection connection;
            QVERIFY(connection.Open(path, kPassword));
            QVERIFY(connection.Execute(statements::RecordTableCreate("abc")));
            // Enough records that the file is larger than 4096 bytes, so the damage below can fall
            // outside the first 4096-byte block.
            for (int id = 1; id <= 200; ++id)
                QVERIFY(connection.Execute(
                    statements::RecordInsert("abc", {QString::number(id), "u", "p", "r"})));
        }
        QByteArray bytes = FileBytes(path);
        QVERIFY(bytes.size() > 4096);
        // header damages bytes 200 to 299; page damages 100 bytes ending 500 before the end, e.g.
        // bytes 7592 to 7691 of an 8192-byte file.
        const int start = kind == "header" ? 200 : int(bytes.size()) - 600;
        for (int i = start; i < start + 100; ++i)
            bytes[i] = char(bytes[i] ^ 0x33);
        WriteFile(path, bytes);
    }
    const QByteArray before = FileBytes(path);
    QByteArray output;
    QCOMPARE(RunTool(Tool(), {"check", dir.path()}, {}, &output), exitCode);
    QVERIFY(!output.isEmpty());
    // check, even when it fails, leaves the file exactly as it found it.
    QCOMPARE(FileBytes(path), before);
}

// A store made by hand: the login users abc (records 1 and 2) and bob (none), then the
// row's statements, sent as they stand.
void KeyvoraStoreTest::checkFindsWhatTheProgramNeverMakes_data()
{
    // Each row's statements build something the program itself never builds, and problem is the
    // line check must print for it.
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QString>("problem");
    QTest::newRow("trigger copying records")
        << QStringList{"CREATE TRIGGER copy AFTER INSERT ON abc BEGIN INSERT INTO bob "
                       "SELECT * FROM abc WHERE ID = NEW.ID; END"}
        << R"(problem (unsafe): user "abc": trigger "copy" on the record table)";
    QTest::newRow("view for a record table")
        << QStringList{"DROP TABLE bob", "CREATE VIEW bob AS SELECT * FROM abc"}
        << R"(problem (unsafe): user "bob": the record table is a view "bob")";
    QTest::newRow("record table of no user")
        << QStringList{"CREATE TABLE carol (ID INT, 用户名 TEXT, 口令 TEXT, 备注 TEXT)"}
        << R"(problem (old damage): record table "carol" belongs to no user)";
    QTest::newRow("users sharing a table through letter case")
        << QStringList{"INSERT INTO management VALUES ('ABC', '1', '1')"}
        << R"(problem (unsafe): users "abc", "ABC" share one record table)";
    QTest::newRow("a table of the identities' name that is not the program's")
        << QStringList{"CREATE TABLE Keyvora_Fields (x)"}
        << R"(problem (old damage): table "Keyvora_Fields" is not the one Keyvora keeps identities in; none are kept)";
    // abc already holds ID 2, so this row makes the count 2.
    QTest::newRow("duplicate ID")
        << QStringList{"INSERT INTO abc VALUES (2, 'u', 'p', 'again')"}
        << R"(problem (old damage): user "abc": the record table holds ID 2 2 times)";
}

void KeyvoraStoreTest::checkFindsWhatTheProgramNeverMakes()
{
    QFETCH(QStringList, statements);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QVERIFY(RunTool(Tool(), {"init", dir.path()}, {}) == 0);
    {
        StoreConnection connection;
        QVERIFY(connection.Open(StorePath(dir.path()), kPassword));
        for (const QString& user : {QStringLiteral("abc"), QStringLiteral("bob")})
            QVERIFY(connection.ExecuteTogether(
                {statements::UserInsert(user, "1", "1"), statements::RecordTableCreate(user)}));
        for (int id = 1; id <= 2; ++id)
            QVERIFY(connection.Execute(
                statements::RecordInsert("abc", {QString::number(id), "u", "p", ""})));
        QByteArray before;
        // Before the row's statements the store checks clean, so the exit 3 below can only come
        // from them.
        QCOMPARE(RunTool(Tool(), {"check", dir.path()}, {}, &before), 0);
        for (const QString& statement : statements)
            QVERIFY2(connection.Execute(statement), qPrintable(statement));
    }
    QByteArray output;
    QCOMPARE(RunTool(Tool(), {"check", dir.path()}, {}, &output), 3);
    const QString text = QString::fromUtf8(output);
    // A store with a problem must never also be called intact.
    QVERIFY2(!text.contains("intact"), qPrintable(text));
    QVERIFY2(text.contains(problem), qPrintable(text));
}

// A name holding a line break, a backslash or a direction mark stays on its own line.
void KeyvoraStoreTest::checkPrintsEveryNameOnOneLine()
{
    QTemporaryDir dir;
    QVERIFY(RunTool(Tool(), {"init", dir.path()}, {}) == 0);
    // The first name tries to forge a second listing line with a line break and a carriage return;
    // the second holds a real backslash, the letters x0a and U+202E; the third is used only as a
    // table name.
    const QString names[] = {QStringLiteral("x: 0 record(s)\n  root: 5 record(s)\r"),
                             QStringLiteral("back\\x0aslash\u202Eevil"),
                             QStringLiteral("orphan\ntable")};
    {
        StoreConnection connection;
        QVERIFY(connection.Open(StorePath(dir.path()), kPassword));
        // The first two names become users with record tables; the third gets a table and no user,
        // so it is reported as an orphan.
        for (int i = 0; i < 2; ++i)
            QVERIFY(connection.ExecuteTogether({statements::UserInsert(names[i], "1", "1"),
                                                statements::RecordTableCreate(names[i])}));
        QVERIFY(connection.Execute(statements::RecordTableCreate(names[2])));
    }
    QByteArray output;
    QCOMPARE(RunTool(Tool(), {"check", dir.path()}, {}, &output), 3);
    const QStringList lines = QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
    // The forged line must not appear as a line of its own.
    QVERIFY2(!lines.contains(QStringLiteral("  root: 5 record(s)")), output.constData());
    // Line break and carriage return come out as \x0a and \x0d, so the whole name stays on one
    // line.
    QVERIFY2(lines.contains(R"(  x: 0 record(s)\x0a  root: 5 record(s)\x0d: 0 record(s))"),
             output.constData());
    QVERIFY2(lines.contains(R"(  back\\x0aslash\u202eevil: 0 record(s))"), output.constData());
    QVERIFY2(lines.contains(
                 R"(  problem (old damage): record table "orphan\x0atable" belongs to no user)"),
             output.constData());
    QVERIFY(!output.contains('\r'));
    // Neither a raw carriage return nor the UTF-8 bytes of U+202E may reach the output.
    QVERIFY(!output.contains("\xe2\x80\xae")); // U+202E itself
}

// A folder whose name is not valid UTF-8 ("工具" in GBK), given as its bytes through a
// shell: the store is made in it and checked there, and nowhere else.
void KeyvoraStoreTest::folderNamedInGbk()
{
    QTemporaryDir base;
    // Built as raw bytes, so the folder name never passes through a QString that could change it.
    const QByteArray odd = QFile::encodeName(base.path()) + "/\xb9\xa4\xbe\xdf";
    QCOMPARE(mkdir(odd.constData(), 0700), 0);
    // The octal escapes give printf the same four bytes, so the tool receives the name as bytes
    // from the shell; check runs only if init succeeded.
    const QString command =
        QStringLiteral("d=\"$(printf '%1/\\271\\244\\276\\337')\"; \"%2\" init \"$d\" && "
                       "\"%2\" check \"$d\"")
            .arg(base.path(), Tool());
    QByteArray output;
    const int exitCode = RunTool("sh", {"-c", command}, {}, &output);
    // The store is in the folder itself; the parent holds nothing else.
    const bool made = access((odd + "/management.mdb").constData(), F_OK) == 0;
    int inBase = 0;
    if (DIR* listing = opendir(QFile::encodeName(base.path()).constData())) {
        // Counts every entry whose name does not start with a dot; only the GBK folder may be
        // there, so no second, re-encoded folder was made.
        while (const dirent* entry = readdir(listing))
            inBase += entry->d_name[0] != '.';
        closedir(listing);
    }
    // Given its name back, so that the temporary folder can be removed.
    QCOMPARE(rename(odd.constData(), QFile::encodeName(base.filePath("gbk")).constData()), 0);
    QCOMPARE(exitCode, 0);
    QVERIFY2(made, output.constData());
    QCOMPARE(inBase, 1);
    QVERIFY2(output.contains("intact"), output.constData());
}

void KeyvoraStoreTest::recordCommandsInAFolderNamedInGbk_data()
{
    QTest::addColumn<QString>("command"); // the tool's arguments; "$d" is the folder
    QTest::addColumn<bool>("decoy");      // a folder named as the GBK name decodes is there
    QTest::addColumn<QByteArray>("said");
    // Every command is tested twice, once with and once without a decoy folder.
    for (const bool decoy : {false, true}) {
        // Returns the new row so that the column values can be streamed into it.
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(QStringLiteral("%1%2").arg(
                name, decoy ? ", beside a folder named as the name decodes" : "")));
        };
        row("seal") << "seal \"$d\" bob --password-stdin --lowest-cost" << decoy
                    << QByteArray("sealed the records of bob");
        row("unseal") << "unseal \"$d\" bob --password-stdin" << decoy
                      << QByteArray("unsealed the records of bob");
        row("report") << "report \"$d\" bob --password-stdin" << decoy
                      << QByteArray("health check of 2 record(s) of bob");
        // The password comes before the user here, as this form of check is written.
        row("check with a user's password")
            << "check \"$d\" --password-stdin bob" << decoy
            << QByteArray("bob: 2 record(s) open with the password");
    }
}

// seal, unseal, report and check DIR --password-stdin USER in a folder named "工具" in GBK,
// given as its bytes through a shell: they act on that folder's store, never on a folder
// whose name is what those bytes decode to (four replacement marks).
void KeyvoraStoreTest::recordCommandsInAFolderNamedInGbk()
{
    QFETCH(QString, command);
    QFETCH(bool, decoy);
    QFETCH(QByteArray, said);
    QTemporaryDir base;
    const QString plain = base.filePath("plain");
    const QString other = base.filePath("other");
    // Makes a folder with a store holding user bob (password "pw") and one record per account, IDs
    // from 1; each step runs only if the one before succeeded.
    const auto make = [](const QString& dir, const QStringList& accounts) {
        StoreConnection connection;
        QList<Statement> statements{statements::UserInsert("bob", "pw", "pw"),
                                    statements::RecordTableCreate("bob")};
        for (int i = 0; i < accounts.size(); ++i)
            statements << statements::RecordInsert(
                "bob", {QString::number(i + 1), accounts[i], "p" + QString::number(i), ""});
        return QDir().mkdir(dir) && CreateEmptyStore(StorePath(dir), kPassword) &&
               connection.Open(StorePath(dir), kPassword) && connection.ExecuteTogether(statements);
    };
    // plain gets two records, matching the "2 record(s)" the rows expect; other's only account
    // name, "decoy", must never appear in the output.
    QVERIFY(make(plain, {"mail", "shop"}));
    QVERIFY(make(other, {"decoy"}));
    const bool unsealing = command.startsWith("unseal");
    // unseal needs sealed records, and check with a password is tested on sealed ones, so both
    // stores are sealed first; other then starts in the same state as plain.
    const bool sealedFirst = unsealing || command.startsWith("check");
    for (const QString& dir : {plain, other})
        if (sealedFirst)
            QCOMPARE(
                RunTool(Tool(), {"seal", dir, "bob", "--password-stdin", "--lowest-cost"}, "pw\n"),
                0);
    // Whether bob's stored password is in the sealed form, read on a fresh connection after the
    // tool has run.
    const auto sealed = [](const QString& dir) {
        StoreConnection connection;
        return connection.Open(StorePath(dir), kPassword) &&
               IsSealedPassword(LoginUsers(connection).LookUp("bob")->password);
    };
    const QByteArray root = QFile::encodeName(base.path());
    const QByteArray gbk = root + "/\xb9\xa4\xbe\xdf";
    // What a decode and re-encode through Qt makes of the GBK bytes; they are not valid UTF-8, so
    // the result differs, which the next line requires.
    const QByteArray decoded = QFile::encodeName(QFile::decodeName(gbk));
    QVERIFY(decoded != gbk);
    QCOMPARE(::rename(QFile::encodeName(plain).constData(), gbk.constData()), 0);
    if (decoy)
        QCOMPARE(::rename(QFile::encodeName(other).constData(), decoded.constData()), 0);
    const QString shell =
        QStringLiteral("d=\"$(printf '%1/\\271\\244\\276\\337')\"; echo pw | \"%2\" %3")
            .arg(base.path(), Tool(), command);
    QByteArray output;
    const int exitCode = RunTool("sh", {"-c", shell}, {}, &output);
    // Given their names back, so that the temporary folder can be removed.
    QCOMPARE(::rename(gbk.constData(), QFile::encodeName(plain).constData()), 0);
    if (decoy)
        QCOMPARE(::rename(decoded.constData(), QFile::encodeName(other).constData()), 0);
    QVERIFY2(exitCode == 0 && output.contains(said), output.constData());
    QVERIFY2(!output.contains("decoy"), output.constData());
    // seal leaves plain sealed, check keeps it sealed, unseal and report leave it unsealed; e.g.
    // for "unseal", sealedFirst is true but unsealing clears it.
    const bool sealedNow = command.startsWith("seal") || (sealedFirst && !unsealing);
    QCOMPARE(sealed(plain), sealedNow);
    // other must end as it started, which proves no command touched it.
    QCOMPARE(sealed(other), sealedFirst);
}

void KeyvoraStoreTest::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"repair"};
    QTest::newRow("too many") << QStringList{"init", "a", "b"};
    // A directory that does not exist is treated as a bad argument (exit 1), not as a store that
    // cannot be opened.
    QTest::newRow("not a directory") << QStringList{"init", "/nonexistent/dir"};
}

void KeyvoraStoreTest::usage()
{
    QFETCH(QStringList, arguments);
    QByteArray output;
    QCOMPARE(RunTool(Tool(), arguments, {}, &output), 1);
    QVERIFY(!output.isEmpty());
}

void KeyvoraStoreTest::onlyTheKeyOpensIt()
{
    // A missing command-line tool fails the test rather than skipping it.
    QVERIFY2(!QStandardPaths::findExecutable("sqlcipher").isEmpty() &&
                 !QStandardPaths::findExecutable("sqlite3").isEmpty(),
             "sqlcipher and sqlite3 are needed (setup.sh installs them)");
    QTemporaryDir dir;
    QVERIFY(RunTool(Tool(), {"init", dir.path()}, {}) == 0);
    const QString path = StorePath(dir.path());
    QByteArray output;
    // The plain sqlite3 tool must not read the file, so the store is encrypted on disk; only the
    // output is checked, not the exit code.
    RunTool("sqlite3", {path}, ".tables\n", &output);
    QVERIFY2(output.contains("not a database"), output.constData());
    // A wrong key must fail the same way.
    RunTool("sqlcipher", {path}, "PRAGMA key='wrong';\n.tables\n", &output);
    QVERIFY2(output.contains("not a database"), output.constData());
    QCOMPARE(
        RunTool("sqlcipher", {path}, "PRAGMA key='rvk40817qz';\n.schema management\n", &output), 0);
    // COLLATE NOCASE on username is what makes the lookup by "ABC" find "abc" in
    // initCreatesStoreOnce.
    QVERIFY2(output.contains("CREATE TABLE management (username TEXT COLLATE NOCASE, "
                             "password1 TEXT, password2 TEXT)"),
             output.constData());
}

// seal, check, export, import and unseal of one user, the password on standard input.
void KeyvoraStoreTest::sealAndUnsealThroughTheTool()
{
    // bob gets one record with a non-ASCII note; eve has an empty record table and is not sealed.
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.ExecuteTogether(
        {statements::UserInsert("bob", "pw", "pw"), statements::RecordTableCreate("bob"),
         statements::RecordInsert("bob", {"1", "mail", "hunter2", "家"}),
         statements::UserInsert("eve", "e", "e"), statements::RecordTableCreate("eve")}));
    connection.Close();
    const QString dir = store.dir.path();
    // Opens a connection of its own for each call; a store that does not open gives a row that can
    // never match, rather than an empty list.
    const auto rows = [&] {
        StoreConnection c;
        return c.Open(store.path, kPassword) ? Column(c, "select ID||'|'||用户名||'|'||口令||'|'||"
                                                         "备注 from bob")
                                             : QStringList{"<not opened>"};
    };
    const QStringList plain = rows();
    QByteArray output;
    // A wrong password exits 4 and leaves the records untouched.
    QCOMPARE(RunTool(Tool(), {"seal", dir, "bob", "--password-stdin"}, "wrong\n", &output), 4);
    QCOMPARE(rows(), plain);
    QCOMPARE(RunTool(Tool(), {"seal", dir, "bob", "--password-stdin"}, "pw\n", &output), 0);
    // After sealing, the record's password no longer shows in the table in plain text.
    QVERIFY(!rows().join(u'\n').contains("hunter2"));
    // Without --lowest-cost, seal stores bob's key text at the program's own cost.
    QVERIFY(BobsKeyCostIs(store.path, sealing::ProgramCost()));
    // Neither the record's password nor the login password may be echoed.
    QVERIFY(!output.contains("hunter2") && !output.contains("pw\n"));

    QCOMPARE(RunTool(Tool(), {"check", dir}, {}, &output), 0);
    // Without a password, check still reports bob as sealed and counts eve.
    QVERIFY2(output.contains("bob: 1 record(s), sealed\n") && output.contains("eve: 0 record(s)\n"),
             output.constData());
    QCOMPARE(RunTool(Tool(), {"check", dir, "--password-stdin", "bob"}, "pw\n", &output), 0);
    QVERIFY2(output.contains("bob: 1 record(s) open with the password"), output.constData());
    QCOMPARE(RunTool(Tool(), {"check", dir, "--password-stdin", "bob"}, "x\n", &output), 4);
    // The sealed records damaged: the check says they do not open.
    QVERIFY(connection.Open(store.path, kPassword));
    // A temporary table belongs to this connection only, so the same connection is kept open until
    // the originals are put back.
    QVERIFY(connection.Execute("create temp table sealed as select k, uid from keyvora_fields "
                               "where k<-17592186044416"));
    // Replaces the 31st character of each such uid with a zero byte and keeps its length.
    QVERIFY(connection.Execute("update keyvora_fields set uid=substr(uid,1,30)||x'00'||"
                               "substr(uid,32) where k<-17592186044416"));
    QCOMPARE(RunTool(Tool(), {"check", dir, "--password-stdin", "bob"}, "pw\n", &output), 3);
    QVERIFY2(output.contains("do not open") && !output.contains("hunter2"), output.constData());
    // Each row gets back its saved uid, matched by k.
    QVERIFY(connection.Execute("update keyvora_fields set uid=(select uid from sealed where "
                               "sealed.k=keyvora_fields.k) where k<-17592186044416"));
    // A sealed record deleted behind the program's back is named; put back as it was, the
    // records are the ones the program left.
    QVERIFY(connection.Execute("create temp table saved as select * from bob"));
    QVERIFY(connection.Execute("delete from bob"));
    QCOMPARE(RunTool(Tool(), {"check", dir, "--password-stdin", "bob"}, "pw\n", &output), 3);
    // The one deleted record must be reported as missing against what the program left.
    QVERIFY2(output.contains("not the ones this program left: deleted: 1;"), output.constData());
    QVERIFY(connection.Execute("insert into bob select * from saved"));
    // With the rows back, the check passes again.
    QCOMPARE(RunTool(Tool(), {"check", dir, "--password-stdin", "bob"}, "pw\n", &output), 0);
    connection.Close();

    const QString csv = dir + "/out.csv";
    QCOMPARE(RunTool(Tool(), {"export", dir, "bob", csv, "--password-stdin"}, "pw\n", &output), 0);
    const QByteArray exported = FileBytes(csv);
    // Exported in plain text, with the record's user name and password side by side.
    QVERIFY2(exported.contains("\"mail\",\"hunter2\""), exported.constData());
    // The exported text plus one added row, shop with password s3 and the remaining fields empty.
    WriteFile(csv + "2", exported + "\"shop\",\"s3\",\"\",\"\",\"\",\"\",\"\"\n");
    QCOMPARE(
        RunTool(Tool(), {"import", dir, "bob", csv + "2", "--password-stdin"}, "pw\n", &output), 0);
    // The file holds both the exported record and shop, and only one record is reported added.
    QVERIFY2(output.contains("added 1 record(s)"), output.constData());
    // The imported record is stored sealed as well.
    QVERIFY(!rows().join(u'\n').contains("shop"));

    QCOMPARE(RunTool(Tool(), {"unseal", dir, "bob", "--password-stdin"}, "pw\n", &output), 0);
    // After unsealing, the rows are the plain ones from before plus the imported record as ID 2
    // with an empty note.
    QCOMPARE(rows(), QStringList(plain) << "2|shop|s3|");
    QVERIFY(connection.Open(store.path, kPassword));
    // bob's login columns are "pw" again and eve's were never changed.
    QCOMPARE(Column(connection, "select password1||password2 from management"),
             (QStringList{"pwpw", "ee"}));
    connection.Close();

    // The quick cost for throw-away stores: sealing only, at the lowest cost a login accepts.
    QCOMPARE(RunTool(Tool(), {"unseal", dir, "bob", "--password-stdin", "--lowest-cost"}, "pw\n",
                     &output),
             1);
    QCOMPARE(
        RunTool(Tool(), {"seal", dir, "bob", "--lowest-cost", "--password-stdin"}, "pw\n", &output),
        0);
    // Sealing at the lowest cost stores that cost in bob's key text, and check with the password
    // still opens the records.
    QVERIFY(BobsKeyCostIs(store.path, sealing::LowestCost()));
    QCOMPARE(RunTool(Tool(), {"check", dir, "--password-stdin", "bob"}, "pw\n", &output), 0);
}

// code DIR USER ID prints the record's current one-time code, and says why when there is
// none.
void KeyvoraStoreTest::oneTimeCodeOfARecord()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    // bob gets records 1 (mail), 2 (old) and 3 (plain), which the code commands below ask for by
    // ID.
    QVERIFY(LoginUsers(connection).Create("bob", "pw", "pw").ok());
    UserRecords records(connection, *LoginUsers(connection).Identify("bob", "pw"));
    const auto withCode = records.Add({{}, "mail", "p", ""});
    const auto hotp = records.Add({{}, "old", "p", ""});
    QVERIFY(records.Add({{}, "plain", "p", ""}).ok());
    const QString uri = "otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&digits=8";
    // Record 1 gets a time-based code of eight digits; record 2 gets a counter-based one.
    QVERIFY(records.SetExtras(*withCode, {{}, uri, {}, {}}).ok());
    QVERIFY(
        records.SetExtras(*hotp, {{}, "otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV", {}, {}}).ok());
    connection.Close();
    const QString dir = store.dir.path();

    QByteArray output;
    // The code is computed before and after the run, since the tool may run across the change from
    // one code to the next.
    const QString before = otp::CodeAt(uri, QDateTime::currentSecsSinceEpoch())->digits;
    QCOMPARE(RunTool(Tool(), {"code", dir, "bob", "1", "--password-stdin"}, "pw\n", &output), 0);
    const QString after = otp::CodeAt(uri, QDateTime::currentSecsSinceEpoch())->digits;
    // Standard output and error come merged: the code is the line of eight digits.
    const QString printed =
        QRegularExpression("(?m)^\\d{8}$").match(QString::fromLatin1(output)).captured();
    QVERIFY2((printed == before || printed == after) && output.contains("valid for"),
             output.constData());
    // A counter-based code is refused with exit 3, as are a record without a code and an ID that
    // does not exist.
    QCOMPARE(RunTool(Tool(), {"code", dir, "bob", "2", "--password-stdin"}, "pw\n", &output), 3);
    QVERIFY2(output.contains("of a kind that gives no code here"), output.constData());
    QCOMPARE(RunTool(Tool(), {"code", dir, "bob", "3", "--password-stdin"}, "pw\n", &output), 3);
    QVERIFY2(output.contains("keeps no one-time code"), output.constData());
    QCOMPARE(RunTool(Tool(), {"code", dir, "bob", "9", "--password-stdin"}, "pw\n", &output), 3);
    QVERIFY2(output.contains("has no record with ID 9"), output.constData());
    // A wrong password gives 4, and leaving out --password-stdin is a bad argument (1).
    QCOMPARE(RunTool(Tool(), {"code", dir, "bob", "1", "--password-stdin"}, "no\n", &output), 4);
    QCOMPARE(RunTool(Tool(), {"code", dir, "bob"}, {}, &output), 1);
}

// No GUI objects are used, so a core application is enough.
QTEST_GUILESS_MAIN(KeyvoraStoreTest)
#include "tst_keyvorastore.moc"
