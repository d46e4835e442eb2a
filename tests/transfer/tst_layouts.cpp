// Import of each layout's file into a real store: the records it gives with their further
// fields, the rows it skips with their lines, the columns it names as not kept, and a
// second import that adds nothing.
// The files under layouts/ are small exports as each program writes them.

#include "store/StoreFixture.h"

#include "store/KeyCost.h"
#include "store/LoginUsers.h"
#include "store/RecordStatements.h"
#include "store/engine/Statements.h"
#include "transfer/RecordTransfer.h"

#include <QTemporaryDir>

#include <QTest>

using namespace kv;
using namespace kvtest;

using Texts = QStringList; // "user|password|remark", in the order of the file
using Lines = QList<int>;

namespace {

// "address|one-time code|tags|custom fields" ("name=value", "name*=value" for a secret).
QString Shown(const RecordExtras& extras)
{
    // Builds each custom field as "name=value", or "name*=value" when secret, so a secret field
    // PIN with value 1234 reads "PIN*=1234"; fields are joined by ';'.
    QStringList custom;
    for (const CustomField& field : extras.custom)
        custom << field.name + (field.secret ? "*=" : "=") + field.value;
    return QStringList{extras.address, extras.oneTimeCode, extras.tags.join(u','),
                       custom.join(u';')}
        .join(u'|');
}

// KV_SOURCE_DIR is fixed at build time, so the fixtures are read from the source tree whatever
// directory the test runs in.
QByteArray Fixture(const QString& name)
{
    return FileBytes(QStringLiteral(KV_SOURCE_DIR "/tests/transfer/layouts/") + name);
}

} // namespace

// Each test slot makes its own TempStore and connection, so no row or slot sees another's records;
// QTest pairs each slot with the one named with a _data suffix.
class LayoutsTest : public QObject
{
    Q_OBJECT
private slots:
    void importEachLayout_data();
    void importEachLayout();
    void spacedPasswordsKeptAndCounted();
    void oneAccountOneRecord_data();
    void oneAccountOneRecord();
    void oneAccountOneRecordSealed();
    void exportedLayoutReadsBack_data();
    void exportedLayoutReadsBack();
};

// Each row names a fixture file, the layout name the reader must report, the added records, the
// skipped lines by reason, the Shown extras of the added records in list order, and the columns
// not kept.
void LayoutsTest::importEachLayout_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<Texts>("added");
    QTest::addColumn<Lines>("notALogin");
    QTest::addColumn<Lines>("noPassword");
    QTest::addColumn<Lines>("noName");
    QTest::addColumn<Texts>("extras"); // Shown, for each added record
    QTest::addColumn<Texts>("unkept"); // "column: lines"

    QTest::newRow("KeePassXC: root group left out, a group path without it, our own group")
        << "keepassxc.csv"
        << "KeePassXC"
        << Texts{"me@mail.example|m1|Mail", "jdoe|w,\"2\"|Intranet | two\r\nlines",
                 "张三|z3|我的备注"}
        << Lines{} << Lines{6} << Lines{}
        << Texts{"https://mail.example|||",
                 "https://intra.example|otpauth://totp/x?secret=ABC|Work|", "|||"}
        << Texts{"Last Modified: 2,3", "Created: 2,3"};
    QTest::newRow("Bitwarden: a secure note, the host for an empty user name, no name at all")
        << "bitwarden.csv"
        << "Bitwarden" << Texts{"alice|s0cial|Example Social", "github.com|gh-pass|GitHub"}
        << Lines{5} << Lines{} << Lines{8}
        << Texts{"https://social.example/login|otpauth://totp/"
                 "?secret=JBFHX9CSUMMI2IFV|Social|PIN*=1234;Recovery*=r1\nr2",
                 "https://github.com|||"}
        << Texts{"favorite: 2"};
    // Nothing is skipped here; the first record's tags field reads "finance" and the second has no
    // tags.
    QTest::newRow("1Password") << "1password.csv"
                               << "1Password"
                               << Texts{"customer42|b@nk|Bank | PIN at home",
                                        "forum.example|f0rum|Forum"}
                               << Lines{} << Lines{} << Lines{}
                               << Texts{"https://bank.example||finance|",
                                        "https://forum.example/|otpauth://totp/forum?secret=XYZ||"}
                               << Texts{"Favorite: 2"};
    QTest::newRow("LastPass: a secure note")
        << "lastpass.csv"
        << "LastPass" << Texts{"buyer|sh0p|Shop", "me|lp-mail|Mail"} << Lines{3} << Lines{}
        << Lines{}
        << Texts{"https://shop.example/||Shopping|",
                 "https://mail.example/|otpauth://totp/?secret=JBSWY3DP||"}
        << Texts{"fav: 5"};
    // The expected layout name is the reader's own label and differs from the row tag; no column
    // is reported as not kept.
    QTest::newRow("Apple Passwords")
        << "apple.csv"
        << "Apple Passwords / Safari"
        << Texts{"reader|n3ws|news.example (reader)", "wifi.example|wifi-pass|router"} << Lines{}
        << Lines{} << Lines{} << Texts{"https://news.example/|||", "https://wifi.example/|||"}
        << Texts{};
    QTest::newRow("Proton Pass: an alias and a note, the e-mail for an empty user name")
        << "protonpass.csv"
        << "Proton Pass" << Texts{"fan@mail.example|pp-forum|Forum", "coder|pp-git|Git | keys"}
        << Lines{3, 4} << Lines{} << Lines{}
        << Texts{"https://forum.example|||",
                 "https://git.example|otpauth://totp/git?secret=Q|Work|"}
        << Texts{"createTime: 2,5", "modifyTime: 2,5"};
    // The input is a ZIP archive rather than a CSV, and the reader must still report this layout
    // name and find the two records.
    QTest::newRow("Dashlane ZIP: credentials.csv, the second user name")
        << "dashlane.zip"
        << "Dashlane" << Texts{"dash@mail.example|d4sh|Mail", "second-id|g4me|Game"} << Lines{}
        << Lines{} << Lines{}
        << Texts{"https://mail.example||Email|",
                 "https://game.example|otpauth://totp/?secret=JBSWY3DP|Games|"}
        << Texts{};
    QTest::newRow("KeePass CSV 1.x: backslash escapes")
        << "keepass1x.csv"
        << "KeePass (KeePass CSV 1.x)"
        << Texts{"admin|a\"b\\c|Router | path C:\\tmp\nsecond line", "Bank|pin\\|"} << Lines{}
        << Lines{} << Lines{} << Texts{"http://192.168.1.1|||", "|||"} << Texts{};
    // The first record has an empty remark, so its expected text ends in '|'.
    QTest::newRow("Chrome") << "chrome.csv"
                            << "Chrome / Edge" << Texts{"octo|s3cret|", "intra.example|pw|shared"}
                            << Lines{} << Lines{} << Lines{}
                            << Texts{"https://www.github.com/login|||", "https://intra.example/|||"}
                            << Texts{};
    QTest::newRow("Firefox") << "firefox.csv"
                             << "Firefox" << Texts{"fox|ff|", "b.example|p2|"} << Lines{} << Lines{}
                             << Lines{} << Texts{"https://mail.example|||", "https://b.example|||"}
                             << Texts{"formActionOrigin: 2", "guid: 2,3", "timeCreated: 2,3",
                                      "timeLastUsed: 2,3", "timePasswordChanged: 2,3"};
    QTest::newRow("Chinese header")
        << "chinese.csv"
        << "中文表头" << Texts{"小明|tb123|淘宝 | 常用", "邮箱|mail-pw|"} << Lines{} << Lines{4}
        << Lines{} << Texts{"|||", "|||"} << Texts{};
    // The same header in GB18030 bytes must decode to the same Chinese text and layout name as the
    // UTF-8 file.
    QTest::newRow("GB18030, as Excel on Chinese Windows saves it")
        << "gb18030.csv"
        << "中文表头" << Texts{"张三|gbk口令|论坛账号", "李四|p4|同事的"} << Lines{} << Lines{}
        << Lines{} << Texts{"https://bbs.example|||", "|||"} << Texts{};
    // Big5 bytes with a traditional-character header must also map to the Chinese header layout.
    QTest::newRow("Big5, traditional header")
        << "big5.csv"
        << "中文表头" << Texts{"陳大文|big5pw|網站 | 繁體備註"} << Lines{} << Lines{} << Lines{}
        << Texts{"|||"} << Texts{};
    // Accented Latin text must decode to é, è and û rather than to a Central European reading.
    QTest::newRow("Windows-1252, long enough to tell")
        << "windows1252.csv"
        << "Chrome / Edge" << Texts{"josé|été|Café | crème brûlée"} << Lines{} << Lines{} << Lines{}
        << Texts{"https://cafe.example|||"} << Texts{};
    // The detector takes Western European text for Central European now and then, and the
    // reverse: the code page is picked by what the text holds.
    QTest::newRow("Windows-1252 that the detector takes for Windows-1250")
        << "windows1252-taken-for-1250.csv"
        << "Chrome / Edge"
        << Texts{"müllerstraße|Bjørn0|Núñez | Köln", "dvorák|Müller3|Noël | naïve – “Café”"}
        << Lines{} << Lines{} << Lines{}
        << Texts{"https://banco.example|||", "https://noel.example|||"} << Texts{};
    // Polish letters such as ł, ż and ź must come back as written, including the dash in the
    // second remark.
    QTest::newRow("Windows-1250, Polish")
        << "windows1250.csv"
        << "Chrome / Edge"
        << Texts{"łukasz|hasło1|Sklep | Zażółć gęślą jaźń", "paweł|źdźbło2|Poczta | Łódź – Kraków"}
        << Lines{} << Lines{} << Lines{}
        << Texts{"https://sklep.example|||", "https://poczta.example|||"} << Texts{};
    // Czech letters such as ů, ř and ť must come back as written even though the row tag says the
    // detector names another code page.
    QTest::newRow("Windows-1250, Czech, that the detector takes for ISO-8859-2")
        << "windows1250-czech.csv"
        << "Chrome / Edge"
        << Texts{"antonín|kůň1|Dvořák | Příliš žluťoučký kůň úpěl ďábelské ódy",
                 "jiří|heslo2|Černý | Kučera"}
        << Lines{} << Lines{} << Lines{} << Texts{"https://a.example|||", "https://b.example|||"}
        << Texts{};
    // Columns a keeper's later export adds, or another program's: read by no field, named.
    QTest::newRow("Proton Pass with more columns")
        << "protonpass-more-columns.csv"
        << "Proton Pass" << Texts{"fan@mail.example|pp-forum|Forum", "coder|pp-git|Git | keys"}
        << Lines{} << Lines{} << Lines{}
        << Texts{"https://forum.example|||", "https://git.example||Work|"}
        << Texts{"createTime: 2,3", "modifyTime: 2,3", "shareId: 2,3", "itemId: 2"};
    QTest::newRow("KeePassXC with a column of another program")
        << "keepassxc-other-columns.csv"
        << "KeePassXC" << Texts{"me@mail.example|m1|Mail"} << Lines{} << Lines{} << Lines{}
        << Texts{"https://mail.example||Mail|"} << Texts{"Colour: 2"};
    // A UTF-16 file with a byte-order mark must decode to the same Chinese user name and be read
    // with the same layout as the UTF-8 browser files.
    QTest::newRow("UTF-16 with a byte-order mark")
        << "utf16.csv"
        << "Chrome / Edge" << Texts{"用户|p16|Site"} << Lines{} << Lines{} << Lines{}
        << Texts{"https://site.example|||"} << Texts{};
}

// A blank at either end of a password is kept as written, and the added rows that have one
// are counted, so that the person can look; rows already held are not.
void LayoutsTest::spacedPasswordsKeptAndCounted()
{
    // The store is empty, so the first import can only add; the user row and its record table are
    // made in one ExecuteTogether call before UserRecords uses them.
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.ExecuteTogether(
        {statements::UserInsert("甲", "pw", "pw"), statements::RecordTableCreate("甲")}));
    // Identify's outcome is dereferenced without a check; the records object is bound to that
    // identity.
    UserRecords records(connection, *LoginUsers(connection).Identify("甲", "pw"));
    const kvcsv::Accounts read =
        kvcsv::ReadAccounts("url,username,password,totp,extra,name,grouping,fav\n"
                            ",a, pw1,,,,,0\n"
                            ",b,pw2 ,,,,,0\n"
                            ",c,pw3,,,,,0\n",
                            "甲");
    QVERIFY2(read.ok(), qPrintable(read.error));
    const StoreOutcome<kvtransfer::ImportSummary> first =
        kvtransfer::AddAccounts(records, read, false);
    QVERIFY(first.ok());
    QCOMPARE(first->spacedPasswords, (QList<int>{2, 3}));
    // value() returns a default Record when the list is shorter, so a missing record fails the
    // compare instead of crashing.
    QCOMPARE(first->added.value(0).password, QStringLiteral(" pw1"));
    QCOMPARE(first->added.value(1).password, QStringLiteral("pw2 "));
    const StoreOutcome<kvtransfer::ImportSummary> again =
        kvtransfer::AddAccounts(records, read, false);
    // On the second run all three rows are already held, so none is added and neither spaced
    // password is counted again.
    QVERIFY(again.ok() && again->added.isEmpty() && again->spacedPasswords.isEmpty());
}

// The same accounts from a browser and from a keeper: one record each. Two records are one
// account when user name and password are the same and either the host is, or neither has
// a host and the remarks are the same; what the second file brings joins the record, a
// different remark goes into its history once, and importing that file again adds nothing.
void LayoutsTest::oneAccountOneRecord_data()
{
    QTest::addColumn<QString>("second");   // rows after the LastPass header
    QTest::addColumn<Texts>("added");      // user|password|remark
    QTest::addColumn<Lines>("joined");     // rows that brought more to a record held
    QTest::addColumn<Lines>("duplicates"); // rows held already, nothing new
    QTest::addColumn<Texts>("mailAfter");  // the mail record's fields (Shown), then history
    // The browser file gives the mail record this address; untouched is its Shown text when the
    // second file leaves it alone.
    const QString mail = "https://mail.example/login";
    const QString untouched = mail + "|||";
    QTest::newRow("the same host: the one-time code joins, the remark goes to history")
        << "https://mail.example/,me,pw1,otpauth://totp/x?secret=ABC,,Mail box,Personal,0\n"
        << Texts{} << Lines{2} << Lines{}
        << Texts{mail + "|otpauth://totp/x?secret=ABC|Personal|", "me|pw1|Mail box"};
    QTest::newRow("the same host under another path, the same remark: already held")
        << "https://MAIL.example/inbox,me,pw1,,,Mail,,0\n"
        << Texts{} << Lines{} << Lines{2} << Texts{untouched};
    // Same user, password and remark under another host make a new record.
    QTest::newRow("another host: another account")
        << "https://other.example/,me,pw1,,,Mail,,0\n"
        << Texts{"me|pw1|Mail"} << Lines{} << Lines{} << Texts{untouched};
    // The held Bank record has no URL and the row has none; with the same remark Bank the row is a
    // duplicate.
    QTest::newRow("no host on either side, the same remark: already held")
        << ",bob,pw2,,,Bank,,0\n"
        << Texts{} << Lines{} << Lines{2} << Texts{untouched};
    // With no host on either side, a different remark keeps the two apart, so a new record is
    // added.
    QTest::newRow("no host, another remark: a reused password, another account")
        << ",bob,pw2,,,Shop,,0\n"
        << Texts{"bob|pw2|Shop"} << Lines{} << Lines{} << Texts{untouched};
    // A host on only one side never matches, even with the same remark.
    QTest::newRow("a host on one side only: another account")
        << "https://bank.example/,bob,pw2,,,Bank,,0\n"
        << Texts{"bob|pw2|Bank"} << Lines{} << Lines{} << Texts{untouched};
    QTest::newRow("two rows of the file are one account: one record, tags of both")
        << "https://new.example/,ann,pw3,,,New,Work,0\nhttps://new.example/a,ann,pw3,,,New,Home,0\n"
        << Texts{"ann|pw3|New"} << Lines{3} << Lines{} << Texts{untouched};
}

// Two browser records, Mail then Bank, are imported first; the second file is then checked against
// them.
void LayoutsTest::oneAccountOneRecord()
{
    QFETCH(QString, second);
    QFETCH(Texts, added);
    QFETCH(Lines, joined);
    QFETCH(Lines, duplicates);
    QFETCH(Texts, mailAfter);

    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.ExecuteTogether(
        {statements::UserInsert("甲", "pw", "pw"), statements::RecordTableCreate("甲")}));
    UserRecords records(connection, *LoginUsers(connection).Identify("甲", "pw"));
    // This header has no one-time code or tag column, so the held mail record starts with its
    // address only.
    const kvcsv::Accounts browser = kvcsv::ReadAccounts(
        "name,url,username,password\nMail,https://mail.example/login,me,pw1\nBank,,bob,pw2\n",
        "甲");
    QVERIFY(kvtransfer::AddAccounts(records, browser, false).ok());

    const QByteArray keeper =
        "url,username,password,totp,extra,name,grouping,fav\n" + second.toUtf8();
    const StoreOutcome<kvtransfer::ImportSummary> first =
        kvtransfer::AddAccounts(records, kvcsv::ReadAccounts(keeper, "甲"), false);
    QVERIFY2(first.ok(), qPrintable(first.status.reason));
    Texts got;
    for (const Record& record : first->added)
        got << record.user + u'|' + record.password + u'|' + record.remark;
    QCOMPARE(got, added);
    QCOMPARE(first->joined, joined);
    QCOMPARE(first->duplicates, duplicates);

    const StoreOutcome<UserRecords::Listed> listed = records.ListWithExtras();
    QVERIFY(listed.ok());
    // The two browser records plus whatever the second file added.
    QCOMPARE(listed->records.size(), 2 + added.size());
    // records[0] is taken as the mail record, the first one added; value() gives empty extras if
    // the id has none.
    const RecordExtras fields = listed->extras.value(listed->records[0].id);
    Texts mail{Shown(fields)};
    // Each history version is joined with '|' into the same texts the row's mailAfter lists after
    // the Shown line.
    for (const RecordVersion& version : fields.history)
        mail << version.texts.join(u'|');
    QCOMPARE(mail, mailAfter);
    // The tag check runs only for the two-rows row, where records.last() is the record the file
    // added.
    if (QTest::currentDataTag() == QLatin1String("two rows of the file are one account: one "
                                                 "record, tags of both"))
        QCOMPARE(listed->extras.value(listed->records.last().id).tags,
                 QStringList({"Work", "Home"}));

    // The same file again adds and joins nothing.
    const StoreOutcome<kvtransfer::ImportSummary> again =
        kvtransfer::AddAccounts(records, kvcsv::ReadAccounts(keeper, "甲"), false);
    QVERIFY(again.ok());
    QVERIFY(again->added.isEmpty());
    QVERIFY(again->joined.isEmpty());
    // The whole RecordExtras is compared, so a second import must not add another history version
    // either.
    QCOMPARE(records.ListWithExtras()->extras.value(listed->records[0].id), fields);
}

// A sealed user's record takes what the second file brings in its block, sealed.
void LayoutsTest::oneAccountOneRecordSealed()
{
    // The sealing cost is set before any seal so Seal below uses the lowest cost the module gives.
    sealing::UseCost(sealing::LowestCost());
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    // The user is made through LoginUsers and then sealed with its password, unlike the other
    // tests, which insert rows directly.
    QVERIFY(LoginUsers(connection).Create("甲", "pw", "pw").ok());
    QVERIFY(UserRecords(connection, *LoginUsers(connection).Identify("甲", "pw")).Seal("pw").ok());
    // The records are opened with the session from an accepted login instead of an Identify
    // result.
    const StoreOutcome<LoginAttempt> login = LoginUsers(connection).JudgeLogin("甲", "pw");
    QCOMPARE(login->verdict, LoginVerdict::Accepted);
    UserRecords records(connection, login->session);
    QVERIFY(kvtransfer::AddAccounts(
                records,
                kvcsv::ReadAccounts(
                    "name,url,username,password\nMail,https://mail.example/,me,pw1\n", "甲"),
                false)
                .ok());
    const StoreOutcome<kvtransfer::ImportSummary> second = kvtransfer::AddAccounts(
        records,
        kvcsv::ReadAccounts("url,username,password,totp,extra,name,grouping,fav\n"
                            "https://mail.example/,me,pw1,,,Mailbox-remark,,0\n",
                            "甲"),
        false);
    QVERIFY2(second.ok(), qPrintable(second.status.reason));
    QCOMPARE(second->joined, Lines{2});
    const StoreOutcome<UserRecords::Listed> listed = records.ListWithExtras();
    // Joining must not add a second record.
    QCOMPARE(listed->records.size(), 1);
    QCOMPARE(listed->extras.value(listed->records[0].id).history.value(0).texts,
             QStringList({"me", "pw1", "Mailbox-remark"}));
    // The connection is closed before the store's file is read, and the remark text must not be
    // found in the raw bytes.
    connection.Close();
    QVERIFY(!FileBytes(store.path).contains("Mailbox-remark"));
}

void LayoutsTest::importEachLayout()
{
    QFETCH(QString, file);
    QFETCH(QString, layout);
    QFETCH(Texts, added);
    QFETCH(Lines, notALogin);
    QFETCH(Lines, noPassword);
    QFETCH(Lines, noName);
    QFETCH(Texts, extras);
    QFETCH(Texts, unkept);

    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.ExecuteTogether(
        {statements::UserInsert("甲", "pw", "pw"), statements::RecordTableCreate("甲")}));
    // The identity is checked here before dereferencing, unlike in the other slots.
    const StoreOutcome<LoginIdentity> identity = LoginUsers(connection).Identify("甲", "pw");
    QVERIFY(identity.ok());
    UserRecords records(connection, *identity);

    const kvcsv::Accounts read = kvcsv::ReadAccounts(Fixture(file), "甲");
    // On a read failure the message shows the reader's error line and text.
    QVERIFY2(read.ok(), qPrintable(QString("line %1: %2").arg(read.errorLine).arg(read.error)));
    QCOMPARE(read.layoutName, layout);

    const StoreOutcome<kvtransfer::ImportSummary> first =
        kvtransfer::AddAccounts(records, read, false);
    QVERIFY(first.ok());
    Texts got;
    Lines lines;
    for (const Record& record : first->added)
        got << record.user + u'|' + record.password + u'|' + record.remark;
    QCOMPARE(got, added);
    QCOMPARE(first->notALogin, notALogin);
    QCOMPARE(first->noPassword, noPassword);
    QCOMPARE(first->noName, noName);
    Texts gotUnkept;
    // Each not-kept column is formatted "column: 2,3" to match the row's strings.
    for (const kvtransfer::ImportSummary::Unkept& column : first->unkept) {
        QStringList numbers;
        for (const int line : column.lines)
            numbers << QString::number(line);
        gotUnkept << column.column + ": " + numbers.join(u',');
    }
    QCOMPARE(gotUnkept, unkept);
    // The store starts empty, so the first import finds no duplicates.
    QVERIFY(first->duplicates.isEmpty());

    // Stored as shown, and the same file again adds nothing.
    const StoreOutcome<UserRecords::Listed> listed = records.ListWithExtras();
    QVERIFY(listed.ok());
    // The stored records must equal the added ones in order and content.
    QCOMPARE(listed->records, first->added);
    Texts gotExtras;
    for (const Record& record : listed->records)
        gotExtras << Shown(listed->extras.value(record.id));
    QCOMPARE(gotExtras, extras);
    // The file is read again from disk; every added row is now a duplicate, while skipped rows are
    // not counted, so the duplicate count equals the added count.
    const StoreOutcome<kvtransfer::ImportSummary> again =
        kvtransfer::AddAccounts(records, kvcsv::ReadAccounts(Fixture(file), "甲"), false);
    QVERIFY(again.ok());
    QVERIFY(again->added.isEmpty());
    QCOMPARE(again->duplicates.size(), added.size());
}

// The layout goes through QTest as an int; the test later indexes a three-name list by it, so the
// enum values must follow that order.
void LayoutsTest::exportedLayoutReadsBack_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("keepsSecretFlag");
    QTest::newRow("Keyvora") << int(kvcsv::ExportLayout::Keyvora) << true;
    QTest::newRow("Bitwarden") << int(kvcsv::ExportLayout::Bitwarden) << false;
    QTest::newRow("KeePassXC") << int(kvcsv::ExportLayout::KeePassXC) << false;
}

// Records with every kind of further field and remarks that a split into another keeper's
// name and notes could change, exported in each layout and imported into another login
// user: the same records and fields come back. The other keepers' layouts cannot say which
// custom fields were secret: those come back secret, never shown unasked.
void LayoutsTest::exportedLayoutReadsBack()
{
    QFETCH(int, layout);
    QFETCH(bool, keepsSecretFlag);

    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    // Two users in one store: 甲 is the export source and 乙 the import target.
    QVERIFY(connection.ExecuteTogether(
        {statements::UserInsert("甲", "pw", "pw"), statements::RecordTableCreate("甲"),
         statements::UserInsert("乙", "pw2", "pw2"), statements::RecordTableCreate("乙")}));
    // The lambda does not check Identify's outcome before dereferencing it; each call wraps a
    // fresh UserRecords.
    const auto recordsOf = [&](const QString& user, const QString& password) {
        const StoreOutcome<LoginIdentity> identity =
            LoginUsers(connection).Identify(user, password);
        return std::make_unique<UserRecords>(connection, *identity);
    };
    const std::unique_ptr<UserRecords> source = recordsOf("甲", "pw");
    // Extras are given as address, one-time code, tags, then custom fields as name, value, secret;
    // remarks hold " | ", equal the user, or equal the host, which a layout could split into name
    // and notes.
    const QList<std::pair<Record, RecordExtras>> kept{
        {Record("", "alice", "p,\"a\"", "Mail | first\nsecond"),
         {"https://mail.example/login",
          "otpauth://totp/Mail:alice?secret=JBFHX9CSUMMI2IFV&issuer=Mail",
          {"work", "邮件"},
          {{"PIN", "1234", true}, {"恢复码", "r1\nr2", false}}}},
        {Record("", "bob", "pb", "bob"), {}},
        {Record("", "octo", "po", "github.com"), {"https://www.github.com", {}, {}, {}}},
        {Record("", "carol", "pc", ""), {{}, "steam://ABCDEF", {"x"}, {}}},
        {Record("", "dave", "pd", "a | "), {}},
        {Record("", "eve", "pe", "eve | notes | more"), {{}, {}, {}, {{"e-mail", "e@x", false}}}},
    };
    // Each record is added first and its extras are set on the record Add returns.
    for (const auto& [record, extras] : kept) {
        const StoreOutcome<Record> added = source->Add(record);
        QVERIFY(added.ok());
        QVERIFY(source->SetExtras(*added, extras).ok());
    }

    // QTemporaryDir removes the exported file when the slot ends.
    QTemporaryDir dir;
    const QString file = dir.filePath("out.csv");
    const kvtransfer::ExportResult exported =
        kvtransfer::ExportRecords(*source, file, false, kvcsv::ExportLayout(layout));
    // The kind is compared as int, and only Done passes.
    QCOMPARE(int(exported.kind), int(kvtransfer::ExportResult::Kind::Done));
    // The file is read for the other user, 乙.
    const kvcsv::Accounts read = kvcsv::ReadAccounts(FileBytes(file), "乙");
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.layoutName, QStringList({"Keyvora", "Bitwarden", "KeePassXC"})[layout]);

    const std::unique_ptr<UserRecords> target = recordsOf("乙", "pw2");
    const StoreOutcome<kvtransfer::ImportSummary> imported =
        kvtransfer::AddAccounts(*target, read, false);
    QVERIFY(imported.ok());
    // An exported file must hold no column that import does not keep.
    QVERIFY(imported->unkept.isEmpty());
    const StoreOutcome<UserRecords::Listed> listed = target->ListWithExtras();
    QVERIFY(listed.ok());
    QCOMPARE(listed->records.size(), kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i) {
        // WithoutId drops what the store added, so the stored record compares with the kept Record
        // built with an empty first field.
        QCOMPARE(WithoutId(listed->records[i]), kept[i].first);
        RecordExtras expected = kept[i].second;
        // Where the layout has no secret flag, every custom field is expected back secret, so
        // 恢复码's false becomes true.
        for (CustomField& field : expected.custom)
            field.secret = field.secret || !keepsSecretFlag;
        // Shown strings are compared, so only address, code, tags and custom fields count here.
        QCOMPARE(Shown(listed->extras.value(listed->records[i].id)), Shown(expected));
    }
    // Read back into the user it came from, it adds nothing.
    const StoreOutcome<kvtransfer::ImportSummary> again =
        kvtransfer::AddAccounts(*source, kvcsv::ReadAccounts(FileBytes(file), "甲"), false);
    QVERIFY(again.ok());
    QVERIFY(again->added.isEmpty());
}

// The test runs without a GUI application; the moc include is needed because LayoutsTest declares
// Q_OBJECT in this file.
QTEST_GUILESS_MAIN(LayoutsTest)
#include "tst_layouts.moc"
