// Sealing through the windows: the main window's last menu group, the login of a sealed
// user, its records through the list, the password change in two panels, and what is
// wiped when the login ends.

#include "WindowTestSupport.h"

#include "app/ListView.h"
#include "app/OverlayPanel.h"
#include "store/KeyCost.h"
#include "store/LoginUsers.h"
#include "store/UserRecords.h"
#include "store/engine/Statements.h"
#include "windows/UserAdminWindow.h"

#include <QInputDialog>
#include <QMenu>

using namespace kv;
using kvtest::Control;
using kvtest::MessageBoxes;

namespace {

const QString kSealItem = QStringLiteral("加密我的记录…");
const QString kUnsealItem = QStringLiteral("取消加密…");
const QString kWrongPassword = QStringLiteral("您输入的口令错误！");

// Answers the password dialog as a person would: types the password and presses Enter,
// or presses Esc when the answer is empty. Records what the dialog said.
class PasswordDialog : public QObject
{
public:
    explicit PasswordDialog(QString answer) : answer_(std::move(answer))
    {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(5);
    }
    QStringList labels;

private:
    void Poll()
    {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->property("kvAnswered").toBool())
            return;
        dialog->setProperty("kvAnswered", true);
        labels << dialog->labelText();
        auto* box = dialog->findChild<QLineEdit*>();
        if (answer_.isEmpty() || !box) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        kvtest::Type(box, answer_);
        QTest::keyClick(box, Qt::Key_Return);
    }
    QString answer_;
    QTimer timer_;
};

QList<Record> ShownRows(MainWindow* window)
{
    return kvtest::Sorted(kvtest::ListedRecords(window));
}

} // namespace

class TestSealing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void menuGroupsEndWithTheSealingItem();
    void loginBoxLetsASealedPasswordGo();
    void sealFromTheMenuLogInAgainAndUnseal();
    void sealedPasswordChangeInTwoPanels();
    void outsideDeletionIsToldOnce();

private:
    // Runs the menu's last item, answering the dialog with the password (empty: Esc).
    QStringList RunSealingItem(MainWindow* window, const QString& password,
                               QStringList* labels = nullptr);
    bool SealDirectly(const QString& name, const QString& password);
    QString Password1(const QString& name);

    std::unique_ptr<kvtest::RunDirectory> run_;
};

void TestSealing::initTestCase()
{
    sealing::UseCost(sealing::LowestCost());
}

void TestSealing::init()
{
    run_ = std::make_unique<kvtest::RunDirectory>();
    QVERIFY(run_->IsValid());
    QVERIFY(run_->AddUser(QStringLiteral("alice"), QStringLiteral("a1")));
    QVERIFY(run_->AddRecord(QStringLiteral("alice"), 1, QStringLiteral("mail"),
                            QStringLiteral("hunter2"), QStringLiteral("家")));
    QVERIFY(run_->AddRecord(QStringLiteral("alice"), 2, QStringLiteral("bank"),
                            QStringLiteral("p'w"), QString()));
}

void TestSealing::cleanup()
{
    delete AliveWindow<UserAdminWindow>();
    delete AliveWindow<MainWindow>();
    delete AliveWindow<LoginWindow>();
    QTRY_VERIFY(!AliveWindow<MainWindow>());
    run_.reset();
}

QStringList TestSealing::RunSealingItem(MainWindow* window, const QString& password,
                                        QStringList* labels)
{
    MessageBoxes boxes;
    PasswordDialog dialog(password);
    emit Control<QMenu>(window, "主界面右击")->aboutToShow();
    Control<QAction>(window, "加密我的记录")->trigger();
    if (labels)
        *labels = dialog.labels;
    return boxes.texts;
}

bool TestSealing::SealDirectly(const QString& name, const QString& password)
{
    StoreConnection connection;
    if (!connection.Open(run_->StoreFile(), kvtest::StorePassword()))
        return false;
    const auto attempt = LoginUsers(connection).JudgeLogin(name, password);
    return attempt.ok() && attempt->session &&
           UserRecords(connection, attempt->session).Seal(password).ok();
}

// After a login the hidden login window keeps a plain user's password as typed, but not a
// sealed user's, nor a step to undo that would bring it back. 返回 empties both boxes with
// their undo history.
void TestSealing::loginBoxLetsASealedPasswordGo()
{
    QVERIFY(SealDirectly("alice", "a1"));
    QVERIFY(run_->AddUser(QStringLiteral("bob"), QStringLiteral("b1")));
    QVERIFY(LoadLoginWindow());
    LoginWindow* login = AliveWindow<LoginWindow>();
    QVERIFY(kvtest::Activate(login));
    QLineEdit* name = Control<QLineEdit>(login, "用户名_编辑框");
    QLineEdit* password = Control<QLineEdit>(login, "口令_编辑框");
    for (const auto& [user, typed] : {std::pair{"bob", "b1"}, std::pair{"alice", "a1"}}) {
        const bool sealed = QLatin1String(user) == QLatin1String("alice");
        kvtest::Type(name, user);
        kvtest::Type(password, typed);
        QTest::keyClick(password, Qt::Key_Return);
        MainWindow* window = AliveWindow<MainWindow>();
        QVERIFY(window);
        QCOMPARE(window->CurrentSession()->Sealed(), sealed);
        QCOMPARE(password->text(), sealed ? QString() : QString::fromLatin1(typed));
        QCOMPARE(password->isUndoAvailable(), !sealed);
        if (sealed) {
            password->undo();
            QVERIFY(password->text().isEmpty());
        }
        QTest::mouseClick(Control<QPushButton>(window, "主界面_返回按钮"), Qt::LeftButton);
        QTRY_VERIFY(!AliveWindow<MainWindow>());
        for (QLineEdit* box : {name, password}) {
            QVERIFY(box->text().isEmpty());
            QVERIFY(!box->isUndoAvailable());
        }
        QVERIFY(kvtest::Activate(login));
    }
}

QString TestSealing::Password1(const QString& name)
{
    StoreConnection connection;
    if (!connection.Open(run_->StoreFile(), kvtest::StorePassword()))
        return {};
    return LoginUsers(connection).LookUp(name)->password;
}

// The groups, each after a separator, and the item's text for a plain and a sealed user.
void TestSealing::menuGroupsEndWithTheSealingItem()
{
    MainWindow* window = kvtest::LogInThroughWindow("alice", "a1");
    QVERIFY(window);
    QStringList items;
    emit Control<QMenu>(window, "主界面右击")->aboutToShow();
    for (QAction* action : Control<QMenu>(window, "主界面右击")->actions())
        items << (action->isSeparator() ? QStringLiteral("|") : action->text());
    QCOMPARE(items.join(u' '),
             QStringLiteral("添加 修改 删除 | 详细信息… 复制用户名 复制口令 复制验证码 打开网址 | "
                            "导入… 导出… 合并… | 隐藏口令 口令体检… | ") +
                 kSealItem);
    QCOMPARE(Control<QAction>(window, "加密我的记录"),
             Control<QMenu>(window, "主界面右击")->actions().last());
    // Cancelled: nothing is asked further and nothing changes.
    QCOMPARE(RunSealingItem(window, QString()), QStringList());
    QCOMPARE(Password1("alice"), QStringLiteral("a1"));
}

void TestSealing::sealFromTheMenuLogInAgainAndUnseal()
{
    const QList<Record> plain = run_->Records("alice");
    MainWindow* window = kvtest::LogInThroughWindow("alice", "a1");
    QVERIFY(window);
    const QList<Record> shown = ShownRows(window);

    // A wrong password seals nothing, and is told as the login tells it.
    QStringList labels;
    QCOMPARE(RunSealingItem(window, "a2", &labels), QStringList{kWrongPassword});
    QCOMPARE(labels.size(), 1);
    QVERIFY(labels[0].startsWith(QStringLiteral(
        "加密后，只有您的登录口令能打开这些记录；忘记口令将无法找回。加密前做的备份仍未加密。")));
    QCOMPARE(run_->Records("alice"), plain);

    QCOMPARE(RunSealingItem(window, "a1"), QStringList{"加密完成"});
    QVERIFY(IsSealedPassword(Password1("alice")));
    for (const Record& row : run_->Records("alice"))
        for (const QString& text : FieldTexts(row))
            QVERIFY(text.isEmpty()); // held sealed in the fields table
    QCOMPARE(ShownRows(window), shown);

    // Adding through the panel stores a sealed record and shows it plain.
    auto boxes = std::make_unique<MessageBoxes>();
    window->OpenAddPanel();
    Control<QLineEdit>(window, "主界面_添加用户编辑框")->setText("shop");
    Control<QLineEdit>(window, "主界面_添加口令编辑框")->setText("s3");
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
    QCOMPARE(boxes->texts, QStringList());
    QVERIFY(ShownRows(window).contains(Record("3", "shop", "s3", "")));
    QVERIFY(!kvtest::AllTexts(run_->Records("alice")).contains("shop"));

    // 返回 ends the login: the list is emptied at once.
    QTest::mouseClick(Control<QPushButton>(window, "主界面_返回按钮"), Qt::LeftButton);
    QCOMPARE(Control<ListView>(window, "主界面_超级列表框")->model()->rowCount(), 0);
    QTRY_VERIFY(!AliveWindow<MainWindow>());

    // The login of a sealed user: a wrong password is told as for anyone.
    LoginWindow* login = AliveWindow<LoginWindow>();
    QVERIFY(login);
    Control<QLineEdit>(login, "用户名_编辑框")->setText("alice");
    Control<QLineEdit>(login, "口令_编辑框")->setText("a2");
    QTest::mouseClick(Control<QPushButton>(login, "登陆_按钮"), Qt::LeftButton);
    QCOMPARE(boxes->texts, QStringList{kWrongPassword});
    boxes.reset();
    QVERIFY(!AliveWindow<MainWindow>());
    window = kvtest::LogInThroughWindow("alice", "a1");
    QVERIFY(window);
    QCOMPARE(ShownRows(window),
             kvtest::Sorted(shown + QList<Record>{Record("3", "shop", "s3", "")}));

    // Unsealed: the described store again, the password as typed.
    emit Control<QMenu>(window, "主界面右击")->aboutToShow();
    QCOMPARE(Control<QAction>(window, "加密我的记录")->text(), kUnsealItem);
    QCOMPARE(RunSealingItem(window, "a1", &labels), QStringList{"已取消加密"});
    QCOMPARE(Password1("alice"), QStringLiteral("a1"));
    QList<Record> stored = plain;
    stored << Record("3", "shop", "s3", "");
    QCOMPARE(run_->Records("alice"), stored);
    emit Control<QMenu>(window, "主界面右击")->aboutToShow();
    QCOMPARE(Control<QAction>(window, "加密我的记录")->text(), kSealItem);
}

// The current password, then the new one twice; no record is touched, and the key opened
// between the panels is gone once the second panel saves.
void TestSealing::sealedPasswordChangeInTwoPanels()
{
    QVERIFY(SealDirectly("alice", "a1"));
    const QList<Record> sealed = run_->Records("alice");
    LoginWindow* login = kvtest::MakeLoginWindow();
    login->show();
    QString failure = QStringLiteral("the window did not open");
    kvtest::WhenOpen<UserAdminWindow>(this, [&](UserAdminWindow* window) {
        if (!window)
            return;
        MessageBoxes boxes;
        QTest::mouseClick(Control<QPushButton>(window, "管理口令更改_按钮"), Qt::LeftButton);
        QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框1"), "a2");
        QTest::mouseClick(Control<QPushButton>(window, "管理口令更改次终_按钮"), Qt::LeftButton);
        QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框1"), "a1");
        QTest::mouseClick(Control<QPushButton>(window, "管理口令更改次终_按钮"), Qt::LeftButton);
        QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框2"), "new");
        QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框3"), "new");
        QTest::mouseClick(Control<QPushButton>(window, "管理口令更改最终_按钮1"), Qt::LeftButton);
        const QStringList expected{QStringLiteral("口令输入错误，请重新输入"),
                                   QStringLiteral("你确定更改？"), QStringLiteral("更改成功")};
        failure = boxes.texts == expected ? QString() : boxes.texts.join(" / ");
        QTest::mouseClick(Control<QPushButton>(window, "管理退出_按钮"), Qt::LeftButton);
    });
    kvtest::PressOnLoginWindow(login, "删除用户_超级链接框1");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(run_->Records("alice"), sealed);
    QVERIFY(IsSealedPassword(Password1("alice")));

    MessageBoxes boxes;
    Control<QLineEdit>(login, "用户名_编辑框")->setText("alice");
    Control<QLineEdit>(login, "口令_编辑框")->setText("a1");
    QTest::mouseClick(Control<QPushButton>(login, "登陆_按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{kWrongPassword});
    MainWindow* window = kvtest::LogInThroughWindow("alice", "new");
    QVERIFY(window);
    QCOMPARE(ShownRows(window),
             (QList<Record>{Record("1", "mail", "hunter2", "家"), Record("2", "bank", "p'w", "")}));
}

// A sealed record deleted by another program: the next login says which, before the list
// shows, and only once.
void TestSealing::outsideDeletionIsToldOnce()
{
    QVERIFY(SealDirectly("alice", "a1"));
    QVERIFY(run_->Run({statements::RecordDelete("alice", "1")}));
    for (const bool told : {true, false}) {
        MessageBoxes boxes;
        MainWindow* window = kvtest::LogInThroughWindow("alice", "a1");
        QVERIFY(window);
        if (told) {
            QCOMPARE(boxes.texts.size(), 1);
            QVERIFY2(boxes.texts.first().contains(QStringLiteral("不见了的记录：编号 1")),
                     qPrintable(boxes.texts.first()));
        } else {
            QCOMPARE(boxes.texts, QStringList());
        }
        QCOMPARE(kvtest::ListedRecords(window).size(), 1);
        QTest::mouseClick(Control<QPushButton>(window, "主界面_返回按钮"), Qt::LeftButton);
        QTRY_VERIFY(!AliveWindow<MainWindow>());
    }
}

QTEST_MAIN(TestSealing)
#include "tst_sealing.moc"
