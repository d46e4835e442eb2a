// Import of each layout's file into a real store: the records it gives, the rows it
// skips with their lines, the one-time-code count, and a second import that adds nothing.
// The files under layouts/ are small exports as each program writes them.

#include "store/StoreFixture.h"

#include "store/LoginUsers.h"
#include "store/RecordStatements.h"
#include "store/engine/Statements.h"
#include "transfer/RecordTransfer.h"

#include <QTest>

using namespace kv;
using namespace kvtest;

using Texts = QStringList; // "user|password|remark", in the order of the file
using Lines = QList<int>;

namespace {

QByteArray Fixture(const QString& name)
{
    return FileBytes(QStringLiteral(KV_SOURCE_DIR "/tests/transfer/layouts/") + name);
}

} // namespace

class LayoutsTest : public QObject
{
    Q_OBJECT
private slots:
    void importEachLayout_data();
    void importEachLayout();
};

void LayoutsTest::importEachLayout_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<Texts>("added");
    QTest::addColumn<Lines>("notALogin");
    QTest::addColumn<Lines>("noPassword");
    QTest::addColumn<Lines>("noName");
    QTest::addColumn<int>("totp");

    QTest::newRow("KeePassXC: root group left out, a group path without it, our own group")
        << "keepassxc.csv"
        << "KeePassXC"
        << Texts{"me@mail.example|m1|Mail | https://mail.example",
                 "jdoe|w,\"2\"|Intranet | https://intra.example | two\r\nlines | Work",
                 "张三|z3|我的备注"}
        << Lines{} << Lines{6} << Lines{} << 1;
    QTest::newRow("Bitwarden: a secure note, the host for an empty user name, no name at all")
        << "bitwarden.csv"
        << "Bitwarden"
        << Texts{"alice|s0cial|Example Social | https://social.example/login | Social",
                 "github.com|gh-pass|GitHub | https://github.com"}
        << Lines{3} << Lines{} << Lines{6} << 1;
    QTest::newRow("1Password") << "1password.csv"
                               << "1Password"
                               << Texts{"customer42|b@nk|Bank | https://bank.example | PIN at home",
                                        "forum.example|f0rum|Forum | https://forum.example/"}
                               << Lines{} << Lines{} << Lines{} << 1;
    QTest::newRow("LastPass: a secure note")
        << "lastpass.csv"
        << "LastPass"
        << Texts{"buyer|sh0p|Shop | https://shop.example/ | Shopping",
                 "me|lp-mail|Mail | https://mail.example/"}
        << Lines{3} << Lines{} << Lines{} << 1;
    QTest::newRow("Apple Passwords")
        << "apple.csv"
        << "Apple Passwords / Safari"
        << Texts{"reader|n3ws|news.example (reader) | https://news.example/",
                 "wifi.example|wifi-pass|https://wifi.example/ | router"}
        << Lines{} << Lines{} << Lines{} << 0;
    QTest::newRow("Proton Pass: an alias and a note, the e-mail for an empty user name")
        << "protonpass.csv"
        << "Proton Pass"
        << Texts{"fan@mail.example|pp-forum|Forum | https://forum.example | Personal",
                 "coder|pp-git|Git | https://git.example | keys | Work"}
        << Lines{3, 4} << Lines{} << Lines{} << 1;
    QTest::newRow("Dashlane ZIP: credentials.csv, the second user name")
        << "dashlane.zip"
        << "Dashlane"
        << Texts{"dash@mail.example|d4sh|Mail | https://mail.example | Email",
                 "second-id|g4me|Game | https://game.example | Games"}
        << Lines{} << Lines{} << Lines{} << 1;
    QTest::newRow("KeePass CSV 1.x: backslash escapes")
        << "keepass1x.csv"
        << "KeePass (KeePass CSV 1.x)"
        << Texts{"admin|a\"b\\c|Router | http://192.168.1.1 | path C:\\tmp\nsecond line",
                 "Bank|pin\\|"}
        << Lines{} << Lines{} << Lines{} << 0;
    QTest::newRow("Chrome") << "chrome.csv"
                            << "Chrome / Edge"
                            << Texts{"octo|s3cret|https://www.github.com/login",
                                     "intra.example|pw|https://intra.example/ | shared"}
                            << Lines{} << Lines{} << Lines{} << 0;
    QTest::newRow("Firefox") << "firefox.csv"
                             << "Firefox"
                             << Texts{"fox|ff|https://mail.example",
                                      "b.example|p2|https://b.example"}
                             << Lines{} << Lines{} << Lines{} << 0;
    QTest::newRow("Chinese header")
        << "chinese.csv"
        << "中文表头" << Texts{"小明|tb123|淘宝 | 常用", "邮箱|mail-pw|"} << Lines{} << Lines{4}
        << Lines{} << 0;
    QTest::newRow("GB18030, as Excel on Chinese Windows saves it")
        << "gb18030.csv"
        << "中文表头" << Texts{"张三|gbk口令|https://bbs.example | 论坛账号", "李四|p4|同事的"}
        << Lines{} << Lines{} << Lines{} << 0;
    QTest::newRow("Big5, traditional header")
        << "big5.csv"
        << "中文表头" << Texts{"陳大文|big5pw|網站 | 繁體備註"} << Lines{} << Lines{} << Lines{}
        << 0;
    QTest::newRow("Windows-1252, long enough to tell")
        << "windows1252.csv"
        << "Chrome / Edge" << Texts{"josé|été|Café | https://cafe.example | crème brûlée"}
        << Lines{} << Lines{} << Lines{} << 0;
    QTest::newRow("UTF-16 with a byte-order mark")
        << "utf16.csv"
        << "Chrome / Edge" << Texts{"用户|p16|Site | https://site.example"} << Lines{} << Lines{}
        << Lines{} << 0;
}

void LayoutsTest::importEachLayout()
{
    QFETCH(QString, file);
    QFETCH(QString, layout);
    QFETCH(Texts, added);
    QFETCH(Lines, notALogin);
    QFETCH(Lines, noPassword);
    QFETCH(Lines, noName);
    QFETCH(int, totp);

    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(connection.ExecuteTogether(
        {statements::UserInsert("甲", "pw", "pw"), statements::RecordTableCreate("甲")}));
    const StoreOutcome<LoginIdentity> identity = LoginUsers(connection).Identify("甲", "pw");
    QVERIFY(identity.ok());
    UserRecords records(connection, *identity);

    const kvcsv::Accounts read = kvcsv::ReadAccounts(Fixture(file), "甲");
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
    QCOMPARE(first->totp, totp);
    QVERIFY(first->duplicates.isEmpty());

    // Stored as shown, and the same file again adds nothing.
    const StoreOutcome<QList<Record>> listed = records.List();
    QVERIFY(listed.ok());
    QCOMPARE(*listed, first->added);
    const StoreOutcome<kvtransfer::ImportSummary> again =
        kvtransfer::AddAccounts(records, kvcsv::ReadAccounts(Fixture(file), "甲"), false);
    QVERIFY(again.ok());
    QVERIFY(again->added.isEmpty());
    QCOMPARE(again->duplicates.size(), added.size());
}

QTEST_GUILESS_MAIN(LayoutsTest)
#include "tst_layouts.moc"
