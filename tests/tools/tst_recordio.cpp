// keyvora-store export, import and report, run as a program on real stores: the login
// check, each source's file, files refused whole, duplicates, dry runs, the round trip and
// the health report.

#include "store/StoreFixture.h"
#include "support/StoredRecords.h"

#include "store/RecordStatements.h"
#include "store/engine/Statements.h"

#include <QTest>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace kv;
using namespace kvtest;

namespace {

using Records = QList<kv::Record>; // in ID order

// Builds the path of the built keyvora-store binary at compile time from KV_BINARY_DIR, so
// initTestCase can check it once before any slot runs it as a separate process.
QString Tool()
{
    return QStringLiteral(KV_BINARY_DIR "/tools/keyvora-store");
}

// A store with the login users 甲 (password "pw 1") holding two records with IDs 1 and
// 5, and abc (password "abc") with none.
bool MakeStore(const QString& dir)
{
    const QString path = StorePath(dir);
    StoreConnection connection;
    // Short-circuits at the first failing step: the store is created and opened with the fixture's
    // kPassword, then both users, their record tables and 甲's two records go in one
    // ExecuteTogether call. A false return makes the caller's QVERIFY stop before the tool ever
    // runs on a half-made store.
    return CreateEmptyStore(path, kPassword) && connection.Open(path, kPassword) &&
           connection.ExecuteTogether(
               {statements::UserInsert("甲", "pw 1", "pw 1"), statements::RecordTableCreate("甲"),
                statements::UserInsert("abc", "abc", "abc"), statements::RecordTableCreate("abc"),
                statements::RecordInsert("甲", {"1", "old", "p0", ""}),
                statements::RecordInsert("甲", {"5", "mail", "p5", "备注"})});
}

// Opens the store afresh for each read, so what it returns is what the tool left on disk, sorted
// into ID order. When the store cannot be opened it returns one record whose ID is "cannot open",
// so a comparison with any expected list fails visibly instead of matching an empty list.
Records ReadRecords(const QString& dir, const QString& user)
{
    StoreConnection connection;
    if (!connection.Open(StorePath(dir), kPassword))
        return {kv::Record(QStringLiteral("cannot open"), {}, {}, {})};
    return kvtest::Sorted(kvtest::StoredRecords(connection, user));
}

// 甲's records as MakeStore writes them, in ID order. Tests compare against kBefore plus the
// expected additions, and those additions start at ID 6, one past the highest held ID 5, not at 3.
const Records kBefore{Record("1", "old", "p0", ""), Record("5", "mail", "p5", "备注")};

// Appends --password-stdin to every command and passes the password followed by one "\n" as the
// tool's input, so an empty password sends just a line end. The output pointer may be null when a
// test needs only the exit code.
int Run(const QStringList& arguments, const QByteArray& password, QByteArray* output = nullptr)
{
    return RunTool(Tool(), arguments + QStringList{"--password-stdin"}, password + "\n", output);
}

} // namespace

// Each slot builds its own store in a QTemporaryDir, runs the tool as a separate process and then
// opens the store itself to see what changed, so no slot depends on what another left behind.
class RecordIoTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void import_data();
    void import();
    void importIsAllOrNothing();
    void refusals_data();
    void refusals();
    void dryRunChangesNothing();
    void roundTrip();
    void passwordTypedAtTerminal();
    void report();
};

void RecordIoTest::initTestCase()
{
    // Fails the whole run once, naming the path, when the binary is missing or not executable,
    // instead of every slot failing on a tool that cannot start.
    QVERIFY2(QFileInfo(Tool()).isExecutable(), qPrintable(Tool()));
}

void RecordIoTest::import_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<Records>("added"); // after kBefore
    // A piece of the tool's output that must appear; it is checked with contains, so it need not
    // be the whole message.
    QTest::addColumn<QByteArray>("said");

    const QByteArray ours = "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\"\r\n";
    // New rows get IDs 6 and 7, hence "IDs 6 to 7". The doubled quote unescapes to one quote, and
    // the CRLF inside the quoted note stays in the remark. Where the title equals the user name,
    // as here, the remark is the note alone.
    QTest::newRow("our export before the further fields: Chinese, commas, quotes, line breaks")
        << ours + "\"甲\",\"张三\",\"张三\",\"口,令\"\"x\",\"\",\"两行\r\n备注\"\r\n"
                  "\"甲\",\"b\",\"b\",\"pb\",\"\",\"\"\r\n"
        << 0 << Records{Record("6", "张三", "口,令\"x", "两行\r\n备注"), Record("7", "b", "pb", "")}
        << QByteArray("IDs 6 to 7");
    // The byte-order mark is dropped and the four columns after Notes are ignored. The title Bank
    // differs from the user name me, so it is put before the note as "Bank | pin".
    QTest::newRow("KeePassXC with its newer columns, byte-order mark")
        << QByteArray("\xEF\xBB\xBF\"Group\",\"Title\",\"Username\",\"Password\",\"URL\","
                      "\"Notes\",\"TOTP\",\"Icon\",\"Last Modified\",\"Created\"\n"
                      "\"Root\",\"Bank\",\"me\",\"s3\",\"https://bank.example\",\"pin\",\"\",\"0\","
                      "\"2024-01-01\",\"2024-01-01\"\n")
        << 0 << Records{Record("6", "me", "s3", "Bank | pin")} << QByteArray("added 1");
    // The first row's name github.com adds nothing to the remark, while wiki, on a row with no
    // user name, is kept in front of the note. That row's user name becomes wiki.example, the host
    // of its address.
    QTest::newRow("Chrome: empty user name falls back to the address's host")
        << QByteArray("name,url,username,password,note\n"
                      "github.com,https://github.com/login,octo,gh,\n"
                      "wiki,https://wiki.example/,,w1,shared\n")
        << 0
        << Records{Record("6", "octo", "gh", ""),
                   Record("7", "wiki.example", "w1", "wiki | shared")}
        << QByteArray("added 2");
    // This layout has no name or title column, so the remark stays empty and guid, realm and time
    // columns are not kept.
    QTest::newRow("Firefox")
        << QByteArray(
               "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\","
               "\"timeCreated\",\"timeLastUsed\",\"timePasswordChanged\"\n"
               "\"https://mail.example\",\"fox\",\"ff\",,\"https://mail.example\",\"{1}\","
               "\"1\",\"2\",\"3\"\n")
        << 0 << Records{Record("6", "fox", "ff", "")} << QByteArray("added 1");
    // Traced by line: 2 equals held record 5 (mail, p5, 备注) and is skipped; 3 is added as ID 6; 4
    // repeats 3 and is skipped; 5 has a password but neither title nor user; 6 has only a title.
    // The lines in each message are listed in ascending order.
    QTest::newRow("rows already held, or repeated in the file, and incomplete rows are skipped")
        << ours + "甲,mail,mail,p5,,备注\nx,n,n,pn,,\nx,n,n,pn,,\nx,,,nopw,,\nx,nouser,,,,\n"
        << 0 << Records{Record("6", "n", "pn", "")}
        << QByteArray("skipped 2 row(s) already held (lines 2, 4)\nskipped 1 row(s) without a "
                      "password (lines 6)\nskipped 1 row(s) with a password but no account user "
                      "name (lines 5)");
    QTest::newRow("secure notes are counted, columns not kept are named")
        << QByteArray("url,username,password,totp,extra,name,grouping,fav\n"
                      "http://sn,,,,note text,Note,,0\nhttps://a.example,u,p,SECRET,,A,,1\n")
        << 0 << Records{Record("6", "u", "p", "A")}
        << QByteArray("skipped 1 row(s) that are not logins (notes, aliases, cards) (lines 2)\n"
                      "not kept: column fav (lines 3)");
    // A header with no rows is not a fault: exit 0 and "added no record".
    QTest::newRow("header only") << ours << 0 << Records{} << QByteArray("added no record");

    // Refused whole, with the line: nothing is added.
    QTest::newRow("empty file") << QByteArray() << 3 << Records{} << QByteArray("line 1: ");
    QTest::newRow("unknown header")
        << QByteArray("user,pass\na,b\n") << 3 << Records{} << QByteArray("line 1: unknown header");
    QTest::newRow("quote never closed, after good rows")
        << ours + "x,a,a,pa,,\nx,b,b,pb,,\"open\nx,c,c,pc,,\n"
        << 3 << Records{} << QByteArray("line 3: ");
    QTest::newRow("row of the wrong width") << ours + "x,a,a,pa,,\nx,b,b,pb\n"
                                            << 3 << Records{} << QByteArray("line 3: ");
    // The bytes in the password column fit no encoding the detector names, so the file is refused
    // at that line instead of being stored garbled.
    QTest::newRow("an encoding that cannot be told") << ours + "x,a,a,\x81@\xD8\xA4\xB3\xF3,,\n"
                                                     << 3 << Records{} << QByteArray("line 2: ");
    // 网址,账号,口令,说明 and three rows in GBK, then one in UTF-8: refused, not garbled.
    QTest::newRow("a GBK file with a UTF-8 line appended")
        << QByteArray("\xCD\xF8\xD6\xB7,\xD5\xCB\xBA\xC5,\xBF\xDA\xC1\xEE,\xCB\xB5\xC3\xF7\n"
                      "\xCD\xF8\xD5\xBE,\xD5\xC5\xC8\xFD,p1,\xC2\xDB\xCC\xB3\xD5\xCB\xBA\xC5\n"
                      "\xD3\xCA\xBC\xFE,\xCD\xF5\xCE\xE5,p2,\xCD\xAC\xCA\xC2\xB5\xC4\n"
                      "\xD2\xF8\xD0\xD0,\xD5\xD4\xC1\xF9,p3,\xB9\xA4\xD7\xCA\xBF\xA8\n") +
               "邮箱,李四,p4,\n"
        << 3 << Records{} << QByteArray("line 5: this line is UTF-8, the rest of the file GB18030");
    // A NUL, which no window lets be stored, in any value, after a good row.
    for (const auto& [name, row] :
         {std::pair{"NUL in a user name", QByteArrayLiteral("x,n,a\0b,pw,,\n")},
          std::pair{"NUL in a password", QByteArrayLiteral("x,n,nb,p\0w,,\n")},
          std::pair{"NUL in a remark", QByteArrayLiteral("x,n,nc,pw,,r\0\n")}})
        QTest::newRow(name) << ours + "x,a,a,pa,,\n" + row << 3 << Records{}
                            << QByteArray("line 3: a value holds a NUL character");
}

// Writes each row's CSV, imports it as 甲 and compares the exit code, message and stored records.
// On any refusal added is empty, so the records must still equal kBefore and the output must also
// say "Nothing was added".
void RecordIoTest::import()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, exitCode);
    QFETCH(Records, added);
    QFETCH(QByteArray, said);
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path()));
    const QString file = dir.filePath("in.csv");
    WriteFile(file, csv);

    QByteArray output;
    // The password "pw 1" holds a blank, and the user name is passed in its Chinese form, so both
    // must reach the tool unchanged through argv and the input line.
    QCOMPARE(Run({"import", dir.path(), "甲", file}, "pw 1", &output), exitCode);
    QVERIFY2(output.contains(said), output.constData());
    if (exitCode != 0)
        QVERIFY2(output.contains("Nothing was added"), output.constData());
    QCOMPARE(ReadRecords(dir.path(), "甲"), kBefore + added);

    // The same file again adds nothing.
    if (exitCode == 0) {
        // A second import of the same file must add nothing, because every row it added is now
        // held and is skipped as a duplicate. Records held before the first import stay as they
        // were.
        QCOMPARE(Run({"import", dir.path(), "甲", file}, "pw 1", &output), 0);
        QVERIFY2(output.contains("added no record"), output.constData());
        QCOMPARE(ReadRecords(dir.path(), "甲"), kBefore + added);
    }
}

// A row the store refuses half way through (here a unique index made by hand) takes the
// rows before it back with it.
void RecordIoTest::importIsAllOrNothing()
{
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path()));
    {
        // The connection lives only inside this block, so it is closed before the tool opens the
        // store.
        StoreConnection connection;
        QVERIFY(connection.Open(StorePath(dir.path()), kPassword));
        // A unique index on the 用户名 column. Row 2 of the file has user mail with a new password,
        // so it is no duplicate of record 5 and is not skipped, but it hits the index after new1
        // was inserted. Exit 3 and an unchanged kBefore show new1 was taken back too.
        QVERIFY(connection.Execute("CREATE UNIQUE INDEX one_name ON [甲](用户名)"));
    }
    const QString file = dir.filePath("in.csv");
    WriteFile(file, "name,url,username,password\nn,,new1,p\nn,,mail,another\nn,,new2,p\n");
    QByteArray output;
    QCOMPARE(Run({"import", dir.path(), "甲", file}, "pw 1", &output), 3);
    QVERIFY2(output.contains("Nothing was added"), output.constData());
    QCOMPARE(ReadRecords(dir.path(), "甲"), kBefore);
}

void RecordIoTest::refusals_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said");

    // Every login fault is run for both commands. Login faults exit with 4, and a missing or
    // unusable path exits with 2.
    for (const QString command : {"export", "import"}) {
        // Prefixes each row name with the command and fills the first column, so row names stay
        // unique across both passes of the loop.
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(command + ": " + name)) << command;
        };
        row("wrong password") << "甲" << QByteArray("pw 2") << 4 << QByteArray("wrong password");
        // One trailing blank is enough to refuse: the password is compared as typed, not trimmed.
        row("password with a blank more")
            << "甲" << QByteArray("pw 1 ") << 4 << QByteArray("wrong password");
        row("empty password") << "甲" << QByteArray() << 4 << QByteArray("wrong password");
        row("unknown user") << "乙" << QByteArray("pw 1") << 4 << QByteArray("no login user");
        // abc exists, but ABC is refused, so login user names are matched with their letter case.
        row("user name in other letter case")
            << "ABC" << QByteArray("abc") << 4 << QByteArray("no login user");
        // abc's own password does not open 甲: each password is checked against the named user
        // only.
        row("another user's password")
            << "甲" << QByteArray("abc") << 4 << QByteArray("wrong password");
        // "nostore" and the other user values below are markers that refusals turns into paths.
        // Here the store path becomes a directory that holds no store.
        row("no store") << "nostore" << QByteArray("pw 1") << 2 << QByteArray("does not exist");
    }
    QTest::newRow("export: the file exists")
        << "export"
        << "exists" << QByteArray("pw 1") << 2 << QByteArray("already exists");
    QTest::newRow("import: no such file")
        << "import"
        << "missing" << QByteArray("pw 1") << 2 << QByteArray("cannot read");
    // Named for what it is, and never opened: a FIFO would wait for a writer for ever.
    QTest::newRow("import: a directory")
        << "import"
        << "directory" << QByteArray("pw 1") << 2 << QByteArray("is a directory, not a file");
    QTest::newRow("import: a FIFO")
        << "import"
        << "fifo" << QByteArray("pw 1") << 2 << QByteArray("is a FIFO (named pipe), not a file");
    // /dev/zero would yield bytes without end if read, so it must be refused by its kind before
    // any read.
    QTest::newRow("import: a device")
        << "import"
        << "device" << QByteArray("pw 1") << 2 << QByteArray("/dev/zero is a device, not a file");
}

// Nothing leaves or enters the store, and an existing export file stays as it was.
void RecordIoTest::refusals()
{
    QFETCH(QString, command);
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);
    QTemporaryDir dir;
    // The store lives in storeDir and every file in dir, so "nostore" can point the tool at dir
    // while the real store can still be read back afterwards.
    QTemporaryDir storeDir;
    QVERIFY(MakeStore(storeDir.path()));
    const QString store = user == "nostore" ? dir.path() : storeDir.path();
    const QString file = dir.filePath("records.csv");
    const QByteArray kept = "name,url,username,password\nn,,new,p\n";
    // The CSV file is written for every import and, for export, only under "exists", so that
    // refusal has a file to leave byte for byte as it was.
    if (command == "import" || user == "exists")
        WriteFile(file, kept);
    const QString other = dir.filePath("other");
    if (user == "missing")
        QFile::remove(file);
    else if (user == "directory")
        QVERIFY(QDir().mkdir(other));
    else if (user == "fifo")
        QCOMPARE(mkfifo(QFile::encodeName(other).constData(), 0600), 0);
    // Marker values stand for the login user 甲. Real user values such as 乙 and ABC are passed as
    // they are.
    const QString name =
        QStringList{"nostore", "exists", "missing", "directory", "fifo", "device"}.contains(user)
            ? "甲"
            : user;
    // The last argument is the path under test: the device, the directory or FIFO made above, or
    // the CSV file.
    const QString read = user == "device"                        ? QStringLiteral("/dev/zero")
                         : user == "directory" || user == "fifo" ? other
                                                                 : file;

    QByteArray output;
    QCOMPARE(Run({command, store, name, read}, password, &output), exitCode);
    QVERIFY2(output.contains(said), output.constData());
    // Both users are checked, since a fault could have written into either of the store's tables.
    QCOMPARE(ReadRecords(storeDir.path(), "甲"), kBefore);
    QCOMPARE(ReadRecords(storeDir.path(), "abc"), Records{});
    // An export with no earlier file must leave none behind. Otherwise the file, wherever it still
    // exists, must hold exactly the bytes written before.
    if (command == "export" && user != "exists")
        QVERIFY(!QFileInfo::exists(file));
    else if (user != "missing")
        QCOMPARE(FileBytes(file), kept);
}

void RecordIoTest::dryRunChangesNothing()
{
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path()));
    const QString file = dir.filePath("in.csv");
    // The row mail,p5 has no note, so its remark is empty and differs from record 5's 备注. It is
    // therefore not a duplicate, which makes three rows to add.
    WriteFile(file, "name,url,username,password,note\n,,新,p1,第一\n,,mail,p5,\n,,b,p2,\"x\ny\"\n");
    const QByteArray storeBytes = FileBytes(StorePath(dir.path()));

    QByteArray output;
    QCOMPARE(Run({"import", "--dry-run", dir.path(), "甲", file}, "pw 1", &output), 0);
    QCOMPARE(FileBytes(StorePath(dir.path())), storeBytes);
    QVERIFY2(output.contains("would add 3 record(s)"), output.constData());
    // Each announced record is shown as its ID, user name and remark, separated by two spaces. A
    // line break in a value is shown as \x0a, so every record stays on one line.
    QVERIFY2(output.contains("  6  新  第一\n  7  mail  \n  8  b  x\\x0ay\n"), output.constData());
    QVERIFY2(!output.contains("p1"), "the dry run shows no password");
    QVERIFY2(output.contains("nothing was changed"), output.constData());

    // The records the dry run announced are the ones the import then adds.
    QCOMPARE(Run({"import", dir.path(), "甲", file}, "pw 1", &output), 0);
    // The import adds exactly the IDs 6 to 8 the dry run listed, so both number new records the
    // same way.
    const Records added{Record("6", "新", "p1", "第一"), Record("7", "mail", "p5", ""),
                        Record("8", "b", "p2", "x\ny")};
    QCOMPARE(ReadRecords(dir.path(), "甲"), kBefore + added);
}

// Export from one user, import into another: the same texts exactly, in the same order,
// with IDs of the other user's own. The file is the
// owner's alone.
void RecordIoTest::roundTrip()
{
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path()));
    {
        StoreConnection connection;
        QVERIFY(connection.Open(StorePath(dir.path()), kPassword));
        // Values picked to test the writer: blanks at both ends, quotes, a backslash, comma and
        // semicolon, a leading zero, LF and CRLF inside values, a 5000-character remark, a value
        // starting with "=", a lone tab, and a remark already holding " | ".
        QVERIFY(connection.ExecuteTogether(
            {statements::RecordInsert("甲", {"7", " 空格 ", "'\"\\,;", "0123"}),
             statements::RecordInsert("甲", {"8", "行\n断", "p\r\nq", QString(5000, u'长')}),
             statements::RecordInsert("甲", {"9", "=cmd()", "\t", "a | b"})}));
    }
    const QString file = dir.filePath("out.csv");
    QByteArray output;
    QCOMPARE(Run({"export", dir.path(), "甲", file}, "pw 1", &output), 0);
    // Five records: the two MakeStore wrote plus the three above.
    QVERIFY2(output.contains("exported 5 record(s)"), output.constData());
    struct stat info
    {
    };
    QCOMPARE(stat(QFile::encodeName(file).constData(), &info), 0);
    // Only the permission bits are compared: the exported file must be readable and writable by
    // its owner and by no one else.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    // The seven-column header comes first, then record 1 (user old), so the export follows ID
    // order.
    QVERIFY(FileBytes(file).startsWith("\"用户名\",\"口令\",\"备注\",\"网址\",\"验证码\",\"标签\","
                                       "\"自定义字段\"\r\n\"old\","));

    // Our own export back into the same user adds nothing.
    QCOMPARE(Run({"import", dir.path(), "甲", file}, "pw 1", &output), 0);
    // Every exported row is already held by 甲, so importing the file back into 甲 skips them all.
    QVERIFY2(output.contains("added no record"), output.constData());

    QCOMPARE(Run({"import", dir.path(), "abc", file}, "abc", &output), 0);
    // Compares field texts only, since abc's IDs differ from 甲's.
    const auto texts = [](const Records& records) {
        QList<QStringList> result;
        for (const kv::Record& record : records)
            result << kv::FieldTexts(record);
        return result;
    };
    const Records source = ReadRecords(dir.path(), "甲");
    QCOMPARE(source.size(), 5);
    const Records imported = ReadRecords(dir.path(), "abc");
    QCOMPARE(texts(imported), texts(source));
    // abc held nothing, so its IDs run 1 to 5, while 甲's sources were 1, 5, 7, 8 and 9.
    QCOMPARE(imported.first().id, QStringLiteral("1"));
    QCOMPARE(imported.last().id, QStringLiteral("5"));
    // The IDs are stored as numbers, as the main window's add stores them.
    StoreConnection connection;
    QVERIFY(connection.Open(StorePath(dir.path()), kPassword));
    // typeof over every ID of abc must give the single value "integer", so no ID was stored as
    // text.
    QCOMPARE(Column(connection, "select distinct typeof(ID) from abc"), QStringList{"integer"});
}

// Without --password-stdin the password is asked for on the controlling terminal: not
// echoed while typed, and the terminal's echo is back on afterwards.
void RecordIoTest::passwordTypedAtTerminal()
{
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path()));
    const QString file = dir.filePath("out.csv");
    const QByteArray tool = QFile::encodeName(Tool());
    const QByteArray store = QFile::encodeName(dir.path());
    const QByteArray target = QFile::encodeName(file);
    const QByteArray user = QByteArray("甲");
    int terminal = -1;
    // forkpty gives the child a new pseudo-terminal as its controlling terminal and the parent the
    // master side in terminal. The tool runs without --password-stdin, so it prompts there.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    QVERIFY(child >= 0);
    if (child == 0) {
        // The child only execs the tool. If the exec fails, _exit(127) ends the child without
        // running the test process's exit handlers.
        execl(tool.constData(), tool.constData(), "export", store.constData(), user.constData(),
              target.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    QByteArray seen;
    // Appends everything read from the master to seen until wanted appears anywhere in it. It
    // returns false when read ends or fails, and seen is kept for the failure message.
    const auto readUntil = [&](const QByteArray& wanted) {
        char buffer[256];
        while (!seen.contains(wanted)) {
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            seen.append(buffer, got);
        }
        return true;
    };
    const bool prompted = readUntil("Password of login user 甲: ");
    termios whileAsking{};
    // The settings are read after the prompt appeared, while the tool waits for the password, so
    // ECHO must be off at that point.
    tcgetattr(terminal, &whileAsking);
    // The password is written only after a prompt; writing it earlier could let the tool read it
    // before it turned echo off.
    if (prompted)
        QCOMPARE(write(terminal, "pw 1\n", 5), ssize_t(5));
    // Waiting for the whole "exported" line means the tool has finished asking before the settings
    // are read again.
    readUntil("exported");
    readUntil("\n");
    termios after{};
    tcgetattr(terminal, &after);
    int status = 0;
    // The checks wait until the child is reaped and the master is closed. A failing QVERIFY
    // returns at once, and checking earlier would leave the child and the descriptor behind.
    waitpid(child, &status, 0);
    close(terminal);
    QVERIFY2(prompted, seen.constData());
    QCOMPARE(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    // The typed password must not appear in anything the terminal showed.
    QVERIFY2(!seen.contains("pw 1"), seen.constData());
    QVERIFY(!(whileAsking.c_lflag & ECHO));
    QVERIFY(after.c_lflag & ECHO);
    // The export read the password right, since record 5's password is in the file.
    QVERIFY(FileBytes(file).contains("\"p5\""));
}

// The health check's groups, after the same login check; never a password.
void RecordIoTest::report()
{
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path()));
    {
        StoreConnection connection;
        QVERIFY(connection.Open(StorePath(dir.path()), kPassword));
        // bank reuses record 5's password p5, and shop has a long mixed password, so the report
        // has one shared group and one record that is not weak.
        QVERIFY(connection.ExecuteTogether(
            {statements::RecordInsert("甲", {"6", "bank", "p5", "银\n行"}),
             statements::RecordInsert("甲", {"7", "shop", "Vx7#pQ2!mZ9$wR4&kT8@", "购物"})}));
    }
    QByteArray output;
    QCOMPARE(Run({"report", dir.path(), "甲"}, "pw 1", &output), 0);
    // Traced for 4 records: mail and bank share p5, while old's p0 differs; old, mail and bank are
    // weak, shop is not; only old has an empty remark. Each record is named by its user name with
    // the remark in brackets, and a line break is shown as \x0a.
    QCOMPARE(QString::fromUtf8(output), QStringLiteral("health check of 4 record(s) of 甲 "
                                                       "(passwords not shown):\n"
                                                       "  共用的口令（1 组）\n"
                                                       "    第 1 组：2 个记录口令相同\n"
                                                       "      mail（备注）\n"
                                                       "      bank（银\\x0a行）\n"
                                                       "  弱口令（3 个）\n"
                                                       "    很弱：old\n"
                                                       "    很弱：mail（备注）\n"
                                                       "    很弱：bank（银\\x0a行）\n"
                                                       "  备注为空（1 个）\n"
                                                       "    old\n"));

    // Refused as export and import are, with nothing shown.
    QCOMPARE(Run({"report", dir.path(), "甲"}, "pw 2", &output), 4);
    // A wrong password must show no record name, so nothing of the store leaks before the login
    // check.
    QVERIFY2(output.contains("wrong password") && !output.contains("mail"), output.constData());
    // An unknown user gets the same exit 4 as a wrong password.
    QCOMPARE(Run({"report", dir.path(), "乙"}, "pw 1", &output), 4);
    // Leaving out the user argument is a usage fault, exit 1, distinct from the login faults.
    QCOMPARE(Run({"report", dir.path()}, "pw 1", &output), 1);
}

// Runs the slots under a QCoreApplication. The moc include after it is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(RecordIoTest)
#include "tst_recordio.moc"
