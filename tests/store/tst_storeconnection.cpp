// StoreConnection on a real SQLCipher store: connection string, opening and replacing,
// result slots, reading values, statement preparation, transactions, failed opens, the
// driver dialogs and the key.

#include "StoreFixture.h"

#include "store/RecordStatements.h"
#include "store/StoreCheck.h"
#include "store/engine/Engine.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreHost.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace kv;
using namespace kvtest;

namespace {

// Driver part that every expected connection string carries between the directory keys and the
// password key; the rows below build their expected text around it, so a change in what
// ConnectionString writes for the driver must be made here as well.
const QString kAccessDriver =
    QStringLiteral(";Driver={Microsoft Access Driver (*.mdb)};FIL=MS Access");

// Records what the store asked of its host and answers the offer as told.
class RecordingHost : public StoreHost
{
public:
    // What OfferToCreateStore answers; false by default, so opening a missing file makes nothing
    // unless a case sets this to true first.
    bool acceptOffer = false;
    // Every path offered for creation, in call order; driverDialogs counts these entries to show
    // that an offer declined once is not made again.
    QStringList offers;
    // Every path reported as unopenable; failedOpenLeavesFileUntouched expects exactly one entry
    // after two failed opens of the same file.
    QStringList reports;
    // The path is recorded before answering, so a declined offer is counted just like an accepted
    // one.
    bool OfferToCreateStore(const QString& path) override
    {
        offers << path;
        return acceptOffer;
    }
    // Only the path is kept and the message is dropped, so no case depends on the wording of the
    // report.
    void ReportStoreUnopenable(const QString& path, const QString&) override { reports << path; }
    // Ends the whole run through qFatal, so a type mismatch anywhere in these cases fails at once
    // instead of being answered quietly.
    [[noreturn]] void StopOnTypeMismatch() override { qFatal("unexpected type mismatch"); }
};

// Scope guard for the host: dialogs see the given host while it lives, and none after it ends.
struct HostInstalled
{
    // Dialog state is reset before the host is installed, so a report or offer made once in an
    // earlier case does not hold back the dialogs of this one.
    explicit HostInstalled(StoreHost* host)
    {
        ResetStoreDialogs();
        SetStoreHost(host);
    }
    // Runs on scope exit even when a QVERIFY returns early, so later cases never inherit a host
    // that no longer exists.
    ~HostInstalled() { SetStoreHost(nullptr); }
};

} // namespace

// Each private slot is one QtTest case; a slot ending in _data fills the rows for the slot of the
// same name, which runs once per row.
class StoreConnectionTest : public QObject
{
    Q_OBJECT
private slots:
    void connectionString_data();
    void connectionString();
    void prepareStatement_data();
    void prepareStatement();
    void closedConnection();
    void failedOpenKeepsOpenConnection();
    void replacingOpenInvalidatesResults();
    void resultSlots();
    void columnsByNameAndPosition();
    void missingValues();
    void readText_data();
    void readText();
    void textSurvivesExactly();
    void walkVisitsRowsInPlace();
    void executeTogetherIsAllOrNothing();
    void oneStatementPerText();
    void statementDeadline();
    void failureCauses_data();
    void failureCauses();
    void failedOpenLeavesFileUntouched_data();
    void failedOpenLeavesFileUntouched();
    void driverDialogs();
    void keyDerivedOncePerFile();
    void opensWithTheDerivedRawKey();
    void keyPreparedBesideALockNeitherWaitsNorWrites();
    void passphraseToolsSeeOurStore();
    void closeAll();
    void sideFileLinksAreNeverFollowed_data();
    void sideFileLinksAreNeverFollowed();
    void storeAsLink_data();
    void storeAsLink();
};

// Each row pairs a path and a password with the exact text ConnectionString must build and the
// file and password that parsing that text must give back.
void StoreConnectionTest::connectionString_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("parsedFile");
    QTest::addColumn<QString>("parsedPassword");

    // DefaultDir is the path up to its last separator, without the separator:
    // "/opt/kv/management.mdb" gives "/opt/kv".
    QTest::newRow("program's store")
        << "/opt/kv/management.mdb"
        << "rvk40817qz"
        << "ODBC;DBQ=/opt/kv/management.mdb;DefaultDir=/opt/kv" + kAccessDriver + ";PWD=rvk40817qz;"
        << "/opt/kv/management.mdb"
        << "rvk40817qz";
    // With no separator in the path, no DefaultDir key is written; with an empty password, the PWD
    // key is left out entirely.
    QTest::newRow("no separator, no password") << "management.mdb"
                                               << ""
                                               << "ODBC;DBQ=management.mdb" + kAccessDriver + ";"
                                               << "management.mdb"
                                               << "";
    // A file directly in the root gives an empty DefaultDir value, not "/", because only the text
    // before the last separator is kept.
    QTest::newRow("file in the root") << "/m.mdb"
                                      << "pw"
                                      << "ODBC;DBQ=/m.mdb;DefaultDir=" + kAccessDriver + ";PWD=pw;"
                                      << "/m.mdb"
                                      << "pw";
    // Non-ASCII directory names pass through building and parsing unchanged.
    QTest::newRow("chinese directory")
        << "/数据/用户/management.mdb"
        << "rvk40817qz"
        << "ODBC;DBQ=/数据/用户/management.mdb;DefaultDir=/数据/用户" + kAccessDriver +
               ";PWD=rvk40817qz;"
        << "/数据/用户/management.mdb"
        << "rvk40817qz";
    // A separator inside a value is braced, so it cannot end the value early.
    QTest::newRow("semicolon in path and password")
        << "/a;PWD=x/m.mdb"
        << "p;w}"
        << "ODBC;DBQ={/a;PWD=x/m.mdb};DefaultDir={/a;PWD=x}" + kAccessDriver + ";PWD={p;w}}};"
        << "/a;PWD=x/m.mdb"
        << "p;w}";
}

// Builds the text and then parses it again, so any escaping ConnectionString adds must be undone
// by ParseConnectionString; the braced row checks that "p;w}" comes back whole.
void StoreConnectionTest::connectionString()
{
    QFETCH(QString, path);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    QFETCH(QString, parsedFile);
    QFETCH(QString, parsedPassword);
    const QString text = StoreConnection::ConnectionString(path, password);
    QCOMPARE(text, expected);
    const auto parsed = StoreConnection::ParseConnectionString(text);
    QCOMPARE(parsed.file, parsedFile);
    QCOMPARE(parsed.password, parsedPassword);
}

// PrepareStatement turns bracketed names into names quoted with the given character and leaves
// single-quoted literals alone; the rows probe where a literal begins and where it ends.
void StoreConnectionTest::prepareStatement_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("expected");

    QTest::newRow("brackets outside literals") << "delete from [abc]  where  [ID]=7"
                                               << "delete from \"abc\"  where  \"ID\"=7";
    QTest::newRow("brackets inside a literal") << "select * from [t] where a='[x]'"
                                               << "select * from \"t\" where a='[x]'";
    // A doubled quote inside a literal does not close it, so "[it''s]" stays as written while the
    // [c] after the literal is converted.
    QTest::newRow("doubled quote stays inside") << "select '[it''s]', [c]"
                                                << "select '[it''s]', \"c\"";
    QTest::newRow("empty literal then brackets") << "values('',[c])"
                                                 << "values('',\"c\")";
    // "'''" opens a literal whose first character is an escaped quote; if the scanner took the
    // second quote as the close, [a] would be rewritten.
    QTest::newRow("literal opening with a quote") << "x='''[a]' and [b]"
                                                  << "x='''[a]' and \"b\"";
    // A literal with no closing quote runs to the end of the text, so nothing after its opening
    // quote is converted.
    QTest::newRow("unterminated literal") << "select '[a"
                                          << "select '[a";
    // The quote character inside a name is doubled: [a"b] becomes "a""b", which stays one quoted
    // name.
    QTest::newRow("quote char inside a name is doubled") << "[a\"b]"
                                                         << "\"a\"\"b\"";
    // "]]" inside brackets stands for one "]": [a]]b] becomes the single name "a]b", not a name
    // followed by stray text.
    QTest::newRow("]] inside a name is one ]") << "[a]]b]"
                                               << "\"a]b\"";
    // A single quote inside a name must not start a literal, or the real literal 'v' after it
    // would be read as a name.
    QTest::newRow("single quote inside a name") << "[it's] = 'v'"
                                                << "\"it's\" = 'v'";
}

// Every expected output assumes a double quote as the identifier quote, which is what an open
// store reports in failedOpenKeepsOpenConnection.
void StoreConnectionTest::prepareStatement()
{
    QFETCH(QString, statement);
    QFETCH(QString, expected);
    QCOMPARE(StoreConnection::PrepareStatement(statement, u'"'), expected);
}

// A connection that was never opened answers every call with an empty or false value; nothing
// throws, and IdentifierQuote reports a space while no store is open.
void StoreConnectionTest::closedConnection()
{
    StoreConnection connection;
    QVERIFY(!connection.IsOpen());
    const StoreResult result = connection.Query(QStringLiteral("select 1"));
    QVERIFY(result.IsEmptyResult());
    QVERIFY(connection.AtEnd(result));
    QCOMPARE(connection.ReadText(result, 1), QString());
    QCOMPARE(connection.ReadTextStrict(result, QStringLiteral("x")), QString());
    QVERIFY(!connection.Execute(QStringLiteral("create table t(a)")));
    QVERIFY(!connection.ExecuteTogether({QStringLiteral("create table t(a)")}));
    // MoveNext on the empty result must be harmless as well, as must the Close that follows.
    connection.MoveNext(result);
    connection.Close(); // nothing happens
    QCOMPARE(connection.IdentifierQuote(), QChar(u' '));
}

// A failed Open, whether for a missing directory or a wrong password, leaves the connection
// already open and its results in place.
void StoreConnectionTest::failedOpenKeepsOpenConnection()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.Execute(statements::UserInsert("abc", "pw", "pw")));
    const StoreResult result = connection.Query(statements::UserLookup("abc"));
    // The "missing" directory does not exist under the temporary directory, so this open fails
    // without touching the store that is open.
    QVERIFY(!connection.Open(store.dir.filePath("missing/management.mdb"), kPassword));
    QVERIFY(!connection.Open(store.path, QStringLiteral("wrong password")));
    QVERIFY(connection.IsOpen());
    QVERIFY(!connection.AtEnd(result));
    // The result queried before both failed opens still stands on its row and reads by column
    // name.
    QCOMPARE(connection.ReadText(result, QStringLiteral("password1")), QStringLiteral("pw"));
    // Once a store is open the quote is a double quote, unlike the space a closed connection
    // reports.
    QCOMPARE(connection.IdentifierQuote(), QChar(u'"'));
}

// A successful Open replaces the connection even when it is the same file, dropping every result
// the old one held.
void StoreConnectionTest::replacingOpenInvalidatesResults()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.Execute(statements::UserInsert("abc", "pw", "pw")));
    const StoreResult before = connection.Query(statements::UserList());
    QCOMPARE(connection.ReadText(before, 1), QStringLiteral("abc"));

    QVERIFY(connection.Open(store.path, kPassword));
    QVERIFY(connection.AtEnd(before));
    QCOMPARE(connection.ReadText(before, 1), QString());
    // No results are held right after the reopen, so the old handle no longer counts against the
    // slots.
    QCOMPARE(connection.OpenResults(), 0);
    // The same slot holds a new result; the old handle still does not reach it.
    const StoreResult after = connection.Query(statements::UserList());
    // The new result gets the very slot the old handle names, yet the old handle still reads
    // empty, so a handle is matched by more than its slot number.
    QCOMPARE(after.slot, before.slot);
    QCOMPARE(connection.ReadText(after, 1), QStringLiteral("abc"));
    QCOMPARE(connection.ReadText(before, 1), QString());

    // Close drops results just as a reopen does.
    connection.Close();
    QVERIFY(connection.AtEnd(after));
    QCOMPARE(connection.ReadText(after, 1), QString());
}

// A connection holds at most kResultSlots results at a time; a query beyond that gets the empty
// result rather than an error.
void StoreConnectionTest::resultSlots()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.Execute(statements::UserInsert("abc", "pw", "pw")));
    QList<StoreResult> results;
    // Fill every slot with the same lookup; each must get a real result, and the index is printed
    // if one does not.
    for (int i = 0; i < StoreConnection::kResultSlots; ++i) {
        results << connection.Query(statements::UserLookup("abc"));
        QVERIFY2(!results.last().IsEmptyResult(), qPrintable(QString::number(i)));
    }
    // One query more than there are slots yields the empty result, which reads as an empty string.
    const StoreResult thirtyFirst = connection.Query(statements::UserLookup("abc"));
    QVERIFY(thirtyFirst.IsEmptyResult());
    QCOMPARE(connection.ReadText(thirtyFirst, QStringLiteral("username")), QString());
    // Every earlier result is still readable.
    QCOMPARE(connection.ReadText(results.first(), QStringLiteral("username")), "abc");
    QCOMPARE(connection.ReadText(results.last(), QStringLiteral("username")), "abc");

    // Releasing one frees exactly one slot; the released handle reads as empty.
    connection.Release(results[7]);
    QCOMPARE(connection.ReadText(results[7], 1), QString());
    const StoreResult reused = connection.Query(statements::UserLookup("abc"));
    QCOMPARE(reused.slot, 7);
    QCOMPARE(connection.ReadText(reused, QStringLiteral("username")), "abc");
    // With the freed slot taken again, every slot is full, so one more query is empty again.
    QVERIFY(connection.Query(statements::UserLookup("abc")).IsEmptyResult());

    // A scoped result gives its slot back.
    connection.Close();
    QVERIFY(connection.Open(store.path, kPassword));
    // Three rounds' worth of queries: without each ScopedResult releasing its slot when it leaves
    // the loop body, the queries would start coming back empty once the slots ran out.
    for (int i = 0; i < 3 * StoreConnection::kResultSlots; ++i) {
        const ScopedResult scoped(connection, connection.Query(statements::UserLookup("abc")));
        // Column 2 of the lookup is the first password, "pw" as inserted above.
        QCOMPARE(connection.ReadText(scoped, 2), QStringLiteral("pw"));
    }
    QCOMPARE(connection.OpenResults(), 0);
}

// Column names match case-sensitively, and positions count from 1; any position outside 1 to the
// column count reads empty.
void StoreConnectionTest::columnsByNameAndPosition()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.Execute("create table t (Username TEXT, b TEXT, c TEXT, d TEXT)"));
    QVERIFY(connection.Execute("insert into t values('u','b','c','d')"));
    const StoreResult result = connection.Query("select * from t");
    QCOMPARE(connection.ReadText(result, QStringLiteral("Username")), QStringLiteral("u"));
    // "username" and "USERNAME" read empty although the column is "Username", so a name must be
    // given exactly as the table declares it.
    QCOMPARE(connection.ReadText(result, QStringLiteral("username")), QString());
    QCOMPARE(connection.ReadText(result, QStringLiteral("USERNAME")), QString());
    QCOMPARE(connection.ReadText(result, 1), QStringLiteral("u"));
    QCOMPARE(connection.ReadText(result, 4), QStringLiteral("d"));
    // Position 0, one past the last column (5 of 4) and a negative position all read as an empty
    // string.
    QCOMPARE(connection.ReadText(result, 0), QString());
    QCOMPARE(connection.ReadText(result, 5), QString());
    QCOMPARE(connection.ReadText(result, -1), QString());
    QCOMPARE(connection.ReadTextStrict(result, 5), QString());

    // The walk: a fresh result stands on its first row; MoveNext past the end stays there.
    QVERIFY(connection.Execute("insert into t values('u2','b','c','d')"));
    const StoreResult two = connection.Query("select Username from t");
    QCOMPARE(connection.ReadText(two, 1), QStringLiteral("u"));
    connection.MoveNext(two);
    QCOMPARE(connection.ReadText(two, 1), QStringLiteral("u2"));
    connection.MoveNext(two);
    QVERIFY(connection.AtEnd(two));
    // MoveNext at the end is a no-op: AtEnd stays true and reads stay empty.
    connection.MoveNext(two);
    QVERIFY(connection.AtEnd(two));
    QCOMPARE(connection.ReadText(two, 1), QString());
}

// How a result reads when there are no rows or when a row holds NULLs: the integer ID column reads
// "0" and the text columns read empty.
void StoreConnectionTest::missingValues()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.Execute(statements::RecordTableCreate("abc")));
    // No rows: the integer ID reads "0", the text columns "".
    const StoreResult none = connection.Query(statements::HighestId("abc"));
    // The highest-ID query stands at its end, yet the ID column still reads "0" rather than an
    // empty string.
    QVERIFY(connection.AtEnd(none));
    QCOMPARE(connection.ReadText(none, QStringLiteral("ID")), QStringLiteral("0"));
    const StoreResult empty = connection.Query(statements::RecordList("abc"));
    // In the record list, column 1 is the integer ID, read as "0" even with no rows; columns 2 and
    // 4 are text and read empty.
    QCOMPARE(connection.ReadText(empty, 1), QStringLiteral("0"));
    QCOMPARE(connection.ReadText(empty, 2), QString());
    QCOMPARE(connection.ReadTextStrict(empty, 4), QString());

    // NULLs in a row read the same way.
    QVERIFY(connection.Execute("insert into [abc] (用户名) values('x')"));
    const StoreResult row = connection.Query(statements::RecordList("abc"));
    QVERIFY(!connection.AtEnd(row));
    // The NULL ID reads "0", the same as in the empty result above.
    QCOMPARE(connection.ReadText(row, 1), QStringLiteral("0"));
    QCOMPARE(connection.ReadText(row, QStringLiteral("用户名")), QStringLiteral("x"));
    // A strict read of a NULL text column is empty, whether it is reached by position or by name.
    QCOMPARE(connection.ReadTextStrict(row, 3), QString());
    QCOMPARE(connection.ReadTextStrict(row, QStringLiteral("备注")), QString());
}

// Each row makes a column of the given type, stores the value literal as written, and gives the
// text ReadText must produce; isText marks the rows whose value is stored as text.
void StoreConnectionTest::readText_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("isText");

    // A whole-valued double reads without a fraction: 3.0 gives "3".
    QTest::newRow("double 3.0") << "DOUBLE"
                                << "3.0"
                                << "3" << false;
    QTest::newRow("integer -7") << "INT"
                                << "-7"
                                << "-7" << false;
    // A quoted '42' put into an INT column is stored as a number by the engine's column affinity,
    // so it reads "42" and is not text.
    QTest::newRow("integer quoted on the way in") << "INT"
                                                  << "'42'"
                                                  << "42" << false;
    // The smallest 64-bit integer comes back digit for digit.
    QTest::newRow("int 64-bit") << "INTEGER"
                                << "-9223372036854775808"
                                << "-9223372036854775808" << false;
    // A double reads with 13 significant digits: 1.0/3 gives "0.3333333333333".
    QTest::newRow("double 13 digits") << "DOUBLE"
                                      << "1.0/3"
                                      << "0.3333333333333" << false;
    // Past that range the exponent form is used, with a sign and at least two exponent digits:
    // 1e20 reads "1e+20" and 0.00001 reads "1e-05".
    QTest::newRow("double large") << "DOUBLE"
                                  << "1e20"
                                  << "1e+20" << false;
    QTest::newRow("double small") << "FLOAT"
                                  << "0.00001"
                                  << "1e-05" << false;
    // Thirteen digits still fit, so 1234567890123 reads in plain form.
    QTest::newRow("double below e13") << "DOUBLE"
                                      << "1234567890123"
                                      << "1234567890123" << false;
    // A SINGLE column reads with 6 significant digits: 1.0/3 gives "0.333333".
    QTest::newRow("single 6 digits") << "SINGLE"
                                     << "1.0/3"
                                     << "0.333333" << false;
    // REAL values read in their short form: 0.1 gives "0.1" and 2.5 gives "2.5".
    QTest::newRow("single 0.1") << "REAL"
                                << "0.1"
                                << "0.1" << false;
    QTest::newRow("single 2.5") << "REAL"
                                << "2.5"
                                << "2.5" << false;
    // BIT and YESNO columns read as the fixed words given in the expected column, not as "1" or
    // "0".
    QTest::newRow("boolean true") << "BIT"
                                  << "1"
                                  << "真" << false;
    QTest::newRow("boolean false") << "YESNO"
                                   << "0"
                                   << "假" << false;
    // NOTE, MEMO and TEXT columns keep leading zeros because the value is stored as text; these
    // are the only rows with isText set.
    QTest::newRow("note keeps 0123") << "NOTE"
                                     << "'0123'"
                                     << "0123" << true;
    QTest::newRow("memo keeps 007") << "MEMO"
                                    << "'007'"
                                    << "007" << true;
    QTest::newRow("text keeps 0123") << "TEXT"
                                     << "'0123'"
                                     << "0123" << true;
    // An empty string stays empty and still counts as text.
    QTest::newRow("empty text") << "TEXT"
                                << "''"
                                << "" << true;
}

// Each row gets a store of its own with a two-column table t; only v is selected, so it is column
// 1.
void StoreConnectionTest::readText()
{
    QFETCH(QString, type);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QFETCH(bool, isText);
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.Execute("CREATE TABLE t (ID INT , v " + type + ")"));
    QVERIFY(connection.Execute("insert into t values(1, " + value + ")"));
    const ScopedResult result(connection, connection.Query("select v from t"));
    // Reading by position and by name must give the same text.
    QCOMPARE(connection.ReadText(result, 1), expected);
    QCOMPARE(connection.ReadText(result, QStringLiteral("v")), expected);
    // The strict read is checked only for rows whose value is text.
    if (isText)
        QCOMPARE(connection.ReadTextStrict(result, 1), expected);
    // A walk reads the value in place exactly as ReadText formats it.
    QStringList walked;
    // Seeded opposite to isText; the visitor overwrites it with the row's own answer.
    bool walkedIsText = !isText;
    // Walk calls the visitor once per row with a RowView; Utf8 gives the cell's bytes and
    // returning true asks for the next row.
    QVERIFY(connection.Walk("select v from t", [&](RowView& row) {
        walked << QString::fromUtf8(row.Utf8(1));
        walkedIsText = row.IsText(1);
        return true;
    }));
    // Exactly one row is visited, and its text is the same as ReadText gave above.
    QCOMPARE(walked, QStringList{expected});
    QCOMPARE(walkedIsText, connection.IsText(result, 1));
}

// Brackets and quotes inside values must reach the store and come back exactly, neither rewritten
// by PrepareStatement nor altered by the quoting in RecordInsert.
void StoreConnectionTest::textSurvivesExactly()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.Execute(statements::RecordTableCreate("abc")));
    // The remark mixes brackets, "]]", a single quote, double quotes and a doubled quote, each of
    // which PrepareStatement treats specially.
    const QString remark = QStringLiteral("[a] it's ]] ['x'] \"q\" ''");
    QVERIFY(connection.Execute(statements::RecordInsert("abc", {"1", "[用户]", "p']w[", remark})));
    const ScopedResult result(connection, connection.Query(statements::RecordList("abc")));
    QCOMPARE(connection.ReadText(result, 1), QStringLiteral("1"));
    QCOMPARE(connection.ReadTextStrict(result, 2), QStringLiteral("[用户]"));
    QCOMPARE(connection.ReadTextStrict(result, 3), QStringLiteral("p']w["));
    QCOMPARE(connection.ReadTextStrict(result, 4), remark);
    // The brackets in a literal reached the store as written: a lookup by them matches.
    const ScopedResult found(connection,
                             connection.Query("select 口令 from [abc] where 用户名='[用户]'"));
    // The lookup by '[用户]' finds the row and reads the password back unchanged.
    QCOMPARE(connection.ReadText(found, 1), QStringLiteral("p']w["));

    // Only the type of a column changes for long text, not a column named like it.
    QVERIFY(connection.Execute("create table [n] (note NOTE, [memo] MEMO, t TEXT)"));
    // The value 'memo' goes to column t; only note and memo are selected, and both keep their
    // leading zeros.
    QVERIFY(connection.Execute("insert into n values('0123', '0456', 'memo')"));
    const ScopedResult notes(connection, connection.Query("select note, memo from n"));
    QCOMPARE(connection.ReadTextStrict(notes, QStringLiteral("note")), QStringLiteral("0123"));
    QCOMPARE(connection.ReadTextStrict(notes, QStringLiteral("memo")), QStringLiteral("0456"));
}

// Walk visits the rows of a query one by one and reads each value as ReadText would, without
// keeping a result slot.
void StoreConnectionTest::walkVisitsRowsInPlace()
{
    TempStore store;
    StoreConnection connection;
    // Before any store is open, Walk fails at once and its status says NotOpen.
    QVERIFY(!connection.Walk("select 1", [](RowView&) { return true; }));
    QCOMPARE(connection.LastStatus().kind, StoreStatus::Kind::NotOpen);
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.Execute(statements::RecordTableCreate("abc")));
    QVERIFY(connection.Execute(statements::RecordInsert("abc", {"1", "[用户]", "p']w[", "工作"})));
    QVERIFY(connection.Execute("insert into [abc] (用户名) values('x')"));
    // The third row puts a blob into a text column and a number into the remark column, so the
    // walk shows how values of other kinds read there.
    QVERIFY(connection.Execute("insert into [abc] values(3, 'y', x'41', 7)"));

    // Every row in store order; a missing ID reads "0", a missing text "", a blob as
    // its bytes, a number in a text column as the number, just as ReadText reads them.
    QStringList seen;
    QVERIFY(connection.Walk(statements::RecordList("abc"), [&](RowView& row) {
        QStringList cells;
        for (int position = 1; position <= row.Columns(); ++position)
            cells << QString::fromUtf8(row.Utf8(position));
        seen << cells.join(u'|');
        return true;
    }));
    QCOMPARE(seen, QStringList({"1|[用户]|p']w[|工作", "0|x||", "3|y|A|7"}));
    // No result is held after the walk, so Walk never takes one of the limited slots.
    QCOMPARE(connection.OpenResults(), 0);

    // The visitor may stop early; that is no failure.
    int visited = 0;
    // The visitor returns false after its second row; Walk stops there and still reports success
    // with an ok status.
    QVERIFY(
        connection.Walk(statements::RecordList("abc"), [&](RowView&) { return ++visited < 2; }));
    QCOMPARE(visited, 2);
    QVERIFY(connection.LastStatus().ok());

    // Only reading statements are walked; a failing one says why.
    QVERIFY(!connection.Walk("delete from [abc]", [](RowView&) { return true; }));
    // A statement that is not a query is refused with the reason "not a query"; the count below
    // still finds three rows, so the delete never ran.
    QCOMPARE(connection.LastStatus().reason, QStringLiteral("not a query"));
    // A query on a missing table fails with kind Failed, and the engine's message names the table.
    QVERIFY(!connection.Walk("select * from [nothing]", [](RowView&) { return true; }));
    QCOMPARE(connection.LastStatus().kind, StoreStatus::Kind::Failed);
    QVERIFY(connection.LastStatus().reason.contains(QStringLiteral("nothing")));
    const ScopedResult all(connection, connection.Query("select count(*) from [abc]"));
    QCOMPARE(connection.ReadText(all, 1), QStringLiteral("3"));
}

// ExecuteTogether runs its statements as one transaction: if any fails, none of them stays.
void StoreConnectionTest::executeTogetherIsAllOrNothing()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    // The second statement fails: the first must not stay.
    QVERIFY(!connection.ExecuteTogether(
        {statements::UserInsert("abc", "1", "1"), statements::RecordTableCreate("management")}));
    // Column reads a query's single column into a list; an empty list means the insert before the
    // failing statement was rolled back.
    QCOMPARE(Column(connection, statements::UserList()), QStringList());
    QVERIFY(connection.ExecuteTogether(
        {statements::UserInsert("abc", "1", "1"), statements::RecordTableCreate("abc")}));
    QCOMPARE(Column(connection, statements::UserList()), QStringList{"abc"});
    // A slot of 0 or more means the query got a result, so table abc was made.
    QVERIFY(connection.Query(statements::RecordList("abc")).slot >= 0);
    // Automatic commit again afterwards: a single statement takes effect by itself.
    QVERIFY(connection.Execute(statements::UserDelete("abc")));
    // Reopening reads what reached the file, showing the delete committed on its own after the
    // transaction.
    QVERIFY(connection.Open(store.path, kPassword));
    QCOMPARE(Column(connection, statements::UserList()), QStringList());
}

// Execute and Query each take exactly one statement; a text holding a second one is refused as a
// whole, with no part of it run.
void StoreConnectionTest::oneStatementPerText()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.Execute(statements::UserInsert("abc", "1", "1")));
    QVERIFY(!connection.Execute("insert into management(username) values('x'); "
                                "drop table management"));
    // A query followed by a second statement is refused and returns the empty result.
    QVERIFY(connection.Query("select 1; delete from management").IsEmptyResult());
    // A query never changes the store.
    QVERIFY(connection.Query("delete from management").IsEmptyResult());
    // The user inserted above is still the only row, so neither refused text ran any part of
    // itself.
    QCOMPARE(Column(connection, statements::UserList()), QStringList{"abc"});
    // A trailing semicolon, blanks or a comment are still one statement.
    QVERIFY(connection.Execute("update management set password2='2';  "));
    QVERIFY(connection.Execute("update management set password2='3' -- done"));
    // Reading "3" shows both updates ran, in order.
    QCOMPARE(Column(connection, "select password2 from management"), QStringList{"3"});
    // Blank or null text is no statement: Execute returns false and Query the empty result.
    QVERIFY(!connection.Execute("   "));
    QVERIFY(!connection.Execute(QString()));
    QVERIFY(connection.Query(QString()).IsEmptyResult());
}

// SetStatementTimeout bounds each statement; one still running at the deadline is interrupted and
// reported as a failure.
void StoreConnectionTest::statementDeadline()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    connection.SetStatementTimeout(std::chrono::milliseconds(100));
    // A statement that never ends is interrupted at the deadline and fails.
    const QString endless =
        QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n) "
                       "select count(*) from n");
    QVERIFY(connection.Query(endless).IsEmptyResult());
    // The same endless select used to create a table fails the same way through Execute.
    QVERIFY(!connection.Execute("create table t as " + endless));
    // The connection goes on working.
    QCOMPARE(Column(connection, "select 6 * 7"), QStringList{"42"});
}

// "what" picks a scenario in failureCauses and "cause" is the StoreStatus::Cause it must produce,
// stored as an int.
void StoreConnectionTest::failureCauses_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("cause");
    using Cause = StoreStatus::Cause;
    QTest::newRow("no such table") << "table" << int(Cause::NoSuchTable);
    QTest::newRow("busy") << "busy" << int(Cause::Busy);
    QTest::newRow("timed out") << "timeout" << int(Cause::TimedOut);
    QTest::newRow("missing") << "missing" << int(Cause::Missing);
    QTest::newRow("not a store") << "not a store" << int(Cause::NotAStore);
    QTest::newRow("damaged") << "damaged" << int(Cause::Damaged);
    // A failure the engine reports in its own words gets no cause of its own (None), and the
    // reason keeps that wording.
    QTest::newRow("engine's own words") << "other" << int(Cause::None);
}

// What the engine met is told apart, so the windows can say it in a sentence of their own.
void StoreConnectionTest::failureCauses()
{
    // Each branch produces one kind of failure on a fresh store and sets failed; the last lines
    // check that the connection's status names the expected cause.
    QFETCH(QString, what);
    QFETCH(int, cause);
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    // A second connection on the same file, used to hold a lock in the busy case.
    StoreConnection other;
    QVERIFY(other.Open(store.path, kPassword));
    bool failed = false;
    if (what == "table") {
        failed = !connection.Execute("delete from nobody");
    } else if (what == "busy") {
        // The busy wait is global: it is saved, cut to 50 ms so the blocked open gives up quickly,
        // and restored before any assertion can return early.
        const int busyBefore = engine::BusyMilliseconds();
        // The exclusive transaction on the second connection keeps any new connection from reading
        // the file.
        QVERIFY(other.Execute("BEGIN EXCLUSIVE"));
        engine::SetBusyMilliseconds(50);
        StoreConnection late;
        failed = !late.Open(store.path, kPassword);
        engine::SetBusyMilliseconds(busyBefore);
        QVERIFY(other.Execute("ROLLBACK"));
        // The status checked here is the blocked connection's, so this branch returns instead of
        // reaching the common check at the end.
        QCOMPARE(int(late.LastStatus().cause), cause);
        return;
    } else if (what == "timeout") {
        // A 50 ms deadline on an endless statement yields the timed-out cause.
        connection.SetStatementTimeout(std::chrono::milliseconds(50));
        failed = !connection.Execute(
            "create table t as with recursive n(i) as (select 1 union all select i + 1 from n) "
            "select count(*) from n");
    } else if (what == "missing") {
        // A path with ".none" appended does not exist, so the open fails as missing.
        failed = !connection.Open(store.path + QStringLiteral(".none"), kPassword);
    } else if (what == "not a store") {
        // A file of 4096 bytes of 'x' exists but is no store, so the open fails as not a store.
        const QString junk = store.dir.filePath(QStringLiteral("junk.mdb"));
        QFile file(junk);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        failed = !connection.Open(junk, kPassword);
    } else if (what == "damaged") {
        // A table of many pages, then one of its pages overwritten in the file: the key is
        // right, the content is not.
        QVERIFY(connection.Execute("create table big(t)"));
        // 2000 rows of 500-character text make the table span many pages, so a page taken from the
        // middle of the file belongs to it.
        QVERIFY(connection.Execute("insert into big with recursive n(i) as (select 1 union all "
                                   "select i + 1 from n where i < 2000) select "
                                   "printf('%0500d', i) from n"));
        // Both connections are closed before the file is edited beneath them.
        connection.Close();
        other.Close();
        QFile file(store.path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The offset is the middle of the file rounded down to a 1024-byte boundary: a size of
        // 1,100,000 gives 550,000, then 537 * 1024 = 549,888.
        QVERIFY(file.seek(file.size() / 2 / 1024 * 1024));
        file.write(QByteArray(1024, '\x5a'));
        file.close();
        // The open still succeeds because the first page and the key are intact; the damage shows
        // only when the query reads the changed page.
        QVERIFY(connection.Open(store.path, kPassword));
        // The LIKE test on every row makes the query read each page of the table, the changed one
        // included.
        failed = connection.Query("select count(*) from big where t like '%9%'").IsEmptyResult();
    } else {
        // A trigger that aborts every insert with its own message gives a failure in the engine's
        // own words.
        QVERIFY(connection.Execute("CREATE TRIGGER refuse BEFORE INSERT ON management BEGIN "
                                   "SELECT RAISE(ABORT, 'refused'); END"));
        failed = !connection.Execute("insert into management values ('x', 'y', 'z')");
        // The reason is the trigger's text, passed through unchanged.
        QCOMPARE(connection.LastStatus().reason, QStringLiteral("refused"));
    }
    QVERIFY(failed);
    QCOMPARE(int(connection.LastStatus().cause), cause);
}

// The ways an open must fail on an existing file: a wrong or empty password, or a file that is
// damaged, not a store, empty, or an unencrypted database.
void StoreConnectionTest::failedOpenLeavesFileUntouched_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("wrong password") << "wrong password";
    QTest::newRow("no password") << "no password";
    QTest::newRow("damaged first page") << "damaged";
    QTest::newRow("text file") << "text";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("plain sqlite file") << "plain";
}

void StoreConnectionTest::failedOpenLeavesFileUntouched()
{
    QFETCH(QString, kind);
    TempStore store;
    {
        StoreConnection writer;
        QVERIFY(store.CreateAndOpen(writer));
        QVERIFY(writer.Execute(statements::UserInsert("abc", "1", "1")));
    }
    QString password = kPassword;
    if (kind == "wrong password") {
        // A password other than kPassword.
        password = QStringLiteral("rvk40817qZ");
    } else if (kind == "no password") {
        password.clear();
    } else if (kind == "damaged") {
        QByteArray bytes = FileBytes(store.path);
        // Bytes 100 to 299 are changed in place, damaging the start of the file while keeping its
        // length.
        for (int i = 100; i < 300; ++i)
            bytes[i] = char(bytes[i] ^ 0x5a);
        WriteFile(store.path, bytes);
    } else if (kind == "text") {
        // Two hundred copies of a line of plain text stand in place of the store.
        WriteFile(store.path, QByteArray("not a store\n").repeated(200));
    } else if (kind == "empty") {
        WriteFile(store.path, QByteArray());
    } else if (kind == "plain") {
        QVERIFY2(!QStandardPaths::findExecutable("sqlite3").isEmpty(),
                 "sqlite3 is needed (setup.sh installs it)");
        QFile::remove(store.path);
        // An unencrypted database with a management table, made by the sqlite3 tool.
        QCOMPARE(RunTool("sqlite3", {store.path}, "create table management(username);\n"), 0);
    }
    // Bytes and modification time are taken after the file is prepared, so any change made by the
    // failed opens shows below.
    const QByteArray before = FileBytes(store.path);
    const QFileInfo info(store.path);
    const QDateTime modified = info.lastModified();

    RecordingHost host;
    HostInstalled installed(&host);
    StoreConnection connection;
    // The open is tried twice; the second failure must not report again.
    QVERIFY(!connection.Open(store.path, password));
    QVERIFY(!connection.Open(store.path, password));
    QVERIFY(!connection.IsOpen());
    QCOMPARE(host.reports, QStringList{store.path}); // said once
    // The file exists, so there is nothing to offer to create.
    QVERIFY(host.offers.isEmpty());
    QCOMPARE(FileBytes(store.path), before);
    QCOMPARE(QFileInfo(store.path).lastModified(), modified);
    // Only the store file is left in the directory, so the failed opens left no side file behind.
    QCOMPARE(QDir(store.dir.path()).entryList(QDir::Files), QStringList{"management.mdb"});
}

// The dialogs the store asks of its host: the offer to create a missing store and the report that
// a store cannot be opened.
void StoreConnectionTest::driverDialogs()
{
    QTemporaryDir dir;
    // StorePath names the store inside the empty temporary directory; no file is there yet.
    const QString path = StorePath(dir.path());
    RecordingHost host;
    HostInstalled installed(&host);
    StoreConnection connection;

    // Missing file, offer declined: nothing is made, and the offer is not repeated.
    QVERIFY(!connection.Open(path, kPassword));
    QVERIFY(!connection.Open(path, kPassword));
    // One offer despite two opens, and no file was made after the decline.
    QCOMPARE(host.offers, QStringList{path});
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(host.reports.isEmpty());

    // No offer where no file could be made.
    ResetStoreDialogs();
    // ResetStoreDialogs above would allow a new offer, yet the count stays at 1 because the
    // store's directory does not exist.
    QVERIFY(!connection.Open(dir.filePath("no/such/dir/management.mdb"), kPassword));
    QCOMPARE(host.offers.size(), 1);

    // Offer accepted: an empty store is made there and opened.
    ResetStoreDialogs();
    // From here the host accepts, so the next open of the missing file makes a store.
    host.acceptOffer = true;
    QVERIFY(connection.Open(path, kPassword));
    QCOMPARE(host.offers.size(), 2);
    // The new store already has the users table.
    QVERIFY(connection.Query(statements::UserList()).slot >= 0);
    QVERIFY(connection.ExecuteTogether(
        {statements::UserInsert("abc", "1", "1"), statements::RecordTableCreate("abc")}));
    // CheckStore reads the file on its own and finds it intact with the one user added.
    const StoreReport report = CheckStore(path, kPassword);
    QVERIFY(report.intact);
    QCOMPARE(report.users.size(), 1);

    // Without a host no dialog, and Open just fails.
    SetStoreHost(nullptr);
    ResetStoreDialogs();
    QVERIFY(!connection.Open(dir.filePath("other.mdb"), kPassword));
    QVERIFY(!QFileInfo::exists(dir.filePath("other.mdb")));
    // The offer count is unchanged, so no offer reached the recorded host.
    QCOMPARE(host.offers.size(), 2);
}

// A store made the way another process makes it: its key is not among this process's.
static bool MadeElsewhere(const QString& path)
{
    const QByteArray script = "PRAGMA key='" + kPassword.toUtf8() + "';\n" +
                              EmptyStoreSchema().join(QStringLiteral(";\n")).toUtf8() + ";\n";
    // True only when the tool exits with status 0.
    return RunTool("sqlcipher", {path}, script) == 0;
}

// KeyDerivations counts how many times the program has derived a key from a password; a store's
// key must be derived once and then reused on every open.
void StoreConnectionTest::keyDerivedOncePerFile()
{
    TempStore first;
    TempStore second;
    // Making a store derives its key once, for a salt of its own; the opens take that key.
    const int before = engine::KeyDerivations();
    QVERIFY(CreateEmptyStore(first.path, kPassword));
    QVERIFY(CreateEmptyStore(second.path, kPassword));
    // Two stores made, two derivations: one each.
    QCOMPARE(engine::KeyDerivations(), before + 2);
    // The first 16 bytes of the two files differ, so each store has a salt of its own.
    QVERIFY(FileBytes(first.path).left(16) != FileBytes(second.path).left(16));
    StoreConnection connection;
    for (int i = 0; i < 5; ++i)
        QVERIFY(connection.Open(first.path, kPassword));
    QVERIFY(connection.Open(second.path, kPassword));
    QVERIFY(connection.Open(first.path, kPassword));
    // Seven more opens across both files add no derivation, so the keys were kept per file.
    QCOMPARE(engine::KeyDerivations(), before + 2);
    // A wrong password is still refused with the cached keys around.
    QVERIFY(!connection.Open(first.path, QStringLiteral("wrong")));
    // The wrong-password open is refused, and the connection stays open on the store it had.
    QVERIFY(connection.IsOpen());
    // A store another process made derives once, at its first open.
    TempStore other;
    QVERIFY(MadeElsewhere(other.path));
    const int beforeOther = engine::KeyDerivations();
    for (int i = 0; i < 3; ++i)
        QVERIFY(connection.Open(other.path, kPassword));
    // Three opens of the store the tool made cost exactly one derivation, at the first of them.
    QCOMPARE(engine::KeyDerivations(), beforeOther + 1);

    // A key prepared ahead on a thread is the one the first open uses, not derived again;
    // a file that is not there derives nothing.
    TempStore third;
    QVERIFY(MadeElsewhere(third.path));
    const int ahead = engine::KeyDerivations();
    // PrepareKey on a path that does not exist derives nothing.
    StoreConnection::PrepareKey(third.path + QStringLiteral(".none"), kPassword);
    // PrepareKey runs on another thread at the same time as the open below; whichever finishes
    // first, only one derivation is counted in all.
    std::thread prepare([&third] { StoreConnection::PrepareKey(third.path, kPassword); });
    QVERIFY(connection.Open(third.path, kPassword));
    prepare.join();
    QCOMPARE(engine::KeyDerivations(), ahead + 1);
    // The key prepared ahead does not let a wrong password through.
    QVERIFY(!connection.Open(third.path, QStringLiteral("wrong")));
}

// PassphraseOpens counts the opens that fell back to keying with the passphrase; it must not
// change.
void StoreConnectionTest::opensWithTheDerivedRawKey()
{
    // Every open keys the file with the key we derived; an open that had to fall back to
    // the passphrase would mean our derivation differs from the engine's (and costs the
    // engine's own derivation on every open).
    TempStore store;
    QVERIFY(CreateEmptyStore(store.path, kPassword));
    const int before = engine::PassphraseOpens();
    StoreConnection connection;
    QVERIFY(connection.Open(store.path, kPassword));
    // Reading sqlite_master makes the engine check the key against the file.
    QVERIFY(connection.Execute("SELECT count(*) FROM sqlite_master"));
    // A refused password does not fall back to the passphrase either.
    QVERIFY(!connection.Open(store.path, QStringLiteral("wrong")));
    QCOMPARE(engine::PassphraseOpens(), before);
}

// PrepareKey on a store locked by another connection must return without waiting on the lock and
// without writing to the file.
void StoreConnectionTest::keyPreparedBesideALockNeitherWaitsNorWrites()
{
    // The start-up thread looks at the file once: a store another program holds locked
    // neither keeps it waiting (the program may be ending meanwhile) nor loses the key.
    TempStore store;
    QVERIFY(CreateEmptyStore(store.path, kPassword));
    StoreConnection locker;
    QVERIFY(locker.Open(store.path, kPassword));
    // The exclusive transaction holds the file locked for the whole of the PrepareKey call.
    QVERIFY(locker.Execute("BEGIN EXCLUSIVE"));
    const QByteArray before = FileBytes(store.path);
    // The busy wait is set to 3000 ms; PrepareKey must finish in under half of that, which it can
    // only do if it does not wait on the lock.
    constexpr int kLongBusyMs = 3000;
    const int busyBefore = engine::BusyMilliseconds();
    engine::SetBusyMilliseconds(kLongBusyMs);
    const int derived = engine::KeyDerivations();
    QElapsedTimer waited;
    waited.start();
    // The thread runs PrepareKey and is joined at once, so the timer measures the whole call.
    std::thread([&store] { StoreConnection::PrepareKey(store.path, kPassword); }).join();
    const qint64 elapsed = waited.elapsed();
    engine::SetBusyMilliseconds(busyBefore);
    QVERIFY2(elapsed < kLongBusyMs / 2, qPrintable(QString::number(elapsed)));
    QVERIFY(locker.Execute("ROLLBACK"));
    // After the rollback the file is byte for byte what it was, so PrepareKey wrote nothing.
    QCOMPARE(FileBytes(store.path), before);
    // Opened once by the locker already, so the key was there; a fresh file derives once.
    QCOMPARE(engine::KeyDerivations(), derived);

    TempStore fresh;
    // A store the tool made has no key cached, so PrepareKey must derive one.
    QVERIFY(MadeElsewhere(fresh.path));
    const QByteArray freshBefore = FileBytes(fresh.path);
    const int beforeFresh = engine::KeyDerivations();
    std::thread([&fresh] { StoreConnection::PrepareKey(fresh.path, kPassword); }).join();
    QCOMPARE(engine::KeyDerivations(), beforeFresh + 1);
    // The derivation leaves the file unchanged.
    QCOMPARE(FileBytes(fresh.path), freshBefore);
    StoreConnection connection;
    QVERIFY(connection.Open(fresh.path, kPassword));
    // The following open uses the prepared key and derives nothing more.
    QCOMPARE(engine::KeyDerivations(), beforeFresh + 1);
}

// The file written with the raw key derived here can be read by the tool given only the
// passphrase, so both derivations match; without a key neither tool reads it.
void StoreConnectionTest::passphraseToolsSeeOurStore()
{
    QVERIFY2(!QStandardPaths::findExecutable("sqlcipher").isEmpty() &&
                 !QStandardPaths::findExecutable("sqlite3").isEmpty(),
             "sqlcipher and sqlite3 are needed (setup.sh installs them)");
    TempStore store;
    {
        StoreConnection connection;
        QVERIFY(store.CreateAndOpen(connection));
        // Written through a connection keyed with the derived raw key.
        QVERIFY(connection.Open(store.path, kPassword));
        QVERIFY(connection.Execute(statements::UserInsert("中文", "p'w", "p'w")));
    }
    QByteArray output;
    QCOMPARE(RunTool("sqlcipher", {store.path},
                     "PRAGMA key='rvk40817qz';\nselect username, password1 from management;\n",
                     &output),
             0);
    // The tool prints the selected columns joined by "|", and they come back exactly as inserted.
    QCOMPARE(output.trimmed(), QByteArray("中文|p'w"));
    // Without the key neither tool reads it.
    QVERIFY(RunTool("sqlite3", {store.path}, "select * from management;\n", &output) != 0 ||
            !output.contains("中文"));
    QVERIFY(output.contains("not a database"));
    // The same holds for sqlcipher run with no key.
    RunTool("sqlcipher", {store.path}, "select * from management;\n", &output);
    QVERIFY(output.contains("not a database"));
    // The table name never appears in the raw file bytes, so even the schema is encrypted.
    QVERIFY(!FileBytes(store.path).contains("management"));
}

// CloseAll is static and closes every open StoreConnection, releasing the results each one holds.
void StoreConnectionTest::closeAll()
{
    TempStore store;
    QVERIFY(CreateEmptyStore(store.path, kPassword));
    StoreConnection a;
    StoreConnection b;
    QVERIFY(a.Open(store.path, kPassword));
    QVERIFY(b.Open(store.path, kPassword));
    const StoreResult result = a.Query(statements::UserList());
    QVERIFY(!result.IsEmptyResult());
    StoreConnection::CloseAll();
    QVERIFY(!a.IsOpen());
    QVERIFY(!b.IsOpen());
    // The closed connection holds no results afterwards.
    QCOMPARE(a.OpenResults(), 0);
}

// A journal planted as a symbolic link: whether it leads nowhere (the engine would create
// the target) or to someone's file (the engine would overwrite it, or take it for a hot
// journal and play it back), the target stays as it was and the write fails with the
// reason. The store keeps its records.
void StoreConnectionTest::sideFileLinksAreNeverFollowed_data()
{
    // side is the suffix added to the store path to name the side file; targetExists chooses
    // between a dangling link and one that leads to a real file.
    QTest::addColumn<QString>("side");
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("journal to nowhere") << "-journal" << false;
    QTest::newRow("journal to a file") << "-journal" << true;
    QTest::newRow("write-ahead log to nowhere") << "-wal" << false;
}

void StoreConnectionTest::sideFileLinksAreNeverFollowed()
{
    QFETCH(QString, side);
    QFETCH(bool, targetExists);
    // GuardFileOpens returns true when the guard on file opens is in place; each row depends on
    // it.
    QVERIFY(engine::GuardFileOpens());
    TempStore store;
    {
        // The writer block closes its connection before the link is planted.
        StoreConnection writer;
        QVERIFY(store.CreateAndOpen(writer));
        QVERIFY(writer.Execute(statements::UserInsert("abc", "1", "1")));
    }
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("target");
    // Six hundred copies of a line give the target recognisable content to compare after the
    // write.
    const QByteArray someone = QByteArray("someone's file\n").repeated(600);
    if (targetExists)
        WriteFile(target, someone);
    // The link sits where the engine looks for the side file and points into another directory;
    // without targetExists it leads nowhere.
    QVERIFY(QFile::link(target, store.path + side));
    const QByteArray before = FileBytes(store.path);

    StoreConnection connection;
    if (side == "-wal") {
        // (The switch itself marks the store's header, before the log is opened.)
        // The log is opened when the store goes into that mode, which the program never
        // asks for; the engine asked here goes through the same open.
        if (connection.Open(store.path, kPassword))
            QVERIFY(!connection.Execute("PRAGMA journal_mode=WAL") ||
                    !connection.Execute(statements::UserInsert("bob", "1", "1")));
    } else if (connection.Open(store.path, kPassword)) {
        // The insert needs the rollback journal, and opening it through the link must fail with a
        // reason that names the symbolic link.
        QVERIFY(!connection.Execute(statements::UserInsert("bob", "1", "1")));
        QVERIFY2(connection.LastStatus().reason.contains("symbolic link"),
                 qPrintable(connection.LastStatus().reason));
    }
    connection.Close();
    // The target was neither made nor removed, and when it existed its bytes are unchanged.
    QCOMPARE(QFileInfo::exists(target), targetExists);
    if (targetExists)
        QCOMPARE(FileBytes(target), someone);
    // The link itself is still a link, not replaced by a regular file.
    QVERIFY(QFileInfo(store.path + side).isSymLink());
    // The store's bytes are compared only for the journal, since switching to the write-ahead log
    // changes the header.
    if (side == "-journal")
        QCOMPARE(FileBytes(store.path), before);

    // With the link removed, a fresh open sees only "abc", so the refused insert of "bob" never
    // reached the store.
    QVERIFY(QFile::remove(store.path + side));
    StoreConnection after;
    QVERIFY(after.Open(store.path, kPassword));
    QCOMPARE(Column(after, "SELECT username FROM management"), QStringList{"abc"});
}

// The store itself may be a link to a regular file of the user running the program (kept
// on another disk); a link to anything else is refused and nothing is written through it.
void StoreConnectionTest::storeAsLink_data()
{
    // target is "own", "other", or a path the link points at directly; opens says whether writing
    // through the link must succeed.
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("opens");
    QTest::newRow("own regular file") << "own" << true;
    QTest::newRow("another user's file") << "other" << false;
    QTest::newRow("a device") << "/dev/zero" << false;
}

void StoreConnectionTest::storeAsLink()
{
    QFETCH(QString, target);
    QFETCH(bool, opens);
    QTemporaryDir disk;
    // The real store lives in a second temporary directory and is reached only through the link.
    QString real = disk.filePath("kept.mdb");
    QVERIFY(CreateEmptyStore(real, kPassword));
    if (target == "other") {
        // Giving the file to another owner needs root, so the row stops here with this message
        // otherwise.
        QVERIFY2(geteuid() == 0, "giving a file to another user needs root: run the tests as root");
        // chown gives the file an owner and group other than the user running the program.
        QCOMPARE(::chown(QFile::encodeName(real).constData(), 65534, 65534), 0);
    } else if (target != "own") {
        // For the device row the link points at the device path itself.
        real = target;
    }
    QTemporaryDir dir;
    const QString path = StorePath(dir.path());
    QVERIFY(QFile::link(real, path));
    // A device is never read for a snapshot; before stays empty, so nothing is compared for it
    // below.
    const QByteArray before = real.startsWith("/dev/") ? QByteArray() : FileBytes(real);

    StoreConnection connection;
    // Counts as opened only if both the open and an insert through the link succeed.
    const bool opened = connection.Open(path, kPassword) &&
                        connection.Execute(statements::UserInsert("abc", "1", "1"));
    QCOMPARE(opened, opens);
    connection.Close();
    if (opens) {
        StoreConnection direct;
        // Opening the real file directly shows the insert through the link landed there.
        QVERIFY(direct.Open(real, kPassword));
        QCOMPARE(Column(direct, "SELECT username FROM management"), QStringList{"abc"});
    } else if (!before.isEmpty()) {
        // A refused link leaves the real file byte for byte as it was.
        QCOMPARE(FileBytes(real), before);
    }
}

// QTEST_GUILESS_MAIN runs every slot without a GUI application object.
QTEST_GUILESS_MAIN(StoreConnectionTest)
#include "tst_storeconnection.moc"
