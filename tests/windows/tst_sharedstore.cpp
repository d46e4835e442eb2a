// The main and login windows on a store that another copy of the program (a second
// connection) or another program (a held lock) changes behind their back, and with a
// filter in front of the main list.

#include "WindowTestSupport.h"

#include "app/ListView.h"
#include "app/OverlayPanel.h"
#include "app/Toolkit.h"
#include "store/LoginUsers.h"
#include "store/UserRecords.h"
#include "store/engine/Engine.h"
#include "windows/LoginFlow.h"
#include "windows/LoginWindow.h"
#include "windows/MainWindow.h"
#include "windows/Startup.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSortFilterProxyModel>

#include <cstdio>

using namespace kv;
using kvtest::Control;
using kvtest::MessageBoxes;

namespace {

constexpr int kBusyMs = 1500;
const QString kBusy = QStringLiteral("数据库正被其他程序占用，请稍后重试");
const QString kUserGone = QStringLiteral("当前登录用户已被删除或口令已被更改，请重新登录");
const QString kChanged = QStringLiteral("这条记录已被修改或删除，列表已重新读取");

QList<Record> Rows(MainWindow* window)
{
    return kvtest::ListedRecords(window);
}

} // namespace

class TestSharedStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void filterInFrontOfTheList();
    void staleRecordIsNotTouched_data();
    void staleRecordIsNotTouched();
    void replacedUserIsTakenBackToLogin_data();
    void replacedUserIsTakenBackToLogin();
    void busyStoreKeepsWhatWasTyped();
    void syncedStoreKeepsWhatWasTyped();
    void loginOpensAClosedConnectionAgain();
    void unreadableListSaysSo();

private:
    MainWindow* LogIn(const QString& name, const QString& password);
    std::unique_ptr<kvtest::RunDirectory> run_;
    StoreConnection other_; // the other copy of the program
};

void TestSharedStore::initTestCase()
{
    PrepareProgram();
    // A held lock is waited for this long before the store is called busy: long enough
    // that one wait and two stay far apart on a loaded machine.
    engine::SetBusyMilliseconds(kBusyMs);
}

void TestSharedStore::init()
{
    run_ = std::make_unique<kvtest::RunDirectory>();
    QVERIFY(run_->IsValid());
    QVERIFY(run_->AddUser(QStringLiteral("alice"), QStringLiteral("a1")));
    QVERIFY(run_->Run({statements::RecordInsert("alice", {"1", "mail", "m-pass", ""}),
                       statements::RecordInsert("alice", {"2", "bank", "b-pass", ""}),
                       statements::RecordInsert("alice", {"3", "game", "g-pass", ""})}));
    QVERIFY(other_.Open(run_->StoreFile(), kvtest::StorePassword()));
}

void TestSharedStore::cleanup()
{
    other_.Rollback();
    other_.Close();
    delete AliveWindow<MainWindow>();
    delete AliveWindow<LoginWindow>();
    QTRY_VERIFY(!AliveWindow<LoginWindow>());
    run_.reset();
}

MainWindow* TestSharedStore::LogIn(const QString& name, const QString& password)
{
    return kvtest::LogInThroughWindow(name, password);
}

// A filter in front of the list: what the user picks is what is read, changed and deleted.
void TestSharedStore::filterInFrontOfTheList()
{
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    auto* filter = new QSortFilterProxyModel(list);
    filter->setSourceModel(list->SourceModel());
    filter->setFilterKeyColumn(1);
    filter->setFilterRegularExpression(QStringLiteral("^(bank|game)$"));
    filter->sort(1, Qt::DescendingOrder); // game above bank
    list->setModel(filter);
    QCOMPARE(filter->rowCount(), 2);

    const auto pick = [&](int shownRow) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(filter->index(shownRow, 1)).center());
    };
    // Read: the selection names the record shown in the row picked.
    pick(1);
    QCOMPARE(window->RecordAt(list->CurrentSelection()), (Record{"2", "bank", "b-pass", ""}));

    // Change the row picked through the menu's "修改".
    Control<QMenu>(window, "主界面右击")->actions().at(1)->trigger();
    QCOMPARE(Control<QLineEdit>(window, "主界面_修改用户编辑框")->text(), QStringLiteral("bank"));
    Control<QLineEdit>(window, "主界面_修改口令编辑框")->setText(QStringLiteral("new-pass"));
    {
        MessageBoxes boxes;
        QTest::mouseClick(Control<QPushButton>(window, "主界面_修改保存按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList());
    }
    QCOMPARE(run_->Records(QStringLiteral("alice")),
             (QList<Record>{Record("1", "mail", "m-pass", ""), Record("2", "bank", "new-pass", ""),
                            Record("3", "game", "g-pass", "")}));

    // After the refill the first row shown is selected: game.
    QCOMPARE(window->RecordAt(list->CurrentSelection()).user, QStringLiteral("game"));
    pick(1);
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "主界面_删除按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("你确定删除？")});
    QCOMPARE(run_->Records(QStringLiteral("alice")),
             (QList<Record>{Record("1", "mail", "m-pass", ""), Record("3", "game", "g-pass", "")}));
}

void TestSharedStore::staleRecordIsNotTouched_data()
{
    QTest::addColumn<bool>("change");
    QTest::newRow("delete") << false;
    QTest::newRow("change") << true;
}

// Copy B deleted record 3 and added one that got ID 3 again; this copy still shows the
// old record 3.
void TestSharedStore::staleRecordIsNotTouched()
{
    QFETCH(bool, change);
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    UserRecords theirs(other_, *LoginUsers(other_).Identify("alice", "a1"));
    QVERIFY(theirs.Delete({"3", "game", "g-pass", ""}).ok());
    QCOMPARE(theirs.Add({{}, "theirs", "t-pass", ""})->id, QStringLiteral("3"));

    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    for (int row = 0; row < list->RowCount(); ++row)
        if (list->CellText(row, 0) == QLatin1String("3"))
            list->SetCurrentSelection(row);
    QCOMPARE(list->CellText(list->CurrentSelection(), 1), QStringLiteral("game"));
    MessageBoxes boxes;
    if (change) {
        Control<QMenu>(window, "主界面右击")->actions().at(1)->trigger();
        Control<QLineEdit>(window, "主界面_修改口令编辑框")->setText(QStringLiteral("mine"));
        QTest::mouseClick(Control<QPushButton>(window, "主界面_修改保存按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 1);
    } else {
        QTest::mouseClick(Control<QPushButton>(window, "主界面_删除按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 2);
    }
    QCOMPARE(boxes.texts.last(), kChanged);
    const QList<Record> stored = {Record("1", "mail", "m-pass", ""),
                                  Record("2", "bank", "b-pass", ""),
                                  Record("3", "theirs", "t-pass", "")};
    QCOMPARE(run_->Records(QStringLiteral("alice")), stored);
    // The list was read again and shows what the store holds.
    QCOMPARE(Rows(window), stored);
    QVERIFY(!Control<OverlayPanel>(window, "主界面_修改图片框")->isVisible());
}

void TestSharedStore::replacedUserIsTakenBackToLogin_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("add") << "add";
    QTest::newRow("delete") << "delete";
    QTest::newRow("delete all") << "delete all";
}

// Copy B deleted alice and made a new alice with records of her own while this copy
// still shows the old alice's records.
void TestSharedStore::replacedUserIsTakenBackToLogin()
{
    QFETCH(QString, action);
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    LoginUsers users(other_);
    QVERIFY(users.Delete("alice").ok());
    QVERIFY(users.Create("alice", "new", "new").ok());
    QVERIFY(UserRecords(other_, *users.Identify("alice", "new")).Add({{}, "hers", "h", ""}).ok());

    MessageBoxes boxes;
    if (action == QLatin1String("add")) {
        QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
        kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), QStringLiteral("x"));
        kvtest::Type(Control<QLineEdit>(window, "主界面_添加口令编辑框"), QStringLiteral("y"));
        QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
    } else if (action == QLatin1String("delete")) {
        QTest::mouseClick(Control<QPushButton>(window, "主界面_删除按钮"), Qt::LeftButton);
    } else {
        QTest::mouseClick(Control<QPushButton>(window, "主界面_全部删除按钮"), Qt::LeftButton);
    }
    QCOMPARE(boxes.texts.last(), kUserGone);
    // Nothing of the new alice was read or written, and the person is back at the login.
    QCOMPARE(run_->Records(QStringLiteral("alice")), QList<Record>{Record("1", "hers", "h", "")});
    QTRY_VERIFY(!AliveWindow<MainWindow>());
    LoginWindow* login = AliveWindow<LoginWindow>();
    QVERIFY(login && login->isVisible());
    QVERIFY(Control<QLineEdit>(login, "用户名_编辑框")->text().isEmpty() &&
            Control<QLineEdit>(login, "口令_编辑框")->text().isEmpty());
    QVERIFY(Control<StoreConnection>(login, "登陆_外部数据库")->IsOpen());
}

// Another program holds the store's lock: said to be busy, never damaged, and nothing
// typed is lost.
void TestSharedStore::busyStoreKeepsWhatWasTyped()
{
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    QVERIFY(other_.Execute(QStringLiteral("BEGIN EXCLUSIVE")));
    {
        MessageBoxes boxes;
        QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
        kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), QStringLiteral("kept"));
        kvtest::Type(Control<QLineEdit>(window, "主界面_添加口令编辑框"), QStringLiteral("typed"));
        QElapsedTimer waited;
        waited.start();
        QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 1);
        QCOMPARE(boxes.texts.first(), kBusy);
        // One wait for the lock, not one per step of the add.
        QVERIFY2(waited.elapsed() < 2 * kBusyMs - 100,
                 qPrintable(QString::number(waited.elapsed())));
        QVERIFY(Control<OverlayPanel>(window, "主界面_添加图片框")->isVisible());
        QCOMPARE(Control<QLineEdit>(window, "主界面_添加用户编辑框")->text(),
                 QStringLiteral("kept"));
        QCOMPARE(Control<QLineEdit>(window, "主界面_添加口令编辑框")->text(),
                 QStringLiteral("typed"));
    }
    {
        // Deleting one or all meets the lock too: said once, the list stays as shown.
        const QList<Record> shown = Rows(window);
        QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户退出"), Qt::LeftButton);
        for (QPushButton* button : {Control<QPushButton>(window, "主界面_删除按钮"),
                                    Control<QPushButton>(window, "主界面_全部删除按钮")}) {
            MessageBoxes boxes;
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(boxes.texts.size(), 2);
            QCOMPARE(boxes.texts.last(), kBusy);
            QCOMPARE(Rows(window), shown);
        }
    }
    QVERIFY(other_.Execute(QStringLiteral("ROLLBACK")));
    {
        MessageBoxes boxes;
        QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
        kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), QStringLiteral("kept"));
        kvtest::Type(Control<QLineEdit>(window, "主界面_添加口令编辑框"), QStringLiteral("typed"));
        QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList());
    }
    QCOMPARE(run_->Records(QStringLiteral("alice")).last(), Record("4", "kept", "typed", ""));

    // A login meeting the lock says so and keeps the name and password.
    QTest::mouseClick(Control<QPushButton>(window, "主界面_返回按钮"), Qt::LeftButton);
    LoginWindow* login = AliveWindow<LoginWindow>();
    QVERIFY(login);
    QVERIFY(other_.Execute(QStringLiteral("BEGIN EXCLUSIVE")));
    Control<StoreConnection>(login, "登陆_外部数据库")->Close();
    Control<QLineEdit>(login, "用户名_编辑框")->setText(QStringLiteral("alice"));
    Control<QLineEdit>(login, "口令_编辑框")->setText(QStringLiteral("a1"));
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(login, "登陆_按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts.size(), 1);
    QCOMPARE(boxes.texts.first(), kBusy);
    QCOMPARE(Control<QLineEdit>(login, "用户名_编辑框")->text(), QStringLiteral("alice"));
    QCOMPARE(Control<QLineEdit>(login, "口令_编辑框")->text(), QStringLiteral("a1"));
    QVERIFY(other_.Execute(QStringLiteral("ROLLBACK")));
    QTest::mouseClick(Control<QPushButton>(login, "登陆_按钮"), Qt::LeftButton);
    QTRY_VERIFY(AliveWindow<MainWindow>());
}

// A sync engine puts a torn version of the store in its place: the add says the store is
// being synced, keeps what was typed and writes nothing; once a whole version arrives, the
// same click saves into it.
void TestSharedStore::syncedStoreKeepsWhatWasTyped()
{
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    const QString store = run_->StoreFile();
    const QString whole = run_->File("whole.tmp");
    const QString torn = run_->File("torn.tmp");
    QVERIFY(QFile::copy(store, whole));
    {
        StoreConnection other;
        QVERIFY(other.Open(whole, kvtest::StorePassword()));
        QVERIFY(other.Execute(statements::RecordInsert("alice", {"9", "synced", "s", ""})));
    }
    QVERIFY(kvtest::WriteFileBytes(torn, kvtest::FileBytes(whole).left(1024)));
    const auto renameOver = [&store](const QString& from) {
        return std::rename(QFile::encodeName(from).constData(),
                           QFile::encodeName(store).constData()) == 0;
    };
    QVERIFY(renameOver(torn));
    const QByteArray tornBytes = kvtest::FileBytes(store);
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), QStringLiteral("kept"));
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加口令编辑框"), QStringLiteral("typed"));
    {
        MessageBoxes boxes;
        QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.first().contains(QStringLiteral("数据库文件正在同步，请稍后再试")),
                 qPrintable(boxes.texts.first()));
    }
    QVERIFY(Control<OverlayPanel>(window, "主界面_添加图片框")->isVisible());
    QCOMPARE(Control<QLineEdit>(window, "主界面_添加用户编辑框")->text(), QStringLiteral("kept"));
    QCOMPARE(Control<QLineEdit>(window, "主界面_添加口令编辑框")->text(), QStringLiteral("typed"));
    QCOMPARE(kvtest::FileBytes(store), tornBytes);

    QVERIFY(renameOver(whole));
    {
        MessageBoxes boxes;
        QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList());
    }
    const QList<Record> stored = run_->Records(QStringLiteral("alice"));
    QCOMPARE(stored.size(), 5);
    QVERIFY(stored.contains(Record("9", "synced", "s", "")));
    QVERIFY(stored.contains(Record("10", "kept", "typed", "")));
    QVERIFY(Rows(window).contains(Record("10", "kept", "typed", "")));
}

// The connection could not be opened at start (the store was busy then): the login tries
// again instead of saying the user does not exist.
void TestSharedStore::loginOpensAClosedConnectionAgain()
{
    QVERIFY(LoadLoginWindow());
    LoginWindow* login = AliveWindow<LoginWindow>();
    Control<StoreConnection>(login, "登陆_外部数据库")->Close();
    MessageBoxes boxes;
    QVERIFY(LogIn(QStringLiteral("alice"), QStringLiteral("a1")));
    QCOMPARE(boxes.texts, QStringList());
}

void TestSharedStore::unreadableListSaysSo()
{
    QVERIFY(other_.Execute(QStringLiteral("drop table alice")));
    MessageBoxes boxes;
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    QCOMPARE(boxes.texts.size(), 1);
    // What the engine met, in one sentence a person can read; not its English words.
    QCOMPARE(boxes.texts.first(), QStringLiteral("无法读取记录列表\n数据库中缺少所需的表"));
    QCOMPARE(Control<ListView>(window, "主界面_超级列表框")->RowCount(), 0);
}

QTEST_MAIN(TestSharedStore)
#include "tst_sharedstore.moc"
