// NewUserWindow driven through its real widgets against a real store in a temporary
// directory: layout, keys, every refusal, creating users and every way out.

#include "WindowTestSupport.h"

#include "app/Toolkit.h"
#include "store/StoreCheck.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"
#include "windows/LoginWindow.h"
#include "windows/NewUserWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

using namespace kv;
using kvtest::Control;
using kvtest::MessageBoxes;

namespace {

// Filled only by Stored. The passwords stay empty unless a row with exactly this name was found,
// so comparing them with an expected non-empty password fails for a missing user instead of
// passing.
struct StoredUser
{
    QString password1, password2;
    qint64 records = -2; // -2: no such user, -1: no record table
};

} // namespace

// Each test gets a fresh store from init and a login window behind the new-user window. It drives
// the window only through keys, clicks and setText, and judges results by reopening the store file
// with separate connections.
class TestNewUserWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout();
    void tabOrderCyclesThroughTheFiveControls();
    void refusals_data();
    void refusals();
    void createsUserWithEmptyRecordTable_data();
    void createsUserWithEmptyRecordTable();
    void spaceNeverTypedIntoUserName();
    void enterRunsCreateOnceAndLeavesFromExit_data();
    void enterRunsCreateOnceAndLeavesFromExit();
    void everyWayOutHandsBackTheConnection_data();
    void everyWayOutHandsBackTheConnection();
    void modalOverLoginWindow();
    void takenNameRefusedAfterManyPresses();
    void failedInsertStoresNothingAndKeepsInput();
    void unreachableStoreIsReportedAsFailure();
    void nulInPasswordSaysWhatIsWrong();

private:
    // Every test checks the returned pointer with QVERIFY before using it.
    NewUserWindow* Open() { return kvtest::OpenOverLoginWindow<NewUserWindow>(login_); }
    StoredUser Stored(const QString& name);
    int UserCount();

    // Rebuilt in init and reset last in cleanup, after both windows have been deleted.
    std::unique_ptr<kvtest::RunDirectory> run_;
    // A QPointer, so cleanup's delete of login_.data() deletes null, which does nothing, if the
    // login window is already gone.
    QPointer<LoginWindow> login_;
};

void TestNewUserWindow::init()
{
    // Qt Test runs init before each test and each data row, so every row starts from its own empty
    // store.
    run_ = std::make_unique<kvtest::RunDirectory>();
    QVERIFY(run_->IsValid());
    // The login window stands behind the new-user window; its connection is closed while
    // the new-user window is open, as the login window's "新建" handler leaves it.
    login_ = kvtest::LoginWindowBehind();
    // Checked again after the new-user window leaves, to show that leaving neither clears nor
    // overwrites the login window's user-name box.
    Control<QLineEdit>(login_, "用户名_编辑框")->setText(QStringLiteral("earlier"));
}

void TestNewUserWindow::cleanup()
{
    // Many tests end with the window already destroyed, and AliveWindow then gives null. It is
    // deleted before the login window it stands over.
    if (auto* window = AliveWindow<NewUserWindow>())
        delete window;
    delete login_.data();
    // QTRY_VERIFY spins the event loop until no new-user window remains, so none is carried into
    // the next test.
    QTRY_VERIFY(!AliveWindow<NewUserWindow>());
    run_.reset();
}

// Reads one user through its own StoreConnection, not the window's. The row must carry exactly the
// asked name, so a lookup that returned a row differing only in letter case counts as no such user
// and leaves records at -2.
StoredUser TestNewUserWindow::Stored(const QString& name)
{
    StoredUser user;
    StoreConnection connection;
    if (!connection.Open(run_->StoreFile(), kvtest::StorePassword()))
        return user;
    const ScopedResult row(connection, connection.Query(statements::UserLookup(name)));
    if (connection.AtEnd(row) || connection.ReadText(row, QStringLiteral("username")) != name)
        return user;
    user.password1 = connection.ReadText(row, QStringLiteral("password1"));
    user.password2 = connection.ReadText(row, QStringLiteral("password2"));
    // A row was found; the value stays -1 unless CheckStore reports an entry with this name.
    user.records = -1;
    // Closed before CheckStore, which opens the store file by itself.
    connection.Close();
    // Takes the record count from the CheckStore entry with the same name; if several matched, the
    // last one would win.
    for (const auto& reported : CheckStore(run_->StoreFile(), kvtest::StorePassword()).users)
        if (reported.name == name)
            user.records = reported.records;
    return user;
}

int TestNewUserWindow::UserCount()
{
    // The refusals test expects 1 with both abc and the table orphan present, so this counts
    // CheckStore's user entries, not tables.
    return int(CheckStore(run_->StoreFile(), kvtest::StorePassword()).users.size());
}

void TestNewUserWindow::layout()
{
    NewUserWindow* window = Open();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("新建用户"));
    // The expected client size is derived from an outer size of 245 by 227 through
    // ClientSizeForOuter.
    QCOMPARE(window->size(), ClientSizeForOuter(QSize(245, 227)));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(window->minimumSize(), window->maximumSize());

    const struct
    {
        const char* name;
        QRect place;
        QString text;
    } labels[] = {
        {"新建用户名_透明标签", {11, 21, 64, 32}, QStringLiteral("用户名：")},
        {"新建密码_透明标签", {12, 73, 64, 32}, QStringLiteral("口  令：")},
        {"新建密码_透明标签1", {5, 123, 76, 32}, QStringLiteral("重复口令：")},
    };
    for (const auto& expected : labels) {
        auto* label = Control<QLabel>(window, expected.name);
        QVERIFY2(label, expected.name);
        QCOMPARE(label->geometry(), expected.place);
        QCOMPARE(label->text(), expected.text);
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        QCOMPARE(label->font().pixelSize(), 16);
        QVERIFY(label->font().families().contains(QStringLiteral("楷体")));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 136, 255));
    }

    const struct
    {
        const char* name;
        int y;
        bool masked;
    } boxes[] = {{"新建用户名_编辑框", 19, false},
                 {"新建密码_编辑框", 75, true},
                 {"新建密码_编辑框1", 125, true}};
    for (const auto& expected : boxes) {
        auto* box = Control<QLineEdit>(window, expected.name);
        QVERIFY2(box, expected.name);
        QCOMPARE(box->geometry(), QRect(79, expected.y, 153, 26));
        QCOMPARE(box->echoMode() == QLineEdit::Password, expected.masked);
        QVERIFY(box->text().isEmpty());
        // Typing stops at 16 characters.
        QTest::keyClicks(box, QStringLiteral("abcdefghijklmnopqrst"));
        // a through p is sixteen letters; the four typed after them are dropped.
        QCOMPARE(box->text(), QStringLiteral("abcdefghijklmnop"));
    }

    const struct
    {
        const char* name;
        QRect place;
        QString text;
    } buttons[] = {{"新建_按钮", {25, 164, 70, 29}, QStringLiteral("新建")},
                   {"新建退出_按钮", {145, 164, 70, 29}, QStringLiteral("退出")}};
    for (const auto& expected : buttons) {
        auto* button = Control<QPushButton>(window, expected.name);
        QVERIFY2(button, expected.name);
        QCOMPARE(button->geometry(), expected.place);
        QCOMPARE(button->text(), expected.text);
        // With no default or auto-default button, Return is not turned into a button press by
        // QPushButton. What Return does is checked per control in
        // enterRunsCreateOnceAndLeavesFromExit.
        QVERIFY(!button->isDefault() && !button->autoDefault());
    }

    // The connection is a named child of the window and is already open when the window shows.
    // unreachableStoreIsReportedAsFailure covers the case where it cannot open.
    auto* connection = Control<StoreConnection>(window, "新建_外部数据库");
    QVERIFY(connection);
    QVERIFY(connection->IsOpen());
}

void TestNewUserWindow::tabOrderCyclesThroughTheFiveControls()
{
    NewUserWindow* window = Open();
    QVERIFY(window);
    // Focus starts in the user-name box, which is order.at(0).
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(window, "新建用户名_编辑框"));
    const QList<QWidget*> order = {Control<QLineEdit>(window, "新建用户名_编辑框"),
                                   Control<QLineEdit>(window, "新建密码_编辑框"),
                                   Control<QLineEdit>(window, "新建密码_编辑框1"),
                                   Control<QPushButton>(window, "新建_按钮"),
                                   Control<QPushButton>(window, "新建退出_按钮")};
    // Five Tabs starting from the name box. step % size wraps, so steps 1 to 4 reach the password
    // box, the repeat box, the create button and the exit button, and step 5 gives index 0, back
    // to the name box.
    for (int step = 1; step <= order.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order.at(step % order.size()));
    }
    // After the full cycle focus is on the name box, so one Backtab must land on the exit button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), order.last());
}

// Each row gives the input, the single expected message, the three box texts afterwards and the
// box that gets focus. The rows also fix the order of checks: an empty name wins over differing
// passwords, and differing passwords win over a taken name.
void TestNewUserWindow::refusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("repeated");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("boxesAfter"); // name, password, repeat
    QTest::addColumn<int>("focused");            // 0 name, 1 password box

    const QString unusable = QStringLiteral("用户名不能包含引号、方括号或控制字符，"
                                            "也不能以 sqlite_ 开头，请重新输入");
    const QString taken = QStringLiteral("用户名重复，请重新输入");
    const QString differ = QStringLiteral("您二次口令不一致，请重新输入");

    QTest::newRow("all empty") << ""
                               << ""
                               << "" << QStringLiteral("请输入用户名") << QStringList{"", "", ""}
                               << 0;
    // The passwords differ, yet the empty name is reported first and all three boxes are cleared.
    QTest::newRow("empty name before differing passwords")
        << ""
        << "x"
        << "y" << QStringLiteral("请输入用户名") << QStringList{"", "", ""} << 0;
    QTest::newRow("differing passwords") << "newname"
                                         << "x"
                                         << "y" << differ << QStringList{"newname", "", ""} << 1;
    // abc is taken (refusals adds it), but the differing passwords are reported, the name is kept
    // and focus goes to the password box.
    QTest::newRow("differing passwords before a taken name")
        << "abc"
        << "x"
        << "y" << differ << QStringList{"abc", "", ""} << 1;
    // For a taken name only the name box is cleared; both passwords stay.
    QTest::newRow("taken name") << "abc"
                                << "x"
                                << "x" << taken << QStringList{"", "x", "x"} << 0;
    // Taken names are matched regardless of letter case: ABC collides with the stored abc.
    QTest::newRow("taken name in other letter case")
        << "ABC"
        << "x"
        << "x" << taken << QStringList{"", "x", "x"} << 0;
    // A name equal to the user table's own name, here in capitals, is refused as taken.
    QTest::newRow("the user table itself") << "MANAGEMENT"
                                           << "x"
                                           << "x" << taken << QStringList{"", "x", "x"} << 0;
    // refusals creates the table orphan with no user row, so a name is also taken when only a
    // table by that name exists.
    QTest::newRow("a table that is no login user")
        << "Orphan"
        << "x"
        << "x" << taken << QStringList{"", "x", "x"} << 0;
    QTest::newRow("single quote") << "a'b"
                                  << "x"
                                  << "x" << unusable << QStringList{"", "x", "x"} << 0;
    QTest::newRow("square bracket") << "a]b"
                                    << "x"
                                    << "x" << unusable << QStringList{"", "x", "x"} << 0;
    QTest::newRow("double quote") << "a\"b"
                                  << "x"
                                  << "x" << unusable << QStringList{"", "x", "x"} << 0;
    // A name beginning with sqlite_ is refused with the same message as quotes and brackets.
    QTest::newRow("engine-reserved name") << "sqlite_x"
                                          << "x"
                                          << "x" << unusable << QStringList{"", "x", "x"} << 0;
    // A fresh name with both passwords empty gets its own message; the name is kept and focus goes
    // to the password box.
    QTest::newRow("both passwords empty")
        << "newname"
        << ""
        << "" << QStringLiteral("请输入口令") << QStringList{"newname", "", ""} << 1;
}

void TestNewUserWindow::refusals()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, repeated);
    QFETCH(QString, message);
    QFETCH(QStringList, boxesAfter);
    QFETCH(int, focused);

    // abc holds "secret", and the final checks show that no refusal changed or added a user.
    QVERIFY(run_->AddUser(QStringLiteral("abc"), QStringLiteral("secret")));
    QVERIFY(run_->Run({QStringLiteral("create table orphan (x INT)")}));
    NewUserWindow* window = Open();
    QVERIFY(window);

    // setText puts the whole name in at once, bypassing the name box's key handling; the passwords
    // are typed key by key.
    Control<QLineEdit>(window, "新建用户名_编辑框")->setText(name);
    kvtest::Type(Control<QLineEdit>(window, "新建密码_编辑框"), password);
    kvtest::Type(Control<QLineEdit>(window, "新建密码_编辑框1"), repeated);
    // boxes collects the texts and captions of the message boxes raised from here on, so exactly
    // one is expected per click.
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "新建_按钮"), Qt::LeftButton);

    QCOMPARE(boxes.texts, QStringList{message});
    QCOMPARE(boxes.captions, QStringList{QStringLiteral("信息：")});
    QCOMPARE(QStringList({Control<QLineEdit>(window, "新建用户名_编辑框")->text(),
                          Control<QLineEdit>(window, "新建密码_编辑框")->text(),
                          Control<QLineEdit>(window, "新建密码_编辑框1")->text()}),
             boxesAfter);
    QCOMPARE(window->focusWidget(), focused == 0 ? Control<QLineEdit>(window, "新建用户名_编辑框")
                                                 : Control<QLineEdit>(window, "新建密码_编辑框"));
    // A short wait lets a queued close happen, if there were one, before the window is checked as
    // still alive.
    QTest::qWait(20);
    QCOMPARE(AliveWindow<NewUserWindow>(), window);
    QCOMPARE(UserCount(), 1);
    QCOMPARE(Stored(QStringLiteral("abc")).password1, QStringLiteral("secret"));
}

// Names with a hyphen, an SQL reserved word and Chinese characters, and a password containing a
// single quote, must all be stored exactly as typed.
void TestNewUserWindow::createsUserWithEmptyRecordTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");

    QTest::newRow("plain") << "abc"
                           << "pw1";
    QTest::newRow("hyphen") << "a-b"
                            << "pw";
    QTest::newRow("reserved word") << "order"
                                   << "pw";
    QTest::newRow("Chinese") << "用户甲"
                             << "口令";
    QTest::newRow("quote in password") << "q"
                                       << "it's";
}

void TestNewUserWindow::createsUserWithEmptyRecordTable()
{
    QFETCH(QString, name);
    QFETCH(QString, password);

    // A second user with one record, so the test can show the new user's record table is separate
    // from it.
    QVERIFY(run_->AddUser(QStringLiteral("other"), QStringLiteral("o")));
    QVERIFY(run_->AddRecord(QStringLiteral("other"), 1, QStringLiteral("acc"), QStringLiteral("pw"),
                            QStringLiteral("kept")));
    NewUserWindow* window = Open();
    QVERIFY(window);
    // Turns null once the window is destroyed, which is what QTRY_VERIFY waits for after the
    // success message.
    QPointer<NewUserWindow> alive(window);

    kvtest::Type(Control<QLineEdit>(window, "新建用户名_编辑框"), name);
    kvtest::Type(Control<QLineEdit>(window, "新建密码_编辑框"), password);
    kvtest::Type(Control<QLineEdit>(window, "新建密码_编辑框1"), password);
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "新建_按钮"), Qt::LeftButton);

    QCOMPARE(boxes.texts, QStringList{QStringLiteral("成功创建用户")});
    QTRY_VERIFY(!alive);
    QVERIFY(!AliveWindow<NewUserWindow>());
    // After success the login window's connection is open again and its typed name is untouched.
    QVERIFY(Control<StoreConnection>(login_, "登陆_外部数据库")->IsOpen());
    QCOMPARE(Control<QLineEdit>(login_, "用户名_编辑框")->text(), QStringLiteral("earlier"));

    const StoredUser stored = Stored(name);
    QCOMPARE(stored.password1, password);
    QCOMPARE(stored.password2, password);
    // 0 rather than -1 or -2: the user row exists and CheckStore finds an empty record table for
    // it.
    QCOMPARE(stored.records, qint64(0));

    // The record table is the new user's own: writing to it leaves the other user's
    // records alone.
    QVERIFY(run_->AddRecord(name, 1, QStringLiteral("mine"), QStringLiteral("p")));
    // One record written for the new user gives it 1, while other still has its 1.
    QCOMPARE(Stored(name).records, qint64(1));
    QCOMPARE(Stored(QStringLiteral("other")).records, qint64(1));
}

// Space, Shift+Space and Ctrl+Space are all kept out of the name as keys, but pasted spaces are
// not filtered.
void TestNewUserWindow::spaceNeverTypedIntoUserName()
{
    NewUserWindow* window = Open();
    QVERIFY(window);
    QLineEdit* name = Control<QLineEdit>(window, "新建用户名_编辑框");
    QTest::keyClicks(name, QStringLiteral("a b"));
    QTest::keyClick(name, Qt::Key_Space, Qt::ShiftModifier);
    QTest::keyClick(name, Qt::Key_Space, Qt::ControlModifier);
    // "a b" loses its space and the two modified spaces add nothing, leaving "ab".
    QCOMPARE(name->text(), QStringLiteral("ab"));

    // Pasted blanks stay, and such a name is stored as it is.
    QApplication::clipboard()->setText(QStringLiteral(" c d"));
    QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(name->text(), QStringLiteral("ab c d"));

    // The password boxes accept typed spaces.
    QTest::keyClicks(Control<QLineEdit>(window, "新建密码_编辑框"), QStringLiteral("p q"));
    QCOMPARE(Control<QLineEdit>(window, "新建密码_编辑框")->text(), QStringLiteral("p q"));
    QTest::keyClicks(Control<QLineEdit>(window, "新建密码_编辑框1"), QStringLiteral("p q"));
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "新建_按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("成功创建用户")});
    // The name is stored exactly as "ab c d", with no trimming.
    QCOMPARE(Stored(QStringLiteral("ab c d")).password1, QStringLiteral("p q"));
    QCOMPARE(Stored(QStringLiteral("ab c d")).records, qint64(0));
}

// With every box empty, Return on any of the first four controls runs create exactly once, giving
// one "请输入用户名" message. On the exit button Return leaves with no message.
void TestNewUserWindow::enterRunsCreateOnceAndLeavesFromExit_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("leaves");
    QTest::newRow("user-name box") << "新建用户名_编辑框" << false;
    QTest::newRow("password box") << "新建密码_编辑框" << false;
    QTest::newRow("repeat box") << "新建密码_编辑框1" << false;
    QTest::newRow("create button") << "新建_按钮" << false;
    QTest::newRow("exit button") << "新建退出_按钮" << true;
}

void TestNewUserWindow::enterRunsCreateOnceAndLeavesFromExit()
{
    QFETCH(QString, control);
    QFETCH(bool, leaves);

    NewUserWindow* window = Open();
    QVERIFY(window);
    QPointer<NewUserWindow> alive(window);
    auto* target = Control<QWidget>(window, control);
    QVERIFY(target);
    // Focus is set first so Return is handled with this control as the focus widget.
    target->setFocus();
    MessageBoxes boxes;
    QTest::keyClick(target, Qt::Key_Return);
    // The wait gives a second create run or a late close time to happen before the messages are
    // counted.
    QTest::qWait(30);

    if (leaves) {
        QVERIFY(boxes.texts.isEmpty());
        QTRY_VERIFY(!alive);
        QVERIFY(Control<StoreConnection>(login_, "登陆_外部数据库")->IsOpen());
    } else {
        // Exactly one message shows that create ran once, not once per handler.
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("请输入用户名")});
        QVERIFY(alive);
    }
}

// way selects how the window is left: 0 clicks the exit button, 1 calls close(), 2 presses Esc in
// the name box.
void TestNewUserWindow::everyWayOutHandsBackTheConnection_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("exit button") << 0;
    QTest::newRow("close box") << 1;
    QTest::newRow("Esc") << 2;
}

void TestNewUserWindow::everyWayOutHandsBackTheConnection()
{
    QFETCH(int, way);
    NewUserWindow* window = Open();
    QVERIFY(window);
    QPointer<NewUserWindow> alive(window);
    QPointer<StoreConnection> own(Control<StoreConnection>(window, "新建_外部数据库"));
    QVERIFY(own->IsOpen());
    // A typed name is present when leaving; UserCount at the end shows that no way out creates a
    // user from it.
    QTest::keyClicks(Control<QLineEdit>(window, "新建用户名_编辑框"), QStringLiteral("typed"));

    bool ownClosedFirst = false;
    // Runs while the window is being destroyed and records whether the login window's connection
    // is already open by then, so the connection must be handed back before destruction ends.
    connect(window, &QObject::destroyed, this, [&] {
        ownClosedFirst = Control<StoreConnection>(login_, "登陆_外部数据库")->IsOpen();
    });
    switch (way) {
    case 0:
        QTest::mouseClick(Control<QPushButton>(window, "新建退出_按钮"), Qt::LeftButton);
        break;
    case 1:
        window->close();
        break;
    case 2:
        QTest::keyClick(Control<QLineEdit>(window, "新建用户名_编辑框"), Qt::Key_Escape);
        break;
    }
    QTRY_VERIFY(!alive);
    QVERIFY(ownClosedFirst);
    QVERIFY(Control<StoreConnection>(login_, "登陆_外部数据库")->IsOpen());
    QCOMPARE(Control<QLineEdit>(login_, "用户名_编辑框")->text(), QStringLiteral("earlier"));
    QCOMPARE(UserCount(), 0);
}

void TestNewUserWindow::modalOverLoginWindow()
{
    // The helper gets a login-window control and the exit button by name and returns an empty
    // string when all its checks pass, otherwise a failure text that QVERIFY2 prints.
    const QString failure =
        kvtest::ModalOverLoginWindow<NewUserWindow>(this, login_, "按钮1", "新建退出_按钮");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// abc is taken and the passwords differ, so each press shows the differing-passwords message. With
// kResultSlots + 5 presses, results left open by the lookups would use up every slot before the
// final press.
void TestNewUserWindow::takenNameRefusedAfterManyPresses()
{
    QVERIFY(run_->AddUser(QStringLiteral("abc"), QStringLiteral("secret")));
    NewUserWindow* window = Open();
    QVERIFY(window);
    MessageBoxes boxes;
    // Each press looks the name up before any check; none of them may use up the
    // connection.
    for (int press = 0; press < StoreConnection::kResultSlots + 5; ++press) {
        Control<QLineEdit>(window, "新建用户名_编辑框")->setText(QStringLiteral("abc"));
        Control<QLineEdit>(window, "新建密码_编辑框")->setText(QStringLiteral("1"));
        Control<QLineEdit>(window, "新建密码_编辑框1")->setText(QStringLiteral("2"));
        QTest::mouseClick(Control<QPushButton>(window, "新建_按钮"), Qt::LeftButton);
    }
    Control<QLineEdit>(window, "新建用户名_编辑框")->setText(QStringLiteral("abc"));
    Control<QLineEdit>(window, "新建密码_编辑框")->setText(QStringLiteral("x"));
    Control<QLineEdit>(window, "新建密码_编辑框1")->setText(QStringLiteral("x"));
    QTest::mouseClick(Control<QPushButton>(window, "新建_按钮"), Qt::LeftButton);

    // kResultSlots + 5 differing-password messages plus the final taken-name message make
    // kResultSlots + 6.
    QCOMPARE(boxes.texts.size(), StoreConnection::kResultSlots + 6);
    QCOMPARE(boxes.texts.last(), QStringLiteral("用户名重复，请重新输入"));
    // Zero open results after all the presses shows that each lookup's result was released.
    QCOMPARE(Control<StoreConnection>(window, "新建_外部数据库")->OpenResults(), 0);
    QCOMPARE(UserCount(), 1);
    QCOMPARE(Stored(QStringLiteral("abc")).password1, QStringLiteral("secret"));
}

// The trigger aborts inserts into management only when the username is victim, so every other name
// is stored as usual.
void TestNewUserWindow::failedInsertStoresNothingAndKeepsInput()
{
    // The store refuses this one user row; the record table must not appear without it.
    QVERIFY(run_->Run({QStringLiteral("create trigger refuse before insert on management "
                                      "when new.username = 'victim' "
                                      "begin select raise(abort, 'no'); end")}));
    NewUserWindow* window = Open();
    QVERIFY(window);
    QTest::keyClicks(Control<QLineEdit>(window, "新建用户名_编辑框"), QStringLiteral("victim"));
    QTest::keyClicks(Control<QLineEdit>(window, "新建密码_编辑框"), QStringLiteral("pw"));
    QTest::keyClicks(Control<QLineEdit>(window, "新建密码_编辑框1"), QStringLiteral("pw"));
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "新建_按钮"), Qt::LeftButton);

    // Our message, and the store's reason on a second line.
    QCOMPARE(boxes.texts,
             QStringList{QStringLiteral("创建用户失败，没有保存任何内容，请稍后重试\nno")});
    QTest::qWait(20);
    QCOMPARE(AliveWindow<NewUserWindow>(), window);
    QCOMPARE(Control<QLineEdit>(window, "新建用户名_编辑框")->text(), QStringLiteral("victim"));
    QCOMPARE(Control<QLineEdit>(window, "新建密码_编辑框")->text(), QStringLiteral("pw"));
    QCOMPARE(Control<QLineEdit>(window, "新建密码_编辑框1")->text(), QStringLiteral("pw"));
    QCOMPARE(UserCount(), 0);
    StoreConnection check;
    QVERIFY(check.Open(run_->StoreFile(), kvtest::StorePassword()));
    // Lists every table in the store: only management may be there, so no record table for victim
    // was left behind.
    const ScopedResult tables(
        check, check.Query(QStringLiteral("select name from sqlite_master where type='table'")));
    QStringList names;
    for (; !check.AtEnd(tables); check.MoveNext(tables))
        names << check.ReadText(tables, 1);
    QCOMPARE(names, QStringList{QStringLiteral("management")});

    // The same window then creates another user as usual.
    Control<QLineEdit>(window, "新建用户名_编辑框")->setText(QStringLiteral("other"));
    QTest::mouseClick(Control<QPushButton>(window, "新建_按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts.last(), QStringLiteral("成功创建用户"));
    QCOMPARE(Stored(QStringLiteral("other")).records, qint64(0));
}

void TestNewUserWindow::unreachableStoreIsReportedAsFailure()
{
    // With the store file removed before the window opens, its connection stays closed, and create
    // reports failure with the reason on a second line.
    QVERIFY(QFile::remove(run_->StoreFile()));
    NewUserWindow* window = Open();
    QVERIFY(window);
    QVERIFY(!Control<StoreConnection>(window, "新建_外部数据库")->IsOpen());
    QTest::keyClicks(Control<QLineEdit>(window, "新建用户名_编辑框"), QStringLiteral("abc"));
    QTest::keyClicks(Control<QLineEdit>(window, "新建密码_编辑框"), QStringLiteral("pw"));
    QTest::keyClicks(Control<QLineEdit>(window, "新建密码_编辑框1"), QStringLiteral("pw"));
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "新建_按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("创建用户失败，没有保存任何内容，请稍后重试\n"
                                                     "找不到数据库文件")});
    QTest::qWait(20);
    QCOMPARE(AliveWindow<NewUserWindow>(), window);
    QCOMPARE(Control<QLineEdit>(window, "新建用户名_编辑框")->text(), QStringLiteral("abc"));
    // The failed create did not bring a store file back into being.
    QVERIFY(!QFile::exists(run_->StoreFile()));
}

// A NUL pasted into the passwords can never be stored: the message says what is wrong
// instead of asking to try again later, and what was typed stays.
void TestNewUserWindow::nulInPasswordSaysWhatIsWrong()
{
    // Set with setText on both password boxes, matching the paste described above, rather than
    // typed.
    const QString nul = QStringLiteral("p") + QChar(u'\0') + QStringLiteral("w");
    NewUserWindow* window = Open();
    QVERIFY(window);
    QTest::keyClicks(Control<QLineEdit>(window, "新建用户名_编辑框"), QStringLiteral("carol"));
    Control<QLineEdit>(window, "新建密码_编辑框")->setText(nul);
    Control<QLineEdit>(window, "新建密码_编辑框1")->setText(nul);
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "新建_按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{QStringLiteral(
                              "输入的内容中含有空字符（NUL），无法保存，请删除后重新输入")});
    QCOMPARE(Control<QLineEdit>(window, "新建用户名_编辑框")->text(), QStringLiteral("carol"));
    QCOMPARE(Control<QLineEdit>(window, "新建密码_编辑框")->text(), nul);
    // Nothing was stored for carol.
    QCOMPARE(UserCount(), 0);
}

QTEST_MAIN(TestNewUserWindow)
#include "tst_newuserwindow.moc"
