// UserAdminWindow driven through its real widgets against a real store in a temporary
// directory: the list, the menu, the three panels, deleting users, changing passwords
// and every way out.

#include "WindowTestSupport.h"

#include "app/ListView.h"
#include "app/OverlayPanel.h"
#include "app/Toolkit.h"
#include "store/RecordStatements.h"
#include "store/StoreCheck.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"
#include "windows/LoginWindow.h"
#include "windows/MainWindow.h"
#include "windows/NewUserWindow.h"
#include "windows/UserAdminWindow.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

using namespace kv;
using kvtest::Control;
using kvtest::MessageBoxes;

namespace {

// Records the order in which controls change their enabled state.
class EnabledChanges : public QObject
{
public:
    // Installs this object as an event filter on each given control so that every later change of
    // their enabled state is seen here, whichever code causes it.
    explicit EnabledChanges(const QList<QWidget*>& controls)
    {
        for (QWidget* control : controls)
            control->installEventFilter(this);
    }
    // One entry per EnabledChange event, in the order the events arrive; a control switched twice
    // appears twice, which is why the test clears the list between opening and cancelling a panel.
    QList<QWidget*> order;

protected:
    // Returns false so the event still reaches the control: watching never changes what the window
    // does.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // EnabledChange also arrives when the state changes through a parent, so disabling a
        // container would show up as one entry per watched child.
        if (event->type() == QEvent::EnabledChange)
            order.append(static_cast<QWidget*>(watched));
        return false;
    }
};

// Message texts compared exactly with what the message boxes showed. kWrongPassword here is the
// admin window's wording; the login window uses a different text, checked as a literal near the
// end of the file.
const QString kNoUser = QStringLiteral("没有用户");
const QString kEnterPassword = QStringLiteral("请输入口令");
const QString kWrongPassword = QStringLiteral("口令输入错误，请重新输入");
const QString kConfirmDelete = QStringLiteral("你确定删除？");
const QString kConfirmChange = QStringLiteral("你确定更改？");

} // namespace

// QtTest runs init before and cleanup after every test function, and once for each row of a
// matching _data function, so every case starts from a new run directory and a login window
// behind.
class TestUserAdminWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout();
    void listsUsersAscendingWithFirstSelected();
    void emptyStoreHasNoUserToActOn();
    void clearedSelectionHasNoUserToActOn();
    void rightClickPopsUpMenuBesideThePointer();
    void menuItemsOpenThePanels_data();
    void menuItemsOpenThePanels();
    void panelOpensOverDisabledControlsAndCancelEmptiesIt_data();
    void panelOpensOverDisabledControlsAndCancelEmptiesIt();
    void passwordRefusals_data();
    void passwordRefusals();
    void cancelAtConfirmationChangesNothing_data();
    void cancelAtConfirmationChangesNothing();
    void deletesUserWithRecordTable();
    void deletingTheOnlyUserLeavesEmptyList();
    void refusedDeleteKeepsRowAndRecords();
    void changesPasswordInTwoSteps();
    void newPasswordRefusalsAndCancel();
    void changeOfVanishedUserIsReportedAsFailure();
    void rightPasswordAcceptedAfterManyWrongOnes_data();
    void rightPasswordAcceptedAfterManyWrongOnes();
    void everyWayOutHandsBackTheConnection_data();
    void everyWayOutHandsBackTheConnection();
    void modalOverLoginWindow();
    void wholeLifeOfALoginUser();

private:
    // Opens the admin window over login_ the way the helper does; a null result means it never
    // opened, and each test checks that first.
    UserAdminWindow* Open() { return kvtest::OpenOverLoginWindow<UserAdminWindow>(login_); }
    // password1/password2 of a user, or nothing when there is no such row.
    std::optional<QStringList> Passwords(const QString& name);
    // Record count of each login user, -1 without a record table.
    QMap<QString, qint64> Users();
    // Names in column 0 of the admin list, in the order they are shown.
    QStringList Rows(UserAdminWindow* window);
    void SelectRow(UserAdminWindow* window, int row);

    // Replaced in every init, so each test starts with a store that holds no users until it adds
    // some.
    std::unique_ptr<kvtest::RunDirectory> run_;
    // A QPointer, so deleting it in cleanup does nothing if the login window is already gone.
    QPointer<LoginWindow> login_;
};

void TestUserAdminWindow::init()
{
    run_ = std::make_unique<kvtest::RunDirectory>();
    QVERIFY(run_->IsValid());
    // The login window stands behind; its "管理用户" link closes its connection first.
    login_ = kvtest::LoginWindowBehind();
}

void TestUserAdminWindow::cleanup()
{
    // Windows that can stand over the login window are deleted first and the login window last.
    // The wait below covers deletion that happens later in the event loop, and the run directory
    // is dropped only after that.
    delete AliveWindow<UserAdminWindow>();
    delete AliveWindow<NewUserWindow>();
    delete AliveWindow<MainWindow>();
    delete login_.data();
    QTRY_VERIFY(!AliveWindow<UserAdminWindow>());
    run_.reset();
}

// Opens a connection of its own, so it reads what is stored in the file and not what the window
// holds. A failed open and a missing row both give nullopt.
std::optional<QStringList> TestUserAdminWindow::Passwords(const QString& name)
{
    StoreConnection connection;
    if (!connection.Open(run_->StoreFile(), kvtest::StorePassword()))
        return std::nullopt;
    const ScopedResult row(connection, connection.Query(statements::UserLookup(name)));
    if (connection.AtEnd(row))
        return std::nullopt;
    // Both columns are returned, so a change that wrote only one of them would fail the
    // comparisons that expect the same value twice.
    return QStringList{connection.ReadText(row, QStringLiteral("password1")),
                       connection.ReadText(row, QStringLiteral("password2"))};
}

QMap<QString, qint64> TestUserAdminWindow::Users()
{
    // A QMap keeps its keys in ascending order, so keys() comparisons do not depend on the order
    // CheckStore reports the users.
    QMap<QString, qint64> users;
    for (const auto& user : CheckStore(run_->StoreFile(), kvtest::StorePassword()).users)
        users.insert(user.name, user.records);
    return users;
}

QStringList TestUserAdminWindow::Rows(UserAdminWindow* window)
{
    QStringList rows;
    for (int row = 0; row < Control<ListView>(window, "管理_超级列表框")->RowCount(); ++row)
        rows << Control<ListView>(window, "管理_超级列表框")->CellText(row, 0);
    return rows;
}

void TestUserAdminWindow::SelectRow(UserAdminWindow* window, int row)
{
    // Selects by clicking the centre of the row as a person would, so the window's own selection
    // handling runs.
    ListView* list = Control<ListView>(window, "管理_超级列表框");
    const QRect place = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
    // A failing QCOMPARE returns only from this helper; the test is marked failed, but the caller
    // runs on.
    QCOMPARE(list->CurrentSelection(), row);
}

void TestUserAdminWindow::layout()
{
    UserAdminWindow* window = Open();
    QVERIFY(window);
    QVERIFY(window->windowTitle().isEmpty());
    // The window's size is compared with the size ClientSizeForOuter gives for an outer 400×235.
    QCOMPARE(window->size(), ClientSizeForOuter(QSize(400, 235)));

    ListView* list = Control<ListView>(window, "管理_超级列表框");
    QVERIFY(list);
    QCOMPARE(list->geometry(), QRect(20, 18, 180, 170));
    QCOMPARE(list->model()->columnCount(), 1);
    QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("用户名"));
    QCOMPARE(list->header()->sectionSize(0), 176);
    QVERIFY(!list->header()->isHidden());

    // The panels' confirm buttons share one place, and so do their small exit buttons, matching
    // the three panels that all sit at the same geometry checked below.
    const struct
    {
        const char* name;
        QRect place;
        QString text;
    } buttons[] = {
        {"管理删除用户_按钮", {270, 15, 70, 40}, QStringLiteral("删除用户")},
        {"管理口令更改_按钮", {270, 74, 70, 40}, QStringLiteral("口令更改")},
        {"管理退出_按钮", {270, 134, 70, 40}, QStringLiteral("退出")},
        {"管理删除用户最终_按钮", {196, 55, 48, 40}, QStringLiteral("删除")},
        {"管理小退出_按钮", {194, 102, 48, 40}, QStringLiteral("退出")},
        {"管理口令更改次终_按钮", {196, 55, 48, 40}, QStringLiteral("更改")},
        {"管理小退出_按钮1", {194, 102, 48, 40}, QStringLiteral("退出")},
        {"管理口令更改最终_按钮1", {196, 55, 48, 40}, QStringLiteral("更改")},
        {"管理小退出_按钮2", {194, 102, 48, 40}, QStringLiteral("退出")},
    };
    for (const auto& expected : buttons) {
        auto* button = Control<QPushButton>(window, expected.name);
        QVERIFY2(button, expected.name);
        QCOMPARE(button->geometry(), expected.place);
        QCOMPARE(button->text(), expected.text);
        // Checked for every listed button, the three main ones and the six on the panels alike.
        QVERIFY(!button->isDefault() && !button->autoDefault());
    }

    const struct
    {
        const char* panel;
        const char* label;
        QRect labelPlace;
        QString text;
        QList<QPair<const char*, QRect>> boxes;
    } panels[] = {
        {"管理删除_图片框",
         "管理_透明标签",
         {28, 8, 200, 32},
         QStringLiteral("请输入口令，来完成删除操作"),
         {{"管理_编辑框", {19, 72, 152, 48}}}},
        {"管理口令更改_图片框",
         "管理_透明标签1",
         {37, 8, 200, 32},
         QStringLiteral("请输入旧口令，来完成口令更改操作"),
         {{"管理_编辑框1", {19, 72, 152, 48}}}},
        {"管理口令更改_图片框1",
         "管理_透明标签2",
         {37, 8, 200, 32},
         QStringLiteral("请输入新口令，来完成口令更改操作"),
         {{"管理_编辑框2", {20, 66, 150, 30}}, {"管理_编辑框3", {20, 111, 150, 30}}}},
    };
    for (const auto& expected : panels) {
        auto* panel = Control<OverlayPanel>(window, expected.panel);
        QVERIFY2(panel, expected.panel);
        // All three panels share one rectangle and start hidden.
        QCOMPARE(panel->geometry(), QRect(59, 25, 275, 156));
        QVERIFY(panel->isHidden());
        auto* label = Control<QLabel>(panel, expected.label);
        QVERIFY2(label, expected.label);
        QCOMPARE(label->geometry(), expected.labelPlace);
        QCOMPARE(label->text(), expected.text);
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        for (const auto& [name, place] : expected.boxes) {
            auto* box = Control<QLineEdit>(panel, name);
            QVERIFY2(box, name);
            QCOMPARE(box->geometry(), place);
            QCOMPARE(box->echoMode(), QLineEdit::Password);
            // Twenty letters are typed and sixteen remain, so each password box takes at most 16
            // characters; typing goes through QTest so the limit applies as it would to a person.
            QTest::keyClicks(box, QStringLiteral("abcdefghijklmnopqrst"));
            QCOMPARE(box->text(), QStringLiteral("abcdefghijklmnop"));
        }
    }

    auto* menu = Control<QMenu>(window, "管理界面_右击");
    QVERIFY(menu);
    QVERIFY(menu->isHidden());
    QStringList items;
    // Every item is enabled and has no shortcut even with nothing selected; the refusal when there
    // is no user comes from the item's handler, as emptyStoreHasNoUserToActOn shows.
    for (QAction* action : menu->actions()) {
        items << action->text();
        QVERIFY(action->isEnabled() && !action->isCheckable() && action->shortcut().isEmpty());
    }
    QCOMPARE(items, (QStringList{QStringLiteral("删除用户"), QStringLiteral("口令更改"),
                                 QStringLiteral("退出")}));
    // The store connection is a named child of the window, which is how later tests reach it and
    // count its open results.
    QVERIFY(Control<StoreConnection>(window, "管理_外部数据库"));
}

void TestUserAdminWindow::listsUsersAscendingWithFirstSelected()
{
    // Users are added as b, a, c. The list shows a, b, c, so the window sorts them itself and does
    // not keep the order they were stored in.
    for (const char* name : {"b", "a", "c"})
        QVERIFY(run_->AddUser(QString::fromUtf8(name), QStringLiteral("pw")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    QCOMPARE(Rows(window), (QStringList{"a", "b", "c"}));
    QCOMPARE(Control<ListView>(window, "管理_超级列表框")->CurrentSelection(), 0);
    QVERIFY(Control<StoreConnection>(window, "管理_外部数据库")->IsOpen());
    // No query result is left open once the list has been filled.
    QCOMPARE(Control<StoreConnection>(window, "管理_外部数据库")->OpenResults(), 0);
}

void TestUserAdminWindow::emptyStoreHasNoUserToActOn()
{
    UserAdminWindow* window = Open();
    QVERIFY(window);
    QCOMPARE(Control<ListView>(window, "管理_超级列表框")->RowCount(), 0);
    QCOMPARE(Control<ListView>(window, "管理_超级列表框")->CurrentSelection(), -1);

    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "管理删除用户_按钮"), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改_按钮"), Qt::LeftButton);
    // Items 0 and 1 are 删除用户 and 口令更改; item 2, 退出, would close the window and is covered in
    // everyWayOutHandsBackTheConnection.
    for (int item : {0, 1}) {
        QMenu* menu = Control<QMenu>(window, "管理界面_右击");
        // (40, 60) lies in the empty viewport, since the store has no rows.
        QTest::mouseClick(Control<ListView>(window, "管理_超级列表框")->viewport(), Qt::RightButton,
                          {}, QPoint(40, 60));
        QVERIFY(menu->isVisible());
        QAction* action = menu->actions().at(item);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        QTRY_VERIFY(!menu->isVisible());
    }
    // Four refusals: the two buttons first, then the two menu items, each saying there is no user
    // and opening no panel.
    QCOMPARE(boxes.texts, (QStringList{kNoUser, kNoUser, kNoUser, kNoUser}));
    QCOMPARE(boxes.captions.first(), QStringLiteral("信息："));
    QVERIFY(Control<OverlayPanel>(window, "管理删除_图片框")->isHidden());
    QVERIFY(Control<OverlayPanel>(window, "管理口令更改_图片框")->isHidden());
    // The list stays enabled because no panel opened.
    QVERIFY(Control<ListView>(window, "管理_超级列表框")->isEnabled());
}

void TestUserAdminWindow::clearedSelectionHasNoUserToActOn()
{
    QVERIFY(run_->AddUser(QStringLiteral("a"), QStringLiteral("pw")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    ListView* list = Control<ListView>(window, "管理_超级列表框");
    // Ctrl+click on the selected row takes the selection away.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualRect(list->model()->index(0, 0)).center());
    // A store with a user but no selection must act like an empty store: both buttons refuse, and
    // the user stays in the store.
    QCOMPARE(list->CurrentSelection(), -1);
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "管理删除用户_按钮"), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改_按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts, (QStringList{kNoUser, kNoUser}));
    QVERIFY(Control<OverlayPanel>(window, "管理删除_图片框")->isHidden() &&
            Control<OverlayPanel>(window, "管理口令更改_图片框")->isHidden());
    QCOMPARE(Users().keys(), QStringList{"a"});
}

void TestUserAdminWindow::rightClickPopsUpMenuBesideThePointer()
{
    QVERIFY(run_->AddUser(QStringLiteral("a"), QStringLiteral("pw")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    ListView* list = Control<ListView>(window, "管理_超级列表框");
    QMenu* menu = Control<QMenu>(window, "管理界面_右击");

    const QPoint overRow = list->visualRect(list->model()->index(0, 0)).center();
    // Ten pixels above the bottom of the viewport, below the only row, so the menu is also checked
    // where there is no row under the pointer.
    const QPoint overNothing(60, list->viewport()->height() - 10);
    for (const QPoint at : {overRow, overNothing}) {
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
        QTRY_VERIFY(menu->isVisible());
        // The menu opens 3 pixels right of and below the pointer's global position. For example, a
        // click at viewport (60, h−10) puts the menu at that point mapped to the screen plus (3,
        // 3).
        QCOMPARE(menu->pos(), list->viewport()->mapToGlobal(at) + QPoint(3, 3));
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
    }

    // A panel disables the list: no menu then.
    QTest::mouseClick(Control<QPushButton>(window, "管理删除用户_按钮"), Qt::LeftButton);
    QVERIFY(Control<OverlayPanel>(window, "管理删除_图片框")->isVisible());
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, overNothing);
    // A menu that never appears cannot be waited for, so a short fixed wait gives the event loop
    // time to show it if it were going to.
    QTest::qWait(30);
    QVERIFY(!menu->isVisible());
}

void TestUserAdminWindow::menuItemsOpenThePanels_data()
{
    // Menu item index, the panel it must open, and the box that must take focus there.
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QString>("box");
    QTest::newRow("删除用户") << 0 << "管理删除_图片框"
                              << "管理_编辑框";
    QTest::newRow("口令更改") << 1 << "管理口令更改_图片框"
                              << "管理_编辑框1";
}

void TestUserAdminWindow::menuItemsOpenThePanels()
{
    QFETCH(int, item);
    QFETCH(QString, panel);
    QFETCH(QString, box);
    QVERIFY(run_->AddUser(QStringLiteral("a"), QStringLiteral("pw")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    QMenu* menu = Control<QMenu>(window, "管理界面_右击");
    // (30, 10) is over the first row, the only user.
    QTest::mouseClick(Control<ListView>(window, "管理_超级列表框")->viewport(), Qt::RightButton, {},
                      QPoint(30, 10));
    QTRY_VERIFY(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(menu->actions().at(item)).center());
    QTRY_VERIFY(Control<QWidget>(window, panel)->isVisible());
    // The panel's first box takes focus, and the list under it is disabled while the panel is
    // open.
    QCOMPARE(window->focusWidget(), Control<QWidget>(window, box));
    QVERIFY(!Control<ListView>(window, "管理_超级列表框")->isEnabled());
}

void TestUserAdminWindow::panelOpensOverDisabledControlsAndCancelEmptiesIt_data()
{
    QTest::addColumn<QString>("openButton");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("cancelButton");
    // Only the two panels that open from a main button; the new-password panel is reached after
    // the old-password panel and is cancelled in newPasswordRefusalsAndCancel.
    QTest::newRow("delete panel") << "管理删除用户_按钮"
                                  << "管理删除_图片框"
                                  << "管理_编辑框"
                                  << "管理小退出_按钮";
    QTest::newRow("old-password panel") << "管理口令更改_按钮"
                                        << "管理口令更改_图片框"
                                        << "管理_编辑框1"
                                        << "管理小退出_按钮1";
}

void TestUserAdminWindow::panelOpensOverDisabledControlsAndCancelEmptiesIt()
{
    QFETCH(QString, openButton);
    QFETCH(QString, panel);
    QFETCH(QString, box);
    QFETCH(QString, cancelButton);
    QVERIFY(run_->AddUser(QStringLiteral("a"), QStringLiteral("pw")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    auto* panelWidget = Control<QWidget>(window, panel);
    auto* boxWidget = Control<QLineEdit>(window, box);
    const QList<QWidget*> mainControls = {Control<ListView>(window, "管理_超级列表框"),
                                          Control<QPushButton>(window, "管理删除用户_按钮"),
                                          Control<QPushButton>(window, "管理口令更改_按钮"),
                                          Control<QPushButton>(window, "管理退出_按钮")};

    // The disabled flags change in order: list, delete, change, exit.
    EnabledChanges changes(mainControls);
    QTest::mouseClick(Control<QPushButton>(window, openButton), Qt::LeftButton);
    QVERIFY(panelWidget->isVisible());
    QCOMPARE(window->focusWidget(), boxWidget);
    QCOMPARE(changes.order, mainControls);
    for (QWidget* control : mainControls)
        QVERIFY(!control->isEnabled());

    QTest::keyClicks(boxWidget, QStringLiteral("typed"));
    // Cleared so that only the order of re-enabling on cancel is compared.
    changes.order.clear();
    QTest::mouseClick(Control<QPushButton>(window, cancelButton), Qt::LeftButton);
    QVERIFY(panelWidget->isHidden());
    QCOMPARE(changes.order, mainControls);
    for (QWidget* control : mainControls)
        QVERIFY(control->isEnabled());
    // Cancelling empties the box, so typed text does not remain for the next time the panel opens.
    QVERIFY(boxWidget->text().isEmpty());
}

void TestUserAdminWindow::passwordRefusals_data()
{
    QTest::addColumn<QString>("openButton");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("confirmButton");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("boxAfter");

    // Each entry holds the row tag's prefix, the button that opens the panel, the panel's box and
    // the panel's confirm button.
    const char* panels[][4] = {
        {"delete", "管理删除用户_按钮", "管理_编辑框", "管理删除用户最终_按钮"},
        {"change", "管理口令更改_按钮", "管理_编辑框1", "管理口令更改次终_按钮"}};
    // Four refusals per panel. User a has "secret" and is selected, being first. "SECRET" is
    // refused, so the check is case-sensitive, and "bpw" is refused even though it is b's
    // password, so it is checked against the selected user only.
    for (const auto& panel : panels) {
        QTest::addRow("%s: empty box", panel[0])
            << panel[1] << panel[2] << panel[3] << "" << kEnterPassword << "";
        QTest::addRow("%s: wrong password", panel[0])
            << panel[1] << panel[2] << panel[3] << "wrong" << kWrongPassword << "";
        QTest::addRow("%s: other letter case", panel[0])
            << panel[1] << panel[2] << panel[3] << "SECRET" << kWrongPassword << "";
        QTest::addRow("%s: another user's password", panel[0])
            << panel[1] << panel[2] << panel[3] << "bpw" << kWrongPassword << "";
    }
}

void TestUserAdminWindow::passwordRefusals()
{
    QFETCH(QString, openButton);
    QFETCH(QString, box);
    QFETCH(QString, confirmButton);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, boxAfter);
    QVERIFY(run_->AddUser(QStringLiteral("a"), QStringLiteral("secret")));
    QVERIFY(run_->AddUser(QStringLiteral("b"), QStringLiteral("bpw")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    auto* boxWidget = Control<QLineEdit>(window, box);
    QTest::mouseClick(Control<QPushButton>(window, openButton), Qt::LeftButton);
    QTest::keyClicks(boxWidget, typed);

    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, confirmButton), Qt::LeftButton);
    // Exactly one message per refusal: no confirmation follows it.
    QCOMPARE(boxes.texts, QStringList{message});
    // After every refusal the box is emptied, and focus returns to it while the panel stays open.
    QCOMPARE(boxWidget->text(), boxAfter);
    QVERIFY(boxWidget->isVisible());
    QCOMPARE(window->focusWidget(), boxWidget);
    QVERIFY(!Control<ListView>(window, "管理_超级列表框")->isEnabled());
    QCOMPARE(Users().keys(), (QStringList{"a", "b"}));
    // Both stored password columns keep the same value, "secret".
    QCOMPARE(Passwords(QStringLiteral("a")), (QStringList{"secret", "secret"}));
}

void TestUserAdminWindow::cancelAtConfirmationChangesNothing_data()
{
    QTest::addColumn<QString>("openButton");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("confirmButton");
    QTest::addColumn<QString>("confirmation");
    QTest::newRow("delete") << "管理删除用户_按钮"
                            << "管理删除_图片框"
                            << "管理_编辑框"
                            << "管理删除用户最终_按钮" << kConfirmDelete;
    QTest::newRow("change") << "管理口令更改_按钮"
                            << "管理口令更改_图片框"
                            << "管理_编辑框1"
                            << "管理口令更改次终_按钮" << kConfirmChange;
}

void TestUserAdminWindow::cancelAtConfirmationChangesNothing()
{
    QFETCH(QString, openButton);
    QFETCH(QString, panel);
    QFETCH(QString, box);
    QFETCH(QString, confirmButton);
    QFETCH(QString, confirmation);
    QVERIFY(run_->AddUser(QStringLiteral("a"), QStringLiteral("secret")));
    QVERIFY(run_->AddRecord(QStringLiteral("a"), 1, QStringLiteral("u"), QStringLiteral("p")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    QTest::mouseClick(Control<QPushButton>(window, openButton), Qt::LeftButton);
    QTest::keyClicks(Control<QLineEdit>(window, box), QStringLiteral("secret"));

    MessageBoxes boxes;
    // The first message box is answered as cancelled, which here is the confirmation that follows
    // the right password.
    boxes.cancels = {true};
    QTest::mouseClick(Control<QPushButton>(window, confirmButton), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{confirmation});
    // Cancelling at the confirmation hides the panel and empties its box instead of going on; for
    // a change, the new-password panel does not open.
    QVERIFY(Control<QWidget>(window, panel)->isHidden());
    QVERIFY(Control<OverlayPanel>(window, "管理口令更改_图片框1")->isHidden());
    QVERIFY(Control<QLineEdit>(window, box)->text().isEmpty());
    QVERIFY(Control<ListView>(window, "管理_超级列表框")->isEnabled() &&
            Control<QPushButton>(window, "管理退出_按钮")->isEnabled());
    // a keeps its one record, so the cancelled delete removed neither the user nor the record
    // table.
    QCOMPARE(Users(), (QMap<QString, qint64>{{"a", 1}}));
    QCOMPARE(Passwords(QStringLiteral("a")), (QStringList{"secret", "secret"}));
}

void TestUserAdminWindow::deletesUserWithRecordTable()
{
    for (const char* name : {"a", "b", "c"})
        QVERIFY(run_->AddUser(QString::fromUtf8(name),
                              QStringLiteral("pw-") + QString::fromUtf8(name)));
    QVERIFY(run_->AddRecord(QStringLiteral("b"), 1, QStringLiteral("u"), QStringLiteral("p")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    // Row 1 is b, since the list is ascending; its password is "pw-b".
    SelectRow(window, 1);
    QTest::mouseClick(Control<QPushButton>(window, "管理删除用户_按钮"), Qt::LeftButton);
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框"), QStringLiteral("pw-b"));

    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "管理删除用户最终_按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{kConfirmDelete});
    // b is gone with its record count, and a and c are untouched.
    QCOMPARE(Users(), (QMap<QString, qint64>{{"a", 0}, {"c", 0}}));
    QCOMPARE(Rows(window), (QStringList{"a", "c"}));
    // After the delete, selection goes back to the first row, not to the row below the deleted
    // one.
    QCOMPARE(Control<ListView>(window, "管理_超级列表框")->CurrentSelection(), 0);
    QVERIFY(Control<OverlayPanel>(window, "管理删除_图片框")->isHidden());
    QVERIFY(Control<ListView>(window, "管理_超级列表框")->isEnabled() &&
            Control<QPushButton>(window, "管理删除用户_按钮")->isEnabled() &&
            Control<QPushButton>(window, "管理口令更改_按钮")->isEnabled() &&
            Control<QPushButton>(window, "管理退出_按钮")->isEnabled());
    QVERIFY(Control<QLineEdit>(window, "管理_编辑框")->text().isEmpty());
    QVERIFY(Control<StoreConnection>(window, "管理_外部数据库")->IsOpen());
    // The delete and the refill leave no query result open on the window's connection.
    QCOMPARE(Control<StoreConnection>(window, "管理_外部数据库")->OpenResults(), 0);

    // The table of b is really gone: a new user b starts with an empty one.
    StoreConnection check;
    QVERIFY(check.Open(run_->StoreFile(), kvtest::StorePassword()));
    QVERIFY(check.AtEnd(check.Query(statements::RecordList(QStringLiteral("b")))));
    // A query on an empty table also comes back at its end; the delete-all failing is what shows
    // that no record table for b is left.
    QVERIFY(!check.Execute(statements::RecordDeleteAll(QStringLiteral("b"))));

    // Opened again, the panel's box is empty.
    QTest::mouseClick(Control<QPushButton>(window, "管理删除用户_按钮"), Qt::LeftButton);
    QVERIFY(Control<OverlayPanel>(window, "管理删除_图片框")->isVisible());
    QVERIFY(Control<QLineEdit>(window, "管理_编辑框")->text().isEmpty());
}

void TestUserAdminWindow::deletingTheOnlyUserLeavesEmptyList()
{
    QVERIFY(run_->AddUser(QStringLiteral("only"), QStringLiteral("pw")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    QTest::mouseClick(Control<QPushButton>(window, "管理删除用户_按钮"), Qt::LeftButton);
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框"), QStringLiteral("pw"));
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "管理删除用户最终_按钮"), Qt::LeftButton);
    QCOMPARE(Control<ListView>(window, "管理_超级列表框")->RowCount(), 0);
    QCOMPARE(Control<ListView>(window, "管理_超级列表框")->CurrentSelection(), -1);
    QVERIFY(Users().isEmpty());
    QTest::mouseClick(Control<QPushButton>(window, "管理删除用户_按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts, (QStringList{kConfirmDelete, kNoUser}));
    QVERIFY(Control<OverlayPanel>(window, "管理删除_图片框")->isHidden());
}

void TestUserAdminWindow::refusedDeleteKeepsRowAndRecords()
{
    QVERIFY(run_->AddUser(QStringLiteral("a"), QStringLiteral("pw")));
    QVERIFY(run_->AddUser(QStringLiteral("b"), QStringLiteral("pw")));
    // b has a record, so a partial delete would leave either a user without a table or a table
    // without a user.
    QVERIFY(run_->AddRecord(QStringLiteral("b"), 1, QStringLiteral("u"), QStringLiteral("p")));
    // The store refuses to remove the row of b; its record table must stay with it.
    QVERIFY(run_->Run({QStringLiteral("create trigger keep before delete on management "
                                      "when old.username = 'b' "
                                      "begin select raise(abort, 'kept'); end")}));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    SelectRow(window, 1);
    QTest::mouseClick(Control<QPushButton>(window, "管理删除用户_按钮"), Qt::LeftButton);
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框"), QStringLiteral("pw"));
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "管理删除用户最终_按钮"), Qt::LeftButton);

    // The confirmation is followed by one failure text, with the engine's message "kept" on its
    // second line.
    QCOMPARE(boxes.texts,
             (QStringList{kConfirmDelete,
                          QStringLiteral("删除用户失败，用户和记录都没有改变，请稍后重试\n"
                                         "kept")}));
    // The refused delete leaves b with its record, so the user row and its table are removed
    // together or not at all.
    QCOMPARE(Users(), (QMap<QString, qint64>{{"a", 0}, {"b", 1}}));
    QCOMPARE(Rows(window), (QStringList{"a", "b"}));
    // The panel stays open with the password still typed, so the same click can be tried again.
    QVERIFY(Control<OverlayPanel>(window, "管理删除_图片框")->isVisible());
    QCOMPARE(Control<QLineEdit>(window, "管理_编辑框")->text(), QStringLiteral("pw"));
    QVERIFY(Control<StoreConnection>(window, "管理_外部数据库")->IsOpen());
}

void TestUserAdminWindow::changesPasswordInTwoSteps()
{
    QVERIFY(run_->AddUser(QStringLiteral("a"), QStringLiteral("pa")));
    QVERIFY(run_->AddUser(QStringLiteral("b"), QStringLiteral("old")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    // Row 1 is b; a's password "pa" must stay as it is.
    SelectRow(window, 1);
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改_按钮"), Qt::LeftButton);
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框1"), QStringLiteral("old"));
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改次终_按钮"), Qt::LeftButton);
    // The confirmation is the only message between the two panels.
    QCOMPARE(boxes.texts, QStringList{kConfirmChange});

    // Straight to the new-password panel; the main controls stay disabled.
    QVERIFY(Control<OverlayPanel>(window, "管理口令更改_图片框")->isHidden());
    QVERIFY(Control<OverlayPanel>(window, "管理口令更改_图片框1")->isVisible());
    QVERIFY(Control<QLineEdit>(window, "管理_编辑框1")->text().isEmpty());
    QCOMPARE(window->focusWidget(), Control<QLineEdit>(window, "管理_编辑框2"));
    QVERIFY(!Control<ListView>(window, "管理_超级列表框")->isEnabled() &&
            !Control<QPushButton>(window, "管理退出_按钮")->isEnabled());

    // A quote inside the new password must be stored exactly as typed, as the comparison of both
    // columns below shows.
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框2"), QStringLiteral("n'ew"));
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框3"), QStringLiteral("n'ew"));
    bool panelShownWithMessage = false;
    // Runs when the success message shows: the new-password panel must still be visible then, so
    // it hides only after the message.
    boxes.onShown = [&](QMessageBox*) {
        panelShownWithMessage = Control<OverlayPanel>(window, "管理口令更改_图片框1")->isVisible();
    };
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改最终_按钮1"), Qt::LeftButton);
    QCOMPARE(boxes.texts.last(), QStringLiteral("更改成功"));
    QVERIFY(panelShownWithMessage);
    // Dropped because it captures locals of this test and must not run for later boxes.
    boxes.onShown = nullptr;
    QVERIFY(Control<OverlayPanel>(window, "管理口令更改_图片框1")->isHidden());
    QVERIFY(Control<QLineEdit>(window, "管理_编辑框2")->text().isEmpty() &&
            Control<QLineEdit>(window, "管理_编辑框3")->text().isEmpty());
    QVERIFY(Control<ListView>(window, "管理_超级列表框")->isEnabled() &&
            Control<QPushButton>(window, "管理退出_按钮")->isEnabled());
    // The changed user stays selected, row 1.
    QCOMPARE(Control<ListView>(window, "管理_超级列表框")->CurrentSelection(), 1);
    QCOMPARE(Passwords(QStringLiteral("b")), (QStringList{"n'ew", "n'ew"}));
    QCOMPARE(Passwords(QStringLiteral("a")), (QStringList{"pa", "pa"}));
    QCOMPARE(Control<StoreConnection>(window, "管理_外部数据库")->OpenResults(), 0);

    // The old password no longer passes; the new one does.
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改_按钮"), Qt::LeftButton);
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框1"), QStringLiteral("old"));
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改次终_按钮"), Qt::LeftButton);
    // The box was emptied by the refusal, so the keys typed next make exactly "n'ew".
    QCOMPARE(boxes.texts.last(), kWrongPassword);
    // The confirmation for the new password is cancelled, so the test ends without opening the
    // new-password panel again.
    boxes.cancels = {true};
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框1"), QStringLiteral("n'ew"));
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改次终_按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts.last(), kConfirmChange);
}

void TestUserAdminWindow::newPasswordRefusalsAndCancel()
{
    QVERIFY(run_->AddUser(QStringLiteral("a"), QStringLiteral("old")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改_按钮"), Qt::LeftButton);
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框1"), QStringLiteral("old"));
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改次终_按钮"), Qt::LeftButton);
    QVERIFY(Control<OverlayPanel>(window, "管理口令更改_图片框1")->isVisible());

    // Two different new passwords: both boxes emptied.
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框2"), QStringLiteral("x"));
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框3"), QStringLiteral("y"));
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改最终_按钮1"), Qt::LeftButton);
    // Different new passwords ("x", "y") empty both boxes and return focus to the first box.
    QCOMPARE(boxes.texts.last(), QStringLiteral("您二次口令不一致，请重新输入"));
    QVERIFY(Control<QLineEdit>(window, "管理_编辑框2")->text().isEmpty() &&
            Control<QLineEdit>(window, "管理_编辑框3")->text().isEmpty());
    QCOMPARE(window->focusWidget(), Control<QLineEdit>(window, "管理_编辑框2"));

    // Both empty: the panel stays open.
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改最终_按钮1"), Qt::LeftButton);
    QCOMPARE(boxes.texts.last(), kEnterPassword);
    QVERIFY(Control<OverlayPanel>(window, "管理口令更改_图片框1")->isVisible());
    QCOMPARE(window->focusWidget(), Control<QLineEdit>(window, "管理_编辑框2"));
    // Three messages so far: the confirmation, the mismatch and the request to enter a password.
    QCOMPARE(boxes.texts.size(), 3);
    QCOMPARE(Passwords(QStringLiteral("a")), (QStringList{"old", "old"}));

    // Cancel: hidden, controls back, boxes emptied, nothing stored.
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框2"), QStringLiteral("x"));
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框3"), QStringLiteral("x"));
    // Cancel shows no message, which is why the count stays at three.
    QTest::mouseClick(Control<QPushButton>(window, "管理小退出_按钮2"), Qt::LeftButton);
    QVERIFY(Control<OverlayPanel>(window, "管理口令更改_图片框1")->isHidden());
    QVERIFY(Control<ListView>(window, "管理_超级列表框")->isEnabled() &&
            Control<QPushButton>(window, "管理口令更改_按钮")->isEnabled());
    QVERIFY(Control<QLineEdit>(window, "管理_编辑框2")->text().isEmpty() &&
            Control<QLineEdit>(window, "管理_编辑框3")->text().isEmpty());
    QCOMPARE(Passwords(QStringLiteral("a")), (QStringList{"old", "old"}));
    QCOMPARE(boxes.texts.size(), 3);
}

void TestUserAdminWindow::changeOfVanishedUserIsReportedAsFailure()
{
    QVERIFY(run_->AddUser(QStringLiteral("a"), QStringLiteral("old")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改_按钮"), Qt::LeftButton);
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框1"), QStringLiteral("old"));
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改次终_按钮"), Qt::LeftButton);
    QVERIFY(Control<OverlayPanel>(window, "管理口令更改_图片框1")->isVisible());

    // The row goes away behind the window's back: the update meets no row.
    QVERIFY(run_->Run({statements::UserDelete(QStringLiteral("a"))}));
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框2"), QStringLiteral("new"));
    QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框3"), QStringLiteral("new"));
    QTest::mouseClick(Control<QPushButton>(window, "管理口令更改最终_按钮1"), Qt::LeftButton);
    // First line: the fixed failure text. Later lines: the reason, which must not be empty.
    QCOMPARE(boxes.texts.last().section(u'\n', 0, 0),
             QStringLiteral("口令更改失败，口令没有改变，请稍后重试"));
    QVERIFY(!boxes.texts.last().section(u'\n', 1).isEmpty()); // with its reason
    QVERIFY(!boxes.texts.contains(QStringLiteral("更改成功")));
    // The panel stays open with both new passwords kept, and no success is shown.
    QVERIFY(Control<OverlayPanel>(window, "管理口令更改_图片框1")->isVisible());
    QCOMPARE(Control<QLineEdit>(window, "管理_编辑框2")->text(), QStringLiteral("new"));
    QCOMPARE(Control<QLineEdit>(window, "管理_编辑框3")->text(), QStringLiteral("new"));
    // The row is still absent, so the failed update did not create it again.
    QVERIFY(!Passwords(QStringLiteral("a")));
}

void TestUserAdminWindow::rightPasswordAcceptedAfterManyWrongOnes_data()
{
    QTest::addColumn<QString>("openButton");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("confirmButton");
    QTest::addColumn<QString>("confirmation");
    QTest::newRow("delete") << "管理删除用户_按钮"
                            << "管理_编辑框"
                            << "管理删除用户最终_按钮" << kConfirmDelete;
    QTest::newRow("change") << "管理口令更改_按钮"
                            << "管理_编辑框1"
                            << "管理口令更改次终_按钮" << kConfirmChange;
}

void TestUserAdminWindow::rightPasswordAcceptedAfterManyWrongOnes()
{
    QFETCH(QString, openButton);
    QFETCH(QString, box);
    QFETCH(QString, confirmButton);
    QFETCH(QString, confirmation);
    QVERIFY(run_->AddUser(QStringLiteral("a"), QStringLiteral("secret")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    auto* boxWidget = Control<QLineEdit>(window, box);
    auto* confirm = Control<QPushButton>(window, confirmButton);
    QTest::mouseClick(Control<QPushButton>(window, openButton), Qt::LeftButton);

    MessageBoxes boxes;
    // Five more wrong tries than the connection has result slots, so the right password is checked
    // only after more lookups than there are slots; it must still reach the confirmation, and no
    // result may stay open.
    const int wrong = StoreConnection::kResultSlots + 5;
    for (int press = 0; press < wrong; ++press) {
        // setText puts "wrong" in the box before each press, whatever the previous refusal left in
        // it.
        boxWidget->setText(QStringLiteral("wrong"));
        QTest::mouseClick(confirm, Qt::LeftButton);
    }
    boxes.cancels = {true};
    boxWidget->setText(QStringLiteral("secret"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    // One refusal per wrong try, then the confirmation, which the cancel answers.
    QCOMPARE(boxes.texts.size(), wrong + 1);
    QCOMPARE(boxes.texts.count(kWrongPassword), wrong);
    QCOMPARE(boxes.texts.last(), confirmation);
    QCOMPARE(Control<StoreConnection>(window, "管理_外部数据库")->OpenResults(), 0);
}

void TestUserAdminWindow::everyWayOutHandsBackTheConnection_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("withPanel");
    // Each way out is tried alone; the close box and Esc are also tried with the delete panel open
    // and part of a password typed.
    QTest::newRow("exit button") << "button" << false;
    QTest::newRow("menu item 退出") << "menu" << false;
    QTest::newRow("close box") << "close" << false;
    QTest::newRow("Esc") << "esc" << false;
    QTest::newRow("close box over a panel") << "close" << true;
    QTest::newRow("Esc over a panel") << "esc" << true;
}

void TestUserAdminWindow::everyWayOutHandsBackTheConnection()
{
    QFETCH(QString, way);
    QFETCH(bool, withPanel);
    QVERIFY(run_->AddUser(QStringLiteral("a"), QStringLiteral("pw")));
    UserAdminWindow* window = Open();
    QVERIFY(window);
    // Shows when the window has been destroyed, whichever way closed it.
    QPointer<UserAdminWindow> alive(window);
    QVERIFY(Control<StoreConnection>(window, "管理_外部数据库")->IsOpen());
    if (withPanel) {
        QTest::mouseClick(Control<QPushButton>(window, "管理删除用户_按钮"), Qt::LeftButton);
        QTest::keyClicks(Control<QLineEdit>(window, "管理_编辑框"), QStringLiteral("p"));
    }

    bool loginOpenBeforeDestroyed = false;
    // Checked at destruction: the login window's connection must already be open again before the
    // admin window is gone.
    connect(window, &QObject::destroyed, this, [&] {
        loginOpenBeforeDestroyed = Control<StoreConnection>(login_, "登陆_外部数据库")->IsOpen();
    });
    if (way == "button") {
        QTest::mouseClick(Control<QPushButton>(window, "管理退出_按钮"), Qt::LeftButton);
    } else if (way == "menu") {
        QMenu* menu = Control<QMenu>(window, "管理界面_右击");
        QTest::mouseClick(Control<ListView>(window, "管理_超级列表框")->viewport(), Qt::RightButton,
                          {}, QPoint(30, 10));
        QTRY_VERIFY(menu->isVisible());
        // Item 2 is 退出.
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(menu->actions().at(2)).center());
    } else if (way == "close") {
        window->close();
    } else {
        // Esc goes to the focused widget when there is one, such as the panel's box, otherwise to
        // the window itself.
        QWidget* focused = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(focused, Qt::Key_Escape);
    }
    QTRY_VERIFY(!alive);
    QVERIFY(loginOpenBeforeDestroyed);
    QVERIFY(Control<StoreConnection>(login_, "登陆_外部数据库")->IsOpen());
    // Leaving with part of a password typed in the delete panel deletes nothing.
    QCOMPARE(Users().keys(), QStringList{"a"});
}

void TestUserAdminWindow::modalOverLoginWindow()
{
    // The helper returns an empty text on success and otherwise describes what failed; the window
    // opens from the link and closes with its exit button.
    const QString failure = kvtest::ModalOverLoginWindow<UserAdminWindow>(
        this, login_, "删除用户_超级链接框1", "管理退出_按钮");
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// Creates a user from the login window, logs in, changes the password and deletes the
// user, each window opened the way a person opens it.
void TestUserAdminWindow::wholeLifeOfALoginUser()
{
    // A second user with a record, to show that the new user's list and its later deletion leave
    // the neighbour's data alone.
    QVERIFY(run_->AddUser(QStringLiteral("neighbour"), QStringLiteral("np")));
    QVERIFY(run_->AddRecord(QStringLiteral("neighbour"), 1, QStringLiteral("theirs"),
                            QStringLiteral("p")));
    // The login window's connection is opened on the run's store before anything is done through
    // the login window.
    QVERIFY(Control<StoreConnection>(login_, "登陆_外部数据库")
                ->Open(run_->StoreFile(), kvtest::StorePassword()));
    login_->show();
    QVERIFY(kvtest::Activate(login_));
    MessageBoxes boxes;
    QStringList problems;

    // Tells whether a modal window is there for its steps, and notes it when not.
    const auto opened = [&](QWidget* window) {
        if (!window)
            problems << QStringLiteral("modal window did not open");
        return window != nullptr;
    };
    const auto attemptLogin = [&](const QString& name, const QString& password) {
        Control<QLineEdit>(login_, "用户名_编辑框")->setText(name);
        Control<QLineEdit>(login_, "口令_编辑框")->setText(password);
        QTest::mouseClick(Control<QPushButton>(login_, "登陆_按钮"), Qt::LeftButton);
    };
    // Its QVERIFYs return only from this lambda, so after a failure the test runs on and fails at
    // its next check.
    const auto backFromMainWindow = [&] {
        auto* main = AliveWindow<MainWindow>();
        QVERIFY(main);
        QTest::mouseClick(Control<QPushButton>(main, "主界面_返回按钮"), Qt::LeftButton);
        QTRY_VERIFY(!AliveWindow<MainWindow>());
        QVERIFY(login_->isVisible());
    };

    // Create "Zoe" / "first" from the login window's "新建".
    kvtest::WhenOpen<NewUserWindow>(this, [&](NewUserWindow* window) {
        if (!opened(window))
            return;
        Control<QLineEdit>(window, "新建用户名_编辑框")->setText(QStringLiteral("Zoe"));
        Control<QLineEdit>(window, "新建密码_编辑框")->setText(QStringLiteral("first"));
        Control<QLineEdit>(window, "新建密码_编辑框1")->setText(QStringLiteral("first"));
        QTest::mouseClick(Control<QPushButton>(window, "新建_按钮"), Qt::LeftButton);
    });
    // 按钮1 is the login window's 新建 button.
    QTest::mouseClick(Control<QPushButton>(login_, "按钮1"), Qt::LeftButton);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u';')));
    QCOMPARE(boxes.texts.last(), QStringLiteral("成功创建用户"));
    // The login window's connection is open again after the new-user window closes.
    QVERIFY(Control<StoreConnection>(login_, "登陆_外部数据库")->IsOpen());

    attemptLogin(QStringLiteral("Zoe"), QStringLiteral("first"));
    QVERIFY(AliveWindow<MainWindow>());
    // The new user's list is empty: the neighbour's record is not there.
    auto* records = Control<ListView>(AliveWindow<MainWindow>(), "主界面_超级列表框");
    QVERIFY(records);
    QCOMPARE(records->RowCount(), 0);
    backFromMainWindow();

    // Change the password of Zoe through "管理用户".
    kvtest::WhenOpen<UserAdminWindow>(this, [&](UserAdminWindow* window) {
        if (!opened(window))
            return;
        // Looked up by name instead of a fixed row, because which row Zoe takes next to neighbour
        // depends on the list's sort.
        const int row = Rows(window).indexOf(QStringLiteral("Zoe"));
        SelectRow(window, row);
        QTest::mouseClick(Control<QPushButton>(window, "管理口令更改_按钮"), Qt::LeftButton);
        Control<QLineEdit>(window, "管理_编辑框1")->setText(QStringLiteral("first"));
        QTest::mouseClick(Control<QPushButton>(window, "管理口令更改次终_按钮"), Qt::LeftButton);
        Control<QLineEdit>(window, "管理_编辑框2")->setText(QStringLiteral("second"));
        Control<QLineEdit>(window, "管理_编辑框3")->setText(QStringLiteral("second"));
        QTest::mouseClick(Control<QPushButton>(window, "管理口令更改最终_按钮1"), Qt::LeftButton);
        QTest::mouseClick(Control<QPushButton>(window, "管理退出_按钮"), Qt::LeftButton);
    });
    QTest::mouseClick(Control<LinkLabel>(login_, "删除用户_超级链接框1"), Qt::LeftButton);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u';')));
    QCOMPARE(boxes.texts.last(), QStringLiteral("更改成功"));
    // The login window is enabled again once the modal window has closed.
    QVERIFY(login_->isEnabled());

    // The old password is now refused with the login window's own message, and no main window
    // opens.
    attemptLogin(QStringLiteral("Zoe"), QStringLiteral("first"));
    QCOMPARE(boxes.texts.last(), QStringLiteral("您输入的口令错误！"));
    QVERIFY(!AliveWindow<MainWindow>());
    attemptLogin(QStringLiteral("Zoe"), QStringLiteral("second"));
    QVERIFY(AliveWindow<MainWindow>());
    backFromMainWindow();

    // Delete Zoe; the neighbour keeps its records.
    kvtest::WhenOpen<UserAdminWindow>(this, [&](UserAdminWindow* window) {
        if (!opened(window))
            return;
        SelectRow(window, Rows(window).indexOf(QStringLiteral("Zoe")));
        QTest::mouseClick(Control<QPushButton>(window, "管理删除用户_按钮"), Qt::LeftButton);
        Control<QLineEdit>(window, "管理_编辑框")->setText(QStringLiteral("second"));
        QTest::mouseClick(Control<QPushButton>(window, "管理删除用户最终_按钮"), Qt::LeftButton);
        // Closed with the close box here, not the exit button, so the login window must take back
        // its connection this way too.
        window->close();
    });
    QTest::mouseClick(Control<LinkLabel>(login_, "删除用户_超级链接框1"), Qt::LeftButton);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u';')));
    // The confirmation is the last message: a successful delete adds none after it.
    QCOMPARE(boxes.texts.last(), kConfirmDelete);
    QCOMPARE(Users(), (QMap<QString, qint64>{{"neighbour", 1}}));
    attemptLogin(QStringLiteral("Zoe"), QStringLiteral("second"));
    // Logging in as the deleted user gives the message for a user that was never created.
    QCOMPARE(boxes.texts.last(), QStringLiteral("此用户没有创建"));
}

// The .moc include is needed because the Q_OBJECT test class is declared in this .cpp file.
QTEST_MAIN(TestUserAdminWindow)
#include "tst_useradminwindow.moc"
