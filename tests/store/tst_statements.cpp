// The statement catalogue, the ID allocation and the new-user name check, checked as
// texts and against a real store.

#include "StoreFixture.h"

#include "store/NewUserName.h"
#include "store/RecordStatements.h"
#include "store/engine/Statements.h"

#include <QTest>

using namespace kv;
using namespace kv::statements;
using namespace kvtest;

// Registers the enum with Qt's metatype system so that QTest::addColumn<kv::NewUserName> and
// QFETCH can store and read it in the newUserName data rows.
Q_DECLARE_METATYPE(kv::NewUserName)

namespace {

// Adds a record the way the main window does: highest ID, next ID, insert. Returns the ID.
QString AddRecord(StoreConnection& connection, const QString& table, const QString& user)
{
    QString id;
    {
        // The braces end this ScopedResult before the insert runs, so no query result stays open
        // during the write; idSequence and newUserName later expect OpenResults() to be 0.
        const ScopedResult highest(connection, connection.Query(HighestId(table)));
        // The highest ID is read as text and NextRecordId adds one, so "7" gives "8". An empty
        // table or a failed query yields "" or "0", and both give "1".
        id = NextRecordId(connection.ReadText(highest, QStringLiteral("ID")));
    }
    // On a failed insert the empty QString is returned, which callers check with isEmpty() or
    // compare against QString(), as the "ghost" table case does.
    if (!connection.Execute(RecordInsert(table, {id, user, QStringLiteral("pw"), QString()})))
        return QString();
    return id;
}

// Values that would break SQL built by splicing text: quotes, brackets, comment markers, injection
// payloads, "NULL" as text, line breaks, non-Latin text, emoji, number-like strings, format
// specifiers and a 10000-character string. They serve as user names, so each must match only
// itself in UserLookup.
QStringList HostileValues()
{
    QStringList values{
        QString(),
        QStringLiteral("'"),
        QStringLiteral("''"),
        QStringLiteral("it's"),
        QStringLiteral("[x]"),
        QStringLiteral("]"),
        QStringLiteral("[abc]]"),
        QStringLiteral("\""),
        QStringLiteral("`"),
        QStringLiteral("'; drop table management; --"),
        QStringLiteral("') ; delete from management where ('1'='1"),
        QStringLiteral("select * from management"),
        QStringLiteral("NULL"),
        QStringLiteral("line one\nline two\r\n"),
        QStringLiteral("中文口令"),
        QStringLiteral("emoji 😀🔑"),
        QStringLiteral(" leading and trailing "),
        QStringLiteral("0123"),
        QStringLiteral("-7"),
        QStringLiteral("%s%n\\"),
        QString(10000, u'长'),
    };
    QString controls;
    // The loop starts at 1, so the string holds code points 1 to 31 but no 0. With DEL (0x7f)
    // added, the value is 32 characters and the list has 22 entries in all.
    for (char16_t c = 1; c < 32; ++c)
        controls += QChar(c);
    values << controls + QChar(0x7f);
    return values;
}

// A statement as its text, then each bound value on a line of its own.
QString Shown(const Statement& statement)
{
    // The text comes first, then "\n?=" and the value for each bound value. UserLookup("abc")
    // shows as "SELECT ... username=?\n?=abc", and an empty value leaves a bare "?=" at the end.
    QString shown = statement.text;
    for (const QString& value : statement.values)
        shown += QStringLiteral("\n?=") + value;
    return shown;
}

} // namespace

class StatementsTest : public QObject
{
    Q_OBJECT
private slots:
    void catalogueTexts_data();
    void catalogueTexts();
    void nextRecordId_data();
    void nextRecordId();
    void idSequence();
    void recordDeleteTakesOnlyItsRecord();
    void hostileValuesRoundTrip();
    void hostileTableNames();
    void loginUserLifecycle();
    void newUserName_data();
    void newUserName();
};

// User data is always bound as "?" and shows only after "?=". Table names are spliced into the
// text inside brackets, with any "]" doubled, so "a]b" becomes "[a]]b]". Statements that bind
// nothing are compared as plain strings.
void StatementsTest::catalogueTexts_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("expected");

    QTest::newRow("user lookup") << Shown(UserLookup("abc"))
                                 << "SELECT * FROM management WHERE username=?\n?=abc";
    QTest::newRow("user lookup, a quote bound as it is")
        << Shown(UserLookup("o'neil")) << "SELECT * FROM management WHERE username=?\n?=o'neil";
    QTest::newRow("user list") << UserList() << "select username from management";
    QTest::newRow("user insert")
        << Shown(UserInsert("abc", "p1", "p2"))
        << "insert into management(username,password1,password2) values(?,?,?)\n?=abc\n?=p1\n?=p2";
    QTest::newRow("user insert, empty and quoted")
        << Shown(UserInsert("a'b", "", "'"))
        << "insert into management(username,password1,password2) values(?,?,?)\n?=a'b\n?=\n?='";
    QTest::newRow("record table create")
        << RecordTableCreate("abc")
        << "CREATE TABLE [abc] (ID INT ,用户名 TEXT , 口令 TEXT , 备注 NOTE)";
    QTest::newRow("password update")
        << Shown(PasswordUpdate("n1", "n2", "abc"))
        << "update management set password1=?,password2=? where username= ?\n?=n1\n?=n2\n?=abc";
    QTest::newRow("user delete") << Shown(UserDelete("abc"))
                                 << "delete from management where username=?\n?=abc";
    QTest::newRow("record table drop") << RecordTableDrop("abc") << "drop table [abc]";
    QTest::newRow("record list") << RecordList("abc") << "select * from [abc]";
    QTest::newRow("highest id") << HighestId("abc")
                                << "select ID from [abc] where ID = ( select max(ID) from [abc])";
    QTest::newRow("record insert")
        << Shown(RecordInsert("abc", {"1", "u", "p", ""}))
        << "insert into [abc](ID,用户名,口令,备注) values(?,?,?,?)\n?=1\n?=u\n?=p\n?=";
    QTest::newRow("record insert, quotes bound as they are")
        << Shown(RecordInsert("abc", {"2", "it's", "'", "r''"}))
        << "insert into [abc](ID,用户名,口令,备注) values(?,?,?,?)\n?=2\n?=it's\n?='\n?=r''";
    QTest::newRow("record delete")
        << Shown(RecordDelete("abc", "7")) << "delete from [abc]  where  [ID]=?\n?=7";
    // The whole "7 or 1=1" is bound as one value, so it stays data; recordDeleteTakesOnlyItsRecord
    // shows it deletes no row.
    QTest::newRow("record delete, id not a number")
        << Shown(RecordDelete("abc", "7 or 1=1")) << "delete from [abc]  where  [ID]=?\n?=7 or 1=1";
    // The row number 3 goes into the text itself, and only the last three of the four fields are
    // bound: the first, "9", does not appear.
    QTest::newRow("record update by row")
        << Shown(RecordUpdateRow("abc", 3, {"9", "it's", "p]", ""}))
        << "update [abc] set 用户名=?,口令=?,备注=? where rowid=3\n?=it's\n?=p]\n?=";
    QTest::newRow("record delete-all") << RecordDeleteAll("abc") << "delete from [abc]";
    QTest::newRow("table name with ]") << RecordList("a]b") << "select * from [a]]b]";
    QTest::newRow("record delete, table name with ]")
        << Shown(RecordDelete("a]b", "1")) << "delete from [a]]b]  where  [ID]=?\n?=1";
    QTest::newRow("chinese table name") << RecordDeleteAll("张三") << "delete from [张三]";
}

void StatementsTest::catalogueTexts()
{
    QFETCH(QString, statement);
    QFETCH(QString, expected);
    QCOMPARE(statement, expected);
}

void StatementsTest::nextRecordId_data()
{
    // The rows pin down the rule: leading blanks are skipped, a decimal number (sign, point and
    // exponent allowed) is read from the front, trailing text is ignored, and one is added. No
    // number, hex, inf, nan or a lone sign gives "1", and results from 10^13 up come out in
    // exponent form ("1e+13").
    QTest::addColumn<QString>("highest");
    QTest::addColumn<QString>("next");

    QTest::newRow("empty (failed query)") << ""
                                          << "1";
    QTest::newRow("no rows") << "0"
                             << "1";
    QTest::newRow("7") << "7"
                       << "8";
    QTest::newRow("blanks and trailing text") << " \t12abc"
                                              << "13";
    QTest::newRow("negative") << "-3"
                              << "-2";
    QTest::newRow("plus sign") << "+4"
                               << "5";
    QTest::newRow("no number") << "abc"
                               << "1";
    QTest::newRow("exponent") << "1e3"
                              << "1001";
    QTest::newRow("decimal") << "2.5"
                             << "3.5";
    QTest::newRow("leading point") << ".5"
                                   << "1.5";
    QTest::newRow("hex is not decimal") << "0x10"
                                        << "1";
    QTest::newRow("inf is not a number") << "inf"
                                         << "1";
    QTest::newRow("nan is not a number") << "nan"
                                         << "1";
    QTest::newRow("below 10^13") << "9999999999998"
                                 << "9999999999999";
    QTest::newRow("reaching 10^13") << "9999999999999"
                                    << "1e+13";
    QTest::newRow("lone sign") << "-"
                               << "1";
}

void StatementsTest::nextRecordId()
{
    QFETCH(QString, highest);
    QFETCH(QString, next);
    QCOMPARE(NextRecordId(highest), next);
}

// IDs come from the current highest ID, not from a counter. Deleting the top record 3 lets 3 be
// used again, deleting the middle record 2 leaves a gap (the next ID is 4), and after delete-all
// the count starts again at 1.
void StatementsTest::idSequence()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.ExecuteTogether({UserInsert("abc", "1", "1"), RecordTableCreate("abc")}));
    // The user list of a fresh store held only this user.
    QCOMPARE(Column(connection, UserList()), QStringList{"abc"});

    QCOMPARE(AddRecord(connection, "abc", "a"), QStringLiteral("1"));
    QCOMPARE(AddRecord(connection, "abc", "b"), QStringLiteral("2"));
    QCOMPARE(AddRecord(connection, "abc", "c"), QStringLiteral("3"));
    QVERIFY(connection.Execute(RecordDelete("abc", "3")));
    QCOMPARE(AddRecord(connection, "abc", "c again"), QStringLiteral("3"));
    QVERIFY(connection.Execute(RecordDelete("abc", "2")));
    QCOMPARE(AddRecord(connection, "abc", "d"), QStringLiteral("4"));
    // Column returns the first column of the record list, the IDs, so this is the set of live IDs
    // in table order.
    QCOMPARE(Column(connection, RecordList("abc")), (QStringList{"1", "3", "4"}));
    QVERIFY(connection.Execute(RecordDeleteAll("abc")));
    QCOMPARE(AddRecord(connection, "abc", "e"), QStringLiteral("1"));
    // Without a record table the highest ID fails and the first ID is 1; the insert fails.
    QCOMPARE(NextRecordId(Column(connection, HighestId("ghost")).value(0)), QStringLiteral("1"));
    QCOMPARE(AddRecord(connection, "ghost", "x"), QString());
    // Checks that no query result is left open after all the AddRecord and Column calls above,
    // including the failed ones.
    QCOMPARE(connection.OpenResults(), 0);
}

void StatementsTest::recordDeleteTakesOnlyItsRecord()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.Execute(RecordTableCreate("abc")));
    for (int i = 0; i < 3; ++i)
        QVERIFY(!AddRecord(connection, "abc", "r").isEmpty());
    // Neither "7 or 1=1" nor "" matches any ID of the three records, so the count stays at 3. Then
    // "2" removes exactly one record.
    QVERIFY(connection.Execute(RecordDelete("abc", "7 or 1=1")));
    QVERIFY(connection.Execute(RecordDelete("abc", "")));
    QCOMPARE(Column(connection, RecordList("abc")).size(), 3);
    QVERIFY(connection.Execute(RecordDelete("abc", "2")));
    QCOMPARE(Column(connection, RecordList("abc")), (QStringList{"1", "3"}));
}

void StatementsTest::hostileValuesRoundTrip()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.Execute(RecordTableCreate("abc")));
    const QStringList values = HostileValues();
    // Each value becomes a user, with passwords value+"1" and value+"2", and a record whose user,
    // password and remark come from it. IDs come from NextRecordId, so the records are numbered 1
    // to 22.
    for (const QString& value : values) {
        const QString tag = value.left(40);
        QVERIFY2(connection.Execute(UserInsert(value, value + "1", value + "2")), qPrintable(tag));
        QVERIFY2(connection.Execute(RecordInsert(
                     "abc", {NextRecordId(Column(connection, HighestId("abc")).value(0)), value,
                             value + "p", value + "r"})),
                 qPrintable(tag));
    }
    // The read-backs below follow a fresh Open of the store's file with the test password.
    QVERIFY(connection.Open(store.path, kPassword));

    // Every value in every slot came back exactly, in insertion order.
    const QStringList names = Column(connection, UserList());
    QCOMPARE(names, values);
    for (const QString& value : values) {
        const ScopedResult row(connection, connection.Query(UserLookup(value)));
        QVERIFY2(!connection.AtEnd(row), qPrintable(value.left(40)));
        QCOMPARE(connection.ReadText(row, QStringLiteral("username")), value);
        QCOMPARE(connection.ReadText(row, QStringLiteral("password1")), value + "1");
        QCOMPARE(connection.ReadText(row, QStringLiteral("password2")), value + "2");
        // Stepping past the row and finding the end shows UserLookup matched exactly one row, so
        // "''" does not also match "'", and the empty name does not match everything.
        connection.MoveNext(row);
        QVERIFY2(connection.AtEnd(row), qPrintable(value.left(40))); // that row alone
    }
    const ScopedResult records(connection, connection.Query(RecordList("abc")));
    for (int i = 0; i < values.size(); ++i, connection.MoveNext(records)) {
        QVERIFY(!connection.AtEnd(records));
        // Columns 1 to 4 are ID, user, password and remark, in the table's order. The text fields
        // use ReadTextStrict so that the empty, long and control-character values must come back
        // unchanged.
        QCOMPARE(connection.ReadText(records, 1), QString::number(i + 1));
        QCOMPARE(connection.ReadTextStrict(records, 2), values[i]);
        QCOMPARE(connection.ReadTextStrict(records, 3), values[i] + "p");
        QCOMPARE(connection.ReadTextStrict(records, 4), values[i] + "r");
    }
    QVERIFY(connection.AtEnd(records));

    // Password update and user delete hit exactly the named row.
    const QString target = QStringLiteral("'; drop table management; --");
    // Both new passwords are bound as values; the hand-written check with "n''1" finds the quote
    // stored once, in exactly one row.
    QVERIFY(connection.Execute(PasswordUpdate("n'1", "n]2", target)));
    QCOMPARE(Column(connection, "select count(*) from management where password1='n''1'"),
             QStringList{"1"});
    QVERIFY(connection.Execute(UserDelete(target)));
    // Only the target row went, leaving 21 of the 22 users, and its name, though it reads like a
    // drop, ran as data.
    QCOMPARE(Column(connection, UserList()).size(), values.size() - 1);
}

void StatementsTest::hostileTableNames()
{
    // Even names the new-user check refuses stay one table of their own when quoted.
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.Execute(UserInsert("victim", "secret", "secret")));
    const QStringList names{
        QStringLiteral("a]b"),
        QStringLiteral("a]]"),
        QStringLiteral("[x"),
        QStringLiteral("q\"uote"),
        QStringLiteral("it's"),
        QStringLiteral("drop table"),
        QStringLiteral("x] ; drop table management; --"),
        QStringLiteral("select"),
        QStringLiteral("中文 空格"),
        QStringLiteral("a-b"),
        QStringLiteral("😀"),
    };
    for (const QString& name : names) {
        // Each name goes through create, insert, read, delete by ID, delete-all and drop. Column
        // index 2 reads the user field, which AddRecord filled with the name itself.
        QVERIFY2(connection.Execute(RecordTableCreate(name)), qPrintable(name));
        QVERIFY2(!AddRecord(connection, name, name).isEmpty(), qPrintable(name));
        QCOMPARE(Column(connection, RecordList(name), 2), QStringList{name});
        QVERIFY(connection.Execute(RecordDelete(name, "1")));
        QCOMPARE(Column(connection, RecordList(name)), QStringList());
        QVERIFY(connection.Execute(RecordDeleteAll(name)));
        QVERIFY2(connection.Execute(RecordTableDrop(name)), qPrintable(name));
    }
    // The victim's password is unchanged, and sqlite_master lists only management, so every table
    // was dropped again and no name, such as "x] ; drop table management; --", ran as extra SQL.
    QCOMPARE(Column(connection, "select password1 from management"), QStringList{"secret"});
    QCOMPARE(Column(connection, "select name from sqlite_master"), QStringList{"management"});
}

void StatementsTest::loginUserLifecycle()
{
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QCOMPARE(Column(connection, UserList()), QStringList());
    QVERIFY(connection.ExecuteTogether({UserInsert("abc", "pw", "pw"), RecordTableCreate("abc")}));
    QVERIFY(!AddRecord(connection, "abc", "r").isEmpty());
    QVERIFY(connection.Execute(PasswordUpdate("new", "new", "abc")));
    {
        // The store finds names without regard to case; the program compares exactly.
        const ScopedResult row(connection, connection.Query(UserLookup("ABC")));
        QCOMPARE(connection.ReadText(row, QStringLiteral("username")), QStringLiteral("abc"));
        QCOMPARE(connection.ReadText(row, QStringLiteral("password1")), QStringLiteral("new"));
    }
    QVERIFY(connection.ExecuteTogether({UserDelete("abc"), RecordTableDrop("abc")}));
    QCOMPARE(Column(connection, UserList()), QStringList());
    // Querying the dropped table gives an empty result object.
    QVERIFY(connection.Query(RecordList("abc")).IsEmptyResult());
    // Deleting a user whose table is already gone changes nothing at all.
    QVERIFY(connection.Execute(UserInsert("ghost", "pw", "pw")));
    // The pair fails because "ghost" has no table to drop. The next line shows the user delete in
    // the same call did not remain, so the two statements take effect together or not at all.
    QVERIFY(!connection.ExecuteTogether({UserDelete("ghost"), RecordTableDrop("ghost")}));
    QCOMPARE(Column(connection, UserList()), QStringList{"ghost"});
}

void StatementsTest::newUserName_data()
{
    // The fixture in newUserName has user "abc" with a table, user "ghost" without one, and table
    // "orphan" without a user. Taken means a case-insensitive match with any user or table, or a
    // reserved name even before its table exists. Unusable covers empty names, the "sqlite_"
    // prefix in any case, brackets, quotes, backquotes, control characters, DEL and a lone
    // surrogate.
    QTest::addColumn<QString>("name");
    QTest::addColumn<kv::NewUserName>("expected");

    QTest::newRow("fresh name") << "bob" << NewUserName::Usable;
    QTest::newRow("chinese name") << "张三" << NewUserName::Usable;
    QTest::newRow("name with blank and hyphen") << "a b-c" << NewUserName::Usable;
    QTest::newRow("login user") << "abc" << NewUserName::Taken;
    QTest::newRow("login user, other case") << "ABC" << NewUserName::Taken;
    QTest::newRow("table without user") << "Orphan" << NewUserName::Taken;
    QTest::newRow("user without table") << "GHOST" << NewUserName::Taken;
    QTest::newRow("management") << "Management" << NewUserName::Taken;
    QTest::newRow("the fields table, before it exists") << "Keyvora_Fields" << NewUserName::Taken;
    QTest::newRow("engine name") << "sqlite_master" << NewUserName::Unusable;
    QTest::newRow("engine prefix, other case") << "SQLite_x" << NewUserName::Unusable;
    QTest::newRow("empty") << "" << NewUserName::Unusable;
    QTest::newRow("[") << "a[b" << NewUserName::Unusable;
    QTest::newRow("]") << "a]b" << NewUserName::Unusable;
    QTest::newRow("double quote") << "a\"b" << NewUserName::Unusable;
    QTest::newRow("single quote") << "a'b" << NewUserName::Unusable;
    QTest::newRow("backquote") << "a`b" << NewUserName::Unusable;
    QTest::newRow("tab") << "a\tb" << NewUserName::Unusable;
    QTest::newRow("newline") << "a\n" << NewUserName::Unusable;
    QTest::newRow("delete char") << "a\x7f" << NewUserName::Unusable;
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << NewUserName::Unusable;
}

void StatementsTest::newUserName()
{
    QFETCH(QString, name);
    QFETCH(kv::NewUserName, expected);
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.ExecuteTogether({UserInsert("abc", "1", "1"), RecordTableCreate("abc")}));
    QVERIFY(connection.Execute(UserInsert("ghost", "1", "1")));
    QVERIFY(connection.Execute(RecordTableCreate("orphan")));
    QCOMPARE(CheckNewUserName(connection, name), expected);
    // Checking a name must leave no query result open on the connection.
    QCOMPARE(connection.OpenResults(), 0);
    // A usable name really becomes a user with its own table.
    if (expected == NewUserName::Usable) {
        // A Usable name must succeed as a real user with a table; after that the same check must
        // report Taken.
        QVERIFY(connection.ExecuteTogether({UserInsert(name, "1", "1"), RecordTableCreate(name)}));
        QCOMPARE(CheckNewUserName(connection, name), NewUserName::Taken);
    }
    // On a closed connection only the form of the name is judged.
    connection.Close();
    // With the connection closed, only form and the reserved names count. "abc" becomes Usable,
    // "Management" stays not Usable, and every Unusable name stays Unusable.
    const bool wellFormed = expected != NewUserName::Unusable;
    const bool reserved = name.compare("management", Qt::CaseInsensitive) == 0 ||
                          name.compare("keyvora_fields", Qt::CaseInsensitive) == 0;
    QCOMPARE(CheckNewUserName(connection, name) == NewUserName::Usable, wellFormed && !reserved);
}

QTEST_GUILESS_MAIN(StatementsTest)
#include "tst_statements.moc"
