// MainWindow driven through its real widgets after a real login against a real store in a
// temporary run directory: the record list, adding with the next ID, deleting one or all,
// the right-click menu, failures reported as failures, the way back, and the two ways the
// window ends the program.

#include "WindowTestSupport.h"
#include "support/ChildProcess.h"

#include "app/ListView.h"
#include "app/OverlayPanel.h"
#include "app/Toolkit.h"
#include "windows/LastUserFile.h"
#include "windows/LoginFlow.h"
#include "windows/LoginWindow.h"
#include "windows/MainWindow.h"
#include "windows/Startup.h"

#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>

using namespace kv;
using kvtest::Control;
using kvtest::MessageBoxes;

namespace {

// The records of the list's rows, top to bottom.
QList<Record> Rows(MainWindow* window)
{
    return kvtest::ListedRecords(window);
}

// Walks the list's rows and selects the first one whose column 0 text equals id. It returns true
// only if the list then reports that row as current, and false when no row carries the ID, so
// callers can wrap it in QVERIFY.
bool SelectId(MainWindow* window, const QString& id)
{
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    for (int row = 0; row < list->RowCount(); ++row)
        if (list->CellText(row, 0) == id) {
            list->SetCurrentSelection(row);
            return list->CurrentSelection() == row;
        }
    return false;
}

// Opens the add panel with its button, types the three texts and presses "添加".
void Add(MainWindow* window, const QString& user, const QString& password,
         const QString& remark = QString())
{
    // Each step goes through the real controls. If the panel does not open, the typing lands in
    // hidden boxes and the later checks on the store catch it.
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), user);
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加口令编辑框"), password);
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加备注编辑框"), remark);
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
}

using kvtest::Sorted;

// Matches, field for field, the three rows init() inserts for alice, in ID order. Tests that end
// with nothing changed compare the store and the list against this.
const QList<Record> kAliceRecords = {Record("1", "mail", "m-pass", "工作"),
                                     Record("2", "bank", "b-pass", ""),
                                     Record("3", "game", "g-pass", "周末")};

} // namespace

// Each slot logs in through the real login window against a fresh run directory made by init().
// Scenarios that must end the process re-run the test binary as a child and judge it by its exit
// code and output.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void listShowsTheUsersRecords();
    void addGivesTheNextIds();
    void addRefusedWithoutNameOrPassword_data();
    void addRefusedWithoutNameOrPassword();
    void idAfterDeleting_data();
    void idAfterDeleting();
    void deleteWithoutSelection();
    void cancelledConfirmationChangesNothing_data();
    void cancelledConfirmationChangesNothing();
    void deleteAllReportsSuccess();
    void panelDisablesListAndSideButtons();
    void quotesAndBracketsStoredAndShownExactly();
    void manyRefusedAddsNeverReuseAnId();
    void failedChangesAreReported_data();
    void failedChangesAreReported();
    void idColumnStaysCollapsed();
    void rightClickMenu();
    void returnAndLogInAsAnotherUser();
    void closingEndsTheProgram_data();
    void closingEndsTheProgram();
    void valueThatIsNotTextStopsBeforeShowing();
    void longTextsKeptWhole();
    void nulCharacterRefusedWithItsReason();
    void panelClosedWithTheMouseLeavesTheFocusOnTheList_data();
    void panelClosedWithTheMouseLeavesTheFocusOnTheList();

private:
    // Returns the main window that the login opened for name and password. Callers QVERIFY the
    // pointer before using it.
    MainWindow* LogIn(const QString& name, const QString& password);

    // Owned per test function: made in init() and released in cleanup(), so no test sees another's
    // records.
    std::unique_ptr<kvtest::RunDirectory> run_;
};

void TestMainWindow::init()
{
    // Qt calls init() before every test function and every data row. Each row therefore starts
    // with two users (alice/a1, bob/b1), three records for alice and none for bob.
    run_ = std::make_unique<kvtest::RunDirectory>();
    QVERIFY(run_->IsValid());
    QVERIFY(run_->AddUser(QStringLiteral("alice"), QStringLiteral("a1")));
    QVERIFY(run_->AddUser(QStringLiteral("bob"), QStringLiteral("b1")));
    QVERIFY(run_->Run({statements::RecordInsert("alice", {"1", "mail", "m-pass", "工作"}),
                       statements::RecordInsert("alice", {"2", "bank", "b-pass", ""}),
                       statements::RecordInsert("alice", {"3", "game", "g-pass", "周末"})}));
}

void TestMainWindow::cleanup()
{
    // Both windows are deleted before the run directory goes. Each holds a store connection inside
    // it, as the IsOpen checks in layout and returnAndLogInAsAnotherUser show.
    delete AliveWindow<MainWindow>();
    delete AliveWindow<LoginWindow>();
    // QTRY_VERIFY polls while events are processed, so a login window that is only scheduled for
    // deletion is really gone before run_ is reset.
    QTRY_VERIFY(!AliveWindow<LoginWindow>());
    run_.reset();
}

// Logs in through the login window as a person would.
MainWindow* TestMainWindow::LogIn(const QString& name, const QString& password)
{
    return kvtest::LogInThroughWindow(name, password);
}

void TestMainWindow::layout_data()
{
    // One row per control: its object name, the name of its parent ("window" for the main window
    // itself), its exact geometry, and its text for labels and buttons.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    const QString window = QStringLiteral("window");
    const QString panel = QStringLiteral("主界面_添加图片框");
    // The list sits at 8,8 and is 304 wide. The four side buttons sit in one column at x 317, each
    // 35 high, spaced 45 apart (25, 70, 115), except the last, which is at 161.
    QTest::newRow("list") << "主界面_超级列表框" << window << QRect(8, 8, 304, 200) << "";
    QTest::newRow("add") << "主界面_添加按钮" << window << QRect(317, 25, 50, 35) << "添加";
    QTest::newRow("delete") << "主界面_删除按钮" << window << QRect(317, 70, 50, 35) << "删除";
    QTest::newRow("delete all") << "主界面_全部删除按钮" << window << QRect(317, 115, 50, 35)
                                << "全部\n删除";
    QTest::newRow("return") << "主界面_返回按钮" << window << QRect(317, 161, 50, 35) << "返回";
    QTest::newRow("panel") << panel << window << QRect(35, 19, 304, 184) << "";
    QTest::newRow("heading") << "透明标签4" << panel << QRect(48, 15, 208, 24) << "请输入";
    QTest::newRow("user label") << "主界面_添加用户透明标签" << panel << QRect(8, 57, 45, 25)
                                << "用户名";
    QTest::newRow("password label")
        << "主界面_添加密码透明标签" << panel << QRect(8, 96, 45, 25) << "口令";
    QTest::newRow("remark label") << "主界面_添加备注透明标签" << panel << QRect(8, 136, 45, 25)
                                  << "备注";
    QTest::newRow("user box") << "主界面_添加用户编辑框" << panel << QRect(58, 57, 152, 24) << "";
    QTest::newRow("password box") << "主界面_添加口令编辑框" << panel << QRect(58, 96, 152, 24)
                                  << "";
    QTest::newRow("remark box") << "主界面_添加备注编辑框" << panel << QRect(58, 136, 152, 24)
                                << "";
    QTest::newRow("add record") << "主界面_添加用户按钮" << panel << QRect(229, 61, 50, 40)
                                << "添加";
    QTest::newRow("close panel") << "主界面_添加用户退出" << panel << QRect(229, 116, 50, 40)
                                 << "退出";
    // Two zero-sized labels, which layout() checks are hidden. The first carries the logged-in
    // user's name; the second is the one the add tests read as the next ID, empty right after
    // login.
    QTest::newRow("table name") << "标签1" << window << QRect(8, 8, 0, 0) << "alice";
    QTest::newRow("new ID") << "标签2" << window << QRect(120, 0, 0, 0) << "";
}

void TestMainWindow::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Keyvora --by Morrowen"));
    // The expected client size is worked out from an outer size of 380 by 250 by
    // ClientSizeForOuter, so frame sizes that differ between platforms do not break the check.
    QCOMPARE(window->size(), ClientSizeForOuter(QSize(380, 250)));
    // Right after login the add panel and both hidden labels must not show; only the plain list
    // and side buttons do.
    QVERIFY(!Control<OverlayPanel>(window, "主界面_添加图片框")->isVisible());
    QVERIFY(!Control<QLabel>(window, "标签1")->isVisible() &&
            !Control<QLabel>(window, "标签2")->isVisible());

    auto* control = Control<QWidget>(window, name);
    QVERIFY2(control, qPrintable(name));
    // A control whose parent is the main window is reported as "window". Any other parent is
    // reported by its object name, which for the panel's children is the panel's name.
    QCOMPARE(control->parentWidget() == window ? QStringLiteral("window")
                                               : control->parentWidget()->objectName(),
             parent);
    QCOMPARE(control->geometry(), geometry);
    if (auto* label = qobject_cast<QLabel*>(control))
        QCOMPARE(label->text(), text);
    else if (auto* button = qobject_cast<QPushButton*>(control)) {
        QCOMPARE(button->text(), text);
        // No button may be a default or auto-default button. Otherwise Enter in a box would press
        // one, which panelDisablesListAndSideButtons checks does nothing.
        QVERIFY(!button->isDefault() && !button->autoDefault());
    } else if (auto* box = qobject_cast<QLineEdit*>(control)) {
        // No limit, and the account password is readable.
        QCOMPARE(box->echoMode(), QLineEdit::Normal);
        // 32767 is QLineEdit's default maxLength, so the boxes must not shorten input below it and
        // must not filter it with a validator.
        QVERIFY(box->maxLength() >= 32767 && !box->validator());
    }
    // The window's own store connection must already be open when the window appears.
    QVERIFY(Control<StoreConnection>(window, "主界面_外部数据库")->IsOpen());
}

void TestMainWindow::listShowsTheUsersRecords()
{
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    // The rows are sorted before the compare, so only their content is checked here, not the order
    // the list shows them in.
    QCOMPARE(Sorted(Rows(window)), kAliceRecords);
    QCOMPARE(list->CurrentSelection(), 0);
    QCOMPARE(Control<QLabel>(window, "标签1")->text(), QStringLiteral("alice"));
    const QStringList headers = {QStringLiteral("ID"), QStringLiteral("用户名"),
                                 QStringLiteral("口令"), QStringLiteral("备注")};
    // Column 0, the ID, is collapsed to width 0. The three visible columns are 110, 110 and 80
    // wide, 300 in all, within the list's width of 304.
    const QList<int> widths = {0, 110, 110, 80};
    for (int column = 0; column < 4; ++column) {
        QCOMPARE(list->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
        QCOMPARE(list->header()->sectionSize(column), widths[column]);
    }
    // One row at a time, selected whole. Delete and change act on that one current row.
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
}

void TestMainWindow::addGivesTheNextIds()
{
    // bob starts with no records, so the first add must take ID 1 and the second ID 2.
    MainWindow* window = LogIn(QStringLiteral("bob"), QStringLiteral("b1"));
    QVERIFY(window);
    QCOMPARE(Control<ListView>(window, "主界面_超级列表框")->RowCount(), 0);
    MessageBoxes boxes;
    Add(window, QStringLiteral("首个"), QStringLiteral("p1")); // empty remark is fine
    // The store is read directly from the run directory, not through the window, so this proves
    // the record was written and not just listed.
    QCOMPARE(run_->Records(QStringLiteral("bob")), QList<Record>{Record("1", "首个", "p1", "")});
    // Back to the plain state: panel hidden and emptied, list refilled, first row selected.
    QVERIFY(!Control<OverlayPanel>(window, "主界面_添加图片框")->isVisible());
    for (QLineEdit* box : {Control<QLineEdit>(window, "主界面_添加用户编辑框"),
                           Control<QLineEdit>(window, "主界面_添加口令编辑框"),
                           Control<QLineEdit>(window, "主界面_添加备注编辑框")})
        QCOMPARE(box->text(), QString());
    for (QWidget* control :
         {static_cast<QWidget*>(Control<ListView>(window, "主界面_超级列表框")),
          static_cast<QWidget*>(Control<QPushButton>(window, "主界面_添加按钮")),
          static_cast<QWidget*>(Control<QPushButton>(window, "主界面_删除按钮")),
          static_cast<QWidget*>(Control<QPushButton>(window, "主界面_全部删除按钮")),
          static_cast<QWidget*>(Control<QPushButton>(window, "主界面_返回按钮"))})
        QVERIFY(control->isEnabled());
    QCOMPARE(Rows(window), QList<Record>{Record("1", "首个", "p1", "")});
    QCOMPARE(Control<ListView>(window, "主界面_超级列表框")->CurrentSelection(), 0);

    // With the remark "r" given, the second record takes ID 2, one above the only existing ID.
    Add(window, QStringLiteral("second"), QStringLiteral("p2"), QStringLiteral("r"));
    QCOMPARE(Sorted(run_->Records(QStringLiteral("bob"))),
             (QList<Record>{Record("1", "首个", "p1", ""), Record("2", "second", "p2", "r")}));
    QCOMPARE(Sorted(Rows(window)), Sorted(run_->Records(QStringLiteral("bob"))));
    // A successful add shows no message box at all. Had either add raised one, it would be listed
    // here.
    QVERIFY(boxes.texts.isEmpty());
}

void TestMainWindow::addRefusedWithoutNameOrPassword_data()
{
    // Each row leaves out the user name, the password or both. The remark is optional and never
    // causes a refusal on its own.
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("remark");
    QTest::newRow("no user name") << ""
                                  << "p"
                                  << "r";
    QTest::newRow("no password") << "u"
                                 << ""
                                 << "r";
    QTest::newRow("nothing") << ""
                             << ""
                             << "";
}

void TestMainWindow::addRefusedWithoutNameOrPassword()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, remark);
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    MessageBoxes boxes;
    Add(window, user, password, remark);
    // The refusal comes as one box with the text "请输入内容" and the caption "信息：", whichever field is
    // missing.
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("请输入内容")});
    QCOMPARE(boxes.captions, QStringList{QStringLiteral("信息：")});
    // The ID was still worked out; the panel stays open with what was typed.
    QCOMPARE(Control<QLabel>(window, "标签2")->text(), QStringLiteral("4"));
    QVERIFY(Control<OverlayPanel>(window, "主界面_添加图片框")->isVisible());
    QVERIFY(!Control<ListView>(window, "主界面_超级列表框")->isEnabled());
    QCOMPARE(Control<QLineEdit>(window, "主界面_添加用户编辑框")->text(), user);
    QCOMPARE(Control<QLineEdit>(window, "主界面_添加口令编辑框")->text(), password);
    QCOMPARE(Control<QLineEdit>(window, "主界面_添加备注编辑框")->text(), remark);
    // Focus is checked only after the window is activated, since focusWidget() stays null while
    // the application has no active window.
    QVERIFY(kvtest::Activate(window));
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(window, "主界面_添加用户编辑框"));
    // A refused add writes nothing: alice still has exactly her three records.
    QCOMPARE(Sorted(run_->Records(QStringLiteral("alice"))), kAliceRecords);
}

void TestMainWindow::idAfterDeleting_data()
{
    // The next ID is one above the highest remaining ID, or 1 when none remain. With IDs 1, 2 and
    // 3: deleting 3 leaves 2 as highest, so the next is 3; deleting 1 or 2 leaves 3, so the next
    // is 4.
    QTest::addColumn<QString>("deleted"); // an ID, or "all"
    QTest::addColumn<QString>("nextId");
    QTest::newRow("highest deleted: its ID comes again") << "3"
                                                         << "3";
    QTest::newRow("middle deleted: highest + 1") << "2"
                                                 << "4";
    QTest::newRow("lowest deleted: highest + 1") << "1"
                                                 << "4";
    QTest::newRow("all deleted: starts at 1") << "all"
                                              << "1";
}

void TestMainWindow::idAfterDeleting()
{
    QFETCH(QString, deleted);
    QFETCH(QString, nextId);
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    MessageBoxes boxes;
    // Delete-all asks once and then reports success, so two texts are expected. A single delete
    // asks and reports nothing further.
    if (deleted == QLatin1String("all")) {
        QTest::mouseClick(Control<QPushButton>(window, "主界面_全部删除按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts,
                 (QStringList{QStringLiteral("你确定全部删除？"), QStringLiteral("全部删除成功")}));
        QCOMPARE(Control<ListView>(window, "主界面_超级列表框")->RowCount(), 0);
    } else {
        QVERIFY(SelectId(window, deleted));
        QTest::mouseClick(Control<QPushButton>(window, "主界面_删除按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("你确定删除？")});
        // After a single delete the list is refilled with the two remaining rows, and the first
        // row becomes current again.
        QCOMPARE(Control<ListView>(window, "主界面_超级列表框")->RowCount(), 2);
        QCOMPARE(Control<ListView>(window, "主界面_超级列表框")->CurrentSelection(), 0);
        for (const Record& row : Rows(window))
            QVERIFY(row.id != deleted);
    }
    Add(window, QStringLiteral("new"), QStringLiteral("pw"));
    // The new record must carry exactly the expected ID. contains() matches all four fields.
    QVERIFY(run_->Records(QStringLiteral("alice")).contains(Record(nextId, "new", "pw", "")));
    QCOMPARE(Sorted(Rows(window)), Sorted(run_->Records(QStringLiteral("alice"))));
}

void TestMainWindow::deleteWithoutSelection()
{
    {
        // First case: bob has no rows, so nothing can be selected. The inner block returns to the
        // login window before alice logs in.
        MainWindow* window = LogIn(QStringLiteral("bob"), QStringLiteral("b1"));
        QVERIFY(window);
        MessageBoxes boxes;
        QTest::mouseClick(Control<QPushButton>(window, "主界面_删除按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("没有用户")});
        QTest::mouseClick(Control<QPushButton>(window, "主界面_返回按钮"), Qt::LeftButton);
        // The main window is deleted only later, after the return, so the test polls until it is
        // gone before logging in again.
        QTRY_VERIFY(!AliveWindow<MainWindow>());
    }
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    // Second case: alice has rows, but the selection is cleared by hand. The same "没有用户" refusal
    // must come, and no record may be deleted.
    Control<ListView>(window, "主界面_超级列表框")->clearSelection();
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "主界面_删除按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("没有用户")});
    QCOMPARE(Sorted(run_->Records(QStringLiteral("alice"))), kAliceRecords);
}

void TestMainWindow::cancelledConfirmationChangesNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("question");
    QTest::newRow("delete") << "主界面_删除按钮"
                            << "你确定删除？";
    QTest::newRow("delete all") << "主界面_全部删除按钮"
                                << "你确定全部删除？";
}

void TestMainWindow::cancelledConfirmationChangesNothing()
{
    QFETCH(QString, button);
    QFETCH(QString, question);
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    MessageBoxes boxes;
    // The first box shown, which is the confirmation, is answered as cancelled. Neither the store
    // nor the list may change.
    boxes.cancels = {true};
    QTest::mouseClick(Control<QPushButton>(window, button), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{question});
    QCOMPARE(Sorted(run_->Records(QStringLiteral("alice"))), kAliceRecords);
    QCOMPARE(Sorted(Rows(window)), kAliceRecords);
}

void TestMainWindow::deleteAllReportsSuccess()
{
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "主界面_全部删除按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts,
             (QStringList{QStringLiteral("你确定全部删除？"), QStringLiteral("全部删除成功")}));
    // All of alice's records are gone from the store, and the emptied list has no current row
    // (-1).
    QCOMPARE(run_->Records(QStringLiteral("alice")), QList<Record>());
    QCOMPARE(Control<ListView>(window, "主界面_超级列表框")->RowCount(), 0);
    QCOMPARE(Control<ListView>(window, "主界面_超级列表框")->CurrentSelection(), -1);
    // Other users' records are untouched.
    QVERIFY(run_->AddRecord(QStringLiteral("bob"), 1, "x", "y"));
    QCOMPARE(run_->Records(QStringLiteral("bob")).size(), 1);
}

void TestMainWindow::panelDisablesListAndSideButtons()
{
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    // Opening the panel must move focus into its user-name box and disable the list and all four
    // side buttons.
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
    QVERIFY(Control<OverlayPanel>(window, "主界面_添加图片框")->isVisible());
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(window, "主界面_添加用户编辑框"));
    const QList<QWidget*> side = {Control<ListView>(window, "主界面_超级列表框"),
                                  Control<QPushButton>(window, "主界面_添加按钮"),
                                  Control<QPushButton>(window, "主界面_删除按钮"),
                                  Control<QPushButton>(window, "主界面_全部删除按钮"),
                                  Control<QPushButton>(window, "主界面_返回按钮")};
    for (QWidget* control : side)
        QVERIFY(!control->isEnabled());

    MessageBoxes boxes;
    // Clicks on the side buttons and Enter in the panel do nothing.
    QTest::mouseClick(Control<QPushButton>(window, "主界面_删除按钮"), Qt::LeftButton);
    QTest::mouseClick(Control<QPushButton>(window, "主界面_返回按钮"), Qt::LeftButton);
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), QStringLiteral("u"));
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加口令编辑框"), QStringLiteral("p"));
    QTest::keyClick(Control<QLineEdit>(window, "主界面_添加口令编辑框"), Qt::Key_Return);
    // The short wait lets any queued events run, so a box or close that a disabled control or
    // Enter had triggered would show up before the checks.
    QTest::qWait(30);
    QVERIFY(boxes.texts.isEmpty());
    QVERIFY(AliveWindow<MainWindow>());
    // Enter in the password box with both fields filled must not add: alice still has three
    // records.
    QCOMPARE(run_->Records(QStringLiteral("alice")).size(), 3);

    // "退出" closes the panel: enabled again, boxes emptied, nothing stored.
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户退出"), Qt::LeftButton);
    QVERIFY(!Control<OverlayPanel>(window, "主界面_添加图片框")->isVisible());
    for (QWidget* control : side)
        QVERIFY(control->isEnabled());
    QCOMPARE(Control<QLineEdit>(window, "主界面_添加用户编辑框")->text(), QString());
    QCOMPARE(Control<QLineEdit>(window, "主界面_添加口令编辑框")->text(), QString());
    QCOMPARE(run_->Records(QStringLiteral("alice")).size(), 3);
    QVERIFY(boxes.texts.isEmpty());
}

void TestMainWindow::quotesAndBracketsStoredAndShownExactly()
{
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    MessageBoxes boxes;
    // The quotes, brackets and SQL-like remark must reach the store exactly as typed. No box may
    // appear, and the texts must not be split or changed.
    const QString user = QStringLiteral("o'neil]");
    const QString password = QStringLiteral("a'b]c[''");
    const QString remark = QStringLiteral("'); delete from [alice]; --");
    Add(window, user, password, remark);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u',')));
    // The record gets ID 4, one above alice's highest ID, 3.
    const Record expected("4", user, password, remark);
    QCOMPARE(Sorted(run_->Records(QStringLiteral("alice"))),
             Sorted(kAliceRecords + QList<Record>{expected}));
    QVERIFY(Rows(window).contains(expected));
}

void TestMainWindow::manyRefusedAddsNeverReuseAnId()
{
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    // The panel is opened once and left open. The 40 presses below all go to its add button with
    // empty boxes.
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
    {
        MessageBoxes boxes;
        // Each empty press is refused with its own box, so 40 presses give 40 texts. The next-ID
        // label must stay "4" throughout, not climb with each attempt.
        for (int i = 0; i < 40; ++i)
            QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 40);
        QCOMPARE(Control<QLabel>(window, "标签2")->text(), QStringLiteral("4"));
    }
    MessageBoxes boxes;
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), QStringLiteral("late"));
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加口令编辑框"), QStringLiteral("pw"));
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
    QVERIFY(boxes.texts.isEmpty());
    // The first accepted add after the refusals still takes ID 4.
    QVERIFY(run_->Records(QStringLiteral("alice")).contains(Record("4", "late", "pw", "")));
    // Every ID is used once.
    QStringList ids;
    for (const Record& row : run_->Records(QStringLiteral("alice")))
        ids << row.id;
    ids.removeDuplicates();
    // Three original IDs plus the one added make 4 distinct IDs. A repeated ID would shrink the
    // list after removeDuplicates.
    QCOMPARE(ids.size(), 4);
}

void TestMainWindow::failedChangesAreReported_data()
{
    // The statement kind names the trigger event that aborts it. Delete and delete all both fail
    // through the same DELETE trigger.
    QTest::addColumn<QString>("refused"); // the statement the store refuses
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("messages");
    // Each message is the window's failure text followed, after a newline, by the store's error
    // message, which the trigger raises as "refused".
    QTest::newRow("insert") << "INSERT"
                            << "add"
                            << QStringList{QStringLiteral("添加失败，记录没有保存\nrefused")};
    QTest::newRow("delete") << "DELETE"
                            << "delete"
                            << QStringList{QStringLiteral("你确定删除？"),
                                           QStringLiteral("删除失败，记录没有删除\nrefused")};
    QTest::newRow("delete all") << "DELETE"
                                << "delete all"
                                << QStringList{
                                       QStringLiteral("你确定全部删除？"),
                                       QStringLiteral("全部删除失败，记录没有删除\nrefused")};
    QTest::newRow("change") << "UPDATE"
                            << "change"
                            << QStringList{QStringLiteral("修改失败，记录没有保存\nrefused")};
}

void TestMainWindow::failedChangesAreReported()
{
    QFETCH(QString, refused);
    QFETCH(QString, action);
    QFETCH(QStringList, messages);
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    // The store refuses the statement after the window was filled.
    QVERIFY(run_->Run({QStringLiteral("CREATE TRIGGER refuse BEFORE %1 ON [alice] BEGIN "
                                      "SELECT RAISE(ABORT, 'refused'); END")
                           .arg(refused)}));
    MessageBoxes boxes;
    // Add, delete and delete all are driven by their buttons. The change case goes through the
    // right-click menu's second item.
    if (action == QLatin1String("add")) {
        Add(window, QStringLiteral("kept"), QStringLiteral("typed"), QStringLiteral("备注"));
        // Nothing typed is lost: the panel stays open with the texts.
        QVERIFY(Control<OverlayPanel>(window, "主界面_添加图片框")->isVisible());
        QCOMPARE(Control<QLineEdit>(window, "主界面_添加用户编辑框")->text(),
                 QStringLiteral("kept"));
        QCOMPARE(Control<QLineEdit>(window, "主界面_添加口令编辑框")->text(),
                 QStringLiteral("typed"));
        QCOMPARE(Control<QLineEdit>(window, "主界面_添加备注编辑框")->text(),
                 QStringLiteral("备注"));
    } else if (action == QLatin1String("delete")) {
        QVERIFY(SelectId(window, QStringLiteral("2")));
        QTest::mouseClick(Control<QPushButton>(window, "主界面_删除按钮"), Qt::LeftButton);
    } else if (action == QLatin1String("delete all")) {
        QTest::mouseClick(Control<QPushButton>(window, "主界面_全部删除按钮"), Qt::LeftButton);
    } else {
        QVERIFY(SelectId(window, QStringLiteral("2")));
        // Item 1 of the right-click menu is "修改". It opens the change panel filled from the
        // selected record.
        Control<QMenu>(window, "主界面右击")->actions().at(1)->trigger();
        Control<QLineEdit>(window, "主界面_修改口令编辑框")->setText(QStringLiteral("changed"));
        QTest::mouseClick(Control<QPushButton>(window, "主界面_修改保存按钮"), Qt::LeftButton);
        // A failed change keeps the change panel open with the edited password still in its box.
        QVERIFY(Control<OverlayPanel>(window, "主界面_修改图片框")->isVisible());
        QCOMPARE(Control<QLineEdit>(window, "主界面_修改口令编辑框")->text(),
                 QStringLiteral("changed"));
    }
    // Only the confirmation, where one is asked, and the failure report may appear.
    QCOMPARE(boxes.texts, messages);
    // Every refused statement leaves alice's records unchanged, both in the store and in the
    // refilled list.
    QCOMPARE(Sorted(run_->Records(QStringLiteral("alice"))), kAliceRecords);
    QCOMPARE(Sorted(Rows(window)), kAliceRecords);
}

void TestMainWindow::idColumnStaysCollapsed()
{
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    // The ID column must start collapsed to width 0 and stay so.
    QHeaderView* header = Control<ListView>(window, "主界面_超级列表框")->header();
    QCOMPARE(header->sectionSize(0), 0);

    // Dragging where the ID column's divider lies, and double-clicking it, opens nothing.
    QWidget* grip = header->viewport();
    // With section 0 at width 0, its divider lies at the header's left edge. Presses at x 0, 1 and
    // 2 hit it, and each drag pulls 60 pixels to the right.
    const int y = header->height() / 2;
    for (int x : {0, 1, 2}) {
        QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(x, y));
        QTest::mouseMove(grip, QPoint(x + 60, y));
        QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(x + 60, y));
        // Double-clicking a divider normally resizes the section to fit its contents, so this must
        // not open the column either.
        QTest::mouseDClick(grip, Qt::LeftButton, {}, QPoint(x, y));
    }
    QCOMPARE(header->sectionSize(0), 0);
    // A fixed resize mode is what keeps drags and double-clicks from widening column 0. Column 1
    // stays interactive so its own divider still works.
    QCOMPARE(header->sectionResizeMode(0), QHeaderView::Fixed);
    // The next column can still be resized by its own divider.
    QCOMPARE(header->sectionResizeMode(1), QHeaderView::Interactive);

    // Refills keep it collapsed; no timer wakes the idle program to do it.
    MessageBoxes boxes;
    Add(window, QStringLiteral("u"), QStringLiteral("p"));
    QCOMPARE(header->sectionSize(0), 0);
    // Every QTimer child of the window must be idle after the refill, so keeping the column
    // collapsed cannot rely on a running timer.
    for (QTimer* timer : window->findChildren<QTimer*>())
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));
}

void TestMainWindow::rightClickMenu()
{
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    QMenu* menu = Control<QMenu>(window, "主界面右击");
    QCOMPARE(menu->objectName(), QStringLiteral("主界面右击"));
    QStringList items;
    // The described items show no key; every other item with a key shows it.
    const QHash<QString, QKeySequence> keyed{
        {QStringLiteral("详细信息…"), QKeySequence(Qt::CTRL | Qt::Key_I)},
        {QStringLiteral("复制用户名"), QKeySequence(Qt::CTRL | Qt::Key_B)},
        {QStringLiteral("复制口令"), QKeySequence(Qt::CTRL | Qt::Key_C)},
        {QStringLiteral("复制验证码"), QKeySequence(Qt::CTRL | Qt::Key_T)},
        {QStringLiteral("打开网址"), QKeySequence(Qt::CTRL | Qt::Key_U)},
        {QStringLiteral("隐藏口令"), QKeySequence(Qt::CTRL | Qt::Key_H)}};
    // keyed.value() gives an empty QKeySequence for any text not in the table. Items outside it,
    // such as "添加", "修改" and "删除", must therefore have no shortcut.
    for (QAction* action : menu->actions()) {
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(action->shortcut(), keyed.value(action->text()));
    }
    // The three described items first; the copy items come after a separator.
    QCOMPARE(items.mid(0, 4), (QStringList{QStringLiteral("添加"), QStringLiteral("修改"),
                                           QStringLiteral("删除"), QStringLiteral("-")}));

    // A right click on the list pops it up.
    const QPoint on = list->visualRect(list->model()->index(1, 1)).center();
    // A mouse context-menu event is sent to the list's viewport at the centre of row 1, column 1,
    // carrying the matching global position.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, on, list->viewport()->mapToGlobal(on));
    QApplication::sendEvent(list->viewport(), &rightClick);
    // The menu is polled for visibility, since it may open after the event returns. It is hidden
    // again before the items are triggered directly.
    QTRY_VERIFY(menu->isVisible());
    menu->hide();

    // "修改": the change panel holds the selected record; saving keeps its ID.
    QVERIFY(SelectId(window, QStringLiteral("2")));
    // While the change panel shows, the list and side buttons are disabled, as with the add panel.
    menu->actions().at(1)->trigger();
    QVERIFY(Control<OverlayPanel>(window, "主界面_修改图片框")->isVisible());
    QVERIFY(!list->isEnabled() && !Control<QPushButton>(window, "主界面_添加按钮")->isEnabled());
    QCOMPARE(Control<QLineEdit>(window, "主界面_修改用户编辑框")->text(), QStringLiteral("bank"));
    QCOMPARE(Control<QLineEdit>(window, "主界面_修改口令编辑框")->text(), QStringLiteral("b-pass"));
    QCOMPARE(Control<QLineEdit>(window, "主界面_修改备注编辑框")->text(), QString());
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(window, "主界面_修改用户编辑框"));
    Control<QLineEdit>(window, "主界面_修改口令编辑框")->clear();
    kvtest::Type(Control<QLineEdit>(window, "主界面_修改口令编辑框"), QStringLiteral("n'ew]"));
    kvtest::Type(Control<QLineEdit>(window, "主界面_修改备注编辑框"), QStringLiteral("改过"));
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "主界面_修改保存按钮"), Qt::LeftButton);
    QVERIFY(boxes.texts.isEmpty());
    QVERIFY(!Control<OverlayPanel>(window, "主界面_修改图片框")->isVisible());
    QVERIFY(list->isEnabled());
    // Only record 2 changes: its password and remark. Its ID, user name and the other two records
    // are kept.
    const QList<Record> changed = {kAliceRecords[0], Record("2", "bank", "n'ew]", "改过"),
                                   kAliceRecords[2]};
    QCOMPARE(Sorted(run_->Records(QStringLiteral("alice"))), changed);
    QCOMPARE(Sorted(Rows(window)), changed);

    // A change needs a name and a password, as an add does.
    QVERIFY(SelectId(window, QStringLiteral("3")));
    menu->actions().at(1)->trigger();
    Control<QLineEdit>(window, "主界面_修改用户编辑框")->clear();
    QTest::mouseClick(Control<QPushButton>(window, "主界面_修改保存按钮"), Qt::LeftButton);
    // Clearing the user name makes saving refuse with the same text as an empty add.
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("请输入内容")});
    // Leaving with "退出" after the refusal stores nothing, so record 3 keeps its values.
    QTest::mouseClick(Control<QPushButton>(window, "主界面_修改退出按钮"), Qt::LeftButton);
    QCOMPARE(Sorted(run_->Records(QStringLiteral("alice"))), changed);

    // "删除" deletes the selected record after the confirmation.
    boxes.Clear();
    QVERIFY(SelectId(window, QStringLiteral("1")));
    menu->actions().at(2)->trigger();
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("你确定删除？")});
    // changed is in ID order, so mid(1) drops record 1, the one deleted through menu item 2 after
    // its confirmation.
    QCOMPARE(Sorted(run_->Records(QStringLiteral("alice"))), changed.mid(1));

    // "添加" opens the add panel.
    QVERIFY(kvtest::Activate(window));
    // Item 0 opens the add panel with focus in its user-name box, as the "添加" button does.
    menu->actions().at(0)->trigger();
    QVERIFY(Control<OverlayPanel>(window, "主界面_添加图片框")->isVisible());
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(window, "主界面_添加用户编辑框"));
}

void TestMainWindow::returnAndLogInAsAnotherUser()
{
    // bob gets a record with ID 7 and an empty remark. It must show only after bob logs in, never
    // while alice's window is open.
    QVERIFY(run_->AddRecord(QStringLiteral("bob"), 7, QStringLiteral("bobs"), QStringLiteral("x")));
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    // While the main window shows, the login window is kept alive but hidden, so this pointer
    // stays valid across the return.
    LoginWindow* login = AliveWindow<LoginWindow>();
    QVERIFY(!login->isVisible());
    QTest::mouseClick(Control<QPushButton>(window, "主界面_返回按钮"), Qt::LeftButton);
    // The return deletes the main window later, so the test polls until it is gone.
    QTRY_VERIFY(!AliveWindow<MainWindow>());
    QVERIFY(login->isVisible());
    // The login window comes back with both boxes empty and its own store connection still open.
    QCOMPARE(Control<QLineEdit>(login, "用户名_编辑框")->text(), QString());
    QCOMPARE(Control<QLineEdit>(login, "口令_编辑框")->text(), QString());
    QVERIFY(Control<StoreConnection>(login, "登陆_外部数据库")->IsOpen());
    QVERIFY(kvtest::Activate(login));
    QCOMPARE(QApplication::focusWidget(), Control<QLineEdit>(login, "用户名_编辑框"));

    MainWindow* second = LogIn(QStringLiteral("bob"), QStringLiteral("b1"));
    QVERIFY(second);
    // The second window lists only bob's rows, and its hidden name label switches to "bob".
    QCOMPARE(Rows(second), QList<Record>{Record("7", "bobs", "x", "")});
    QCOMPARE(Control<QLabel>(second, "标签1")->text(), QStringLiteral("bob"));
}

void TestMainWindow::closingEndsTheProgram_data()
{
    QTest::addColumn<QString>("scenario");
    // Two ways to end the window: Esc while the add panel is open, and the window's close.
    QTest::newRow("Esc while the add panel is shown") << "esc-panel";
    QTest::newRow("close box") << "close-box";
}

void TestMainWindow::closingEndsTheProgram()
{
    QFETCH(QString, scenario);
    // The same test function runs in two roles. In the child process started by RunChild it plays
    // the scenario. In the parent it checks the child's exit code and output.
    if (kvtest::ChildScenario() == scenario) {
        // init() has made the run directory with alice's records.
        QTimer::singleShot(0, [this, scenario] {
            // The singleShot with delay 0 runs only once RunLoginWindow() has started the event
            // loop, so the login happens inside the real loop.
            MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
            if (!window) {
                std::puts("NO WINDOW");
                // Exit code 3 marks a child that could not log in. Any exit code other than 0
                // fails the parent's check.
                std::exit(3);
            }
            if (scenario == QLatin1String("esc-panel")) {
                QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
                QTest::keyClick(Control<QLineEdit>(window, "主界面_添加用户编辑框"),
                                Qt::Key_Escape);
            } else {
                window->close();
            }
            // Printed only if closing returned to this code instead of ending the process. The
            // parent fails on this text.
            std::puts("STILL RUNNING");
        });
        RunLoginWindow();
        std::puts("LOOP ENDED");
        // Reached only if the event loop returned normally. The parent expects neither this text
        // nor exit code 4, since ending the program must exit with 0 directly.
        std::exit(4);
    }
    const kvtest::ChildOutcome child =
        kvtest::RunChild(QString::fromLatin1(QTest::currentTestFunction()), scenario);
    QVERIFY2(!child.crashed, qPrintable(child.output));
    // Exit code 0, with neither marker in the output, shows that the window itself ended the
    // process while closing.
    QCOMPARE(child.exitCode, 0);
    QVERIFY2(!child.output.contains(QStringLiteral("STILL RUNNING")), qPrintable(child.output));
    QVERIFY(!child.output.contains(QStringLiteral("LOOP ENDED")));
}

// A record whose user name is stored in an integer column stops the program with the
// type-mismatch error box, before the main window is shown and before the last-user
// file is written.
void TestMainWindow::valueThatIsNotTextStopsBeforeShowing()
{
    // The child builds its own run directory. There carol's user-name column is INT and her one
    // row holds 42 there, so reading it as text fails.
    if (kvtest::ChildScenario() == QLatin1String("mismatch")) {
        kvtest::RunDirectory run;
        if (!run.Run(
                {statements::UserInsert("carol", "c1", "c1"),
                 QStringLiteral("CREATE TABLE [carol] (ID INT, 用户名 INT, 口令 TEXT, 备注 NOTE)"),
                 QStringLiteral("INSERT INTO [carol] VALUES (1, 42, 'p', 'r')")}) ||
            !kvtest::WriteFileBytes(run.File(QStringLiteral("skin.ini")), "earlier")) {
            // Exit code 3 marks a store that could not be prepared. The parent expects 255, so
            // this fails the test.
            std::puts("NO STORE");
            std::exit(3);
        }
        PrepareProgram();
        struct ShowWatch : QObject
        {
            // Returns false so each Show event still reaches its widget. It only prints a marker
            // when a MainWindow is about to be shown.
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Show && qobject_cast<MainWindow*>(watched))
                    std::puts("MAIN SHOWN");
                return false;
            }
        };
        // Installed on the whole application, so every Show event passes through it, including the
        // main window's if login gets that far.
        qApp->installEventFilter(new ShowWatch);
        auto* boxes = new MessageBoxes;
        // The callback prints the box's caption, its text with each "\r\n" turned into "|", and
        // the current bytes of skin.ini. It then flushes stdout so the output is not lost if the
        // process ends inside the box.
        boxes->onShown = [&run](QMessageBox* box) {
            std::printf("CAPTION=%s\nTEXT=%s\nSKIN=%s\n", qPrintable(box->windowTitle()),
                        qPrintable(box->text().replace(QStringLiteral("\r\n"), "|")),
                        kvtest::FileBytes(run.File(QStringLiteral("skin.ini"))).constData());
            std::fflush(stdout);
        };
        // Exit code 3 if the login window cannot be loaded.
        if (!LoadLoginWindow())
            std::exit(3);
        LoginWindow* login = AliveWindow<LoginWindow>();
        Control<QLineEdit>(login, "用户名_编辑框")->setText(QStringLiteral("carol"));
        Control<QLineEdit>(login, "口令_编辑框")->setText(QStringLiteral("c1"));
        // The click runs the login, which must stop the process with the error box. "RETURNED" and
        // exit code 4 mark the case where the click simply came back.
        QTest::mouseClick(Control<QPushButton>(login, "登陆_按钮"), Qt::LeftButton);
        std::puts("RETURNED");
        std::exit(4);
    }
    const kvtest::ChildOutcome child =
        kvtest::RunChild(QStringLiteral("valueThatIsNotTextStopsBeforeShowing"), "mismatch");
    QVERIFY2(!child.crashed, qPrintable(child.output));
    // 255 is the exit code the parent expects from the program when it stops on this error.
    QCOMPARE(child.exitCode, 255);
    QVERIFY2(child.output.contains(QStringLiteral("CAPTION=错误")), qPrintable(child.output));
    // Each "|" in the expected text stands for one "\r\n" in the box text, as replaced by the
    // child's callback.
    QVERIFY2(child.output.contains(
                 QStringLiteral("TEXT=运行时出错!||错误代码：5||错误信息：数据或数组类型不匹配|")),
             qPrintable(child.output));
    QVERIFY(child.output.contains(QStringLiteral("SKIN=earlier")));
    QVERIFY(!child.output.contains(QStringLiteral("MAIN SHOWN")));
    QVERIFY(!child.output.contains(QStringLiteral("RETURNED")));
}

// Texts beyond Qt's default box limit of 32,767 characters: a pasted remark is stored
// whole, and changing only the user name of a record whose remark is longer (made
// outside the program) keeps the remark whole.
void TestMainWindow::longTextsKeptWhole()
{
    // 4 characters of prefix plus 100000 make a remark of 100004 characters, far beyond the 32767
    // default box limit.
    const QString longRemark = QStringLiteral("长备注-") + QString(100000, u'k');
    // 40000 characters plus "-end" make 40004 characters. The record is stored directly, so this
    // remark never passed through a box.
    const QString storedRemark = QString(40000, u'r') + QStringLiteral("-end");
    QVERIFY(run_->Run({statements::RecordInsert("alice", {"4", "vault", "v-pass", storedRemark})}));
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    MessageBoxes boxes;

    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), QStringLiteral("keys"));
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加口令编辑框"), QStringLiteral("k-pass"));
    // The remark enters by a Ctrl+V paste from the clipboard, not by typing, so the box's own
    // length limit is what is tested.
    QApplication::clipboard()->setText(longRemark);
    Control<QLineEdit>(window, "主界面_添加备注编辑框")->setFocus();
    QTest::keyClick(Control<QLineEdit>(window, "主界面_添加备注编辑框"), Qt::Key_V,
                    Qt::ControlModifier);
    // The pasted text must arrive whole: 100004 characters, not cut at 32767.
    QCOMPARE(Control<QLineEdit>(window, "主界面_添加备注编辑框")->text().size(), longRemark.size());
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u',')));
    // Record 4 already exists, so the new one takes ID 5, and its remark must be stored whole.
    QVERIFY(
        run_->Records(QStringLiteral("alice")).contains(Record("5", "keys", "k-pass", longRemark)));

    QVERIFY(SelectId(window, QStringLiteral("4")));
    Control<QMenu>(window, "主界面右击")->actions().at(1)->trigger();
    QVERIFY(Control<OverlayPanel>(window, "主界面_修改图片框")->isVisible());
    // Only the user name is changed. Saving must write back the 40004-character remark unchanged,
    // even though it came from the store and not from typing.
    Control<QLineEdit>(window, "主界面_修改用户编辑框")->clear();
    kvtest::Type(Control<QLineEdit>(window, "主界面_修改用户编辑框"), QStringLiteral("vault2"));
    QTest::mouseClick(Control<QPushButton>(window, "主界面_修改保存按钮"), Qt::LeftButton);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u',')));
    QVERIFY(!Control<OverlayPanel>(window, "主界面_修改图片框")->isVisible());
    QVERIFY(run_->Records(QStringLiteral("alice"))
                .contains(Record("4", "vault2", "v-pass", storedRemark)));
}

// A NUL pasted into a box can never be stored (a statement ends there): the person is told
// what is wrong rather than to try again, and nothing typed or stored is lost.
void TestMainWindow::nulCharacterRefusedWithItsReason()
{
    // The three-character text has a NUL between "a" and "b".
    const QString nul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    const QString expected =
        QStringLiteral("输入的内容中含有空字符（NUL），无法保存，请删除后重新输入");
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    MessageBoxes boxes;

    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), QStringLiteral("keys"));
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加口令编辑框"), QStringLiteral("k-pass"));
    QApplication::clipboard()->setText(nul);
    Control<QLineEdit>(window, "主界面_添加备注编辑框")->setFocus();
    QTest::keyClick(Control<QLineEdit>(window, "主界面_添加备注编辑框"), Qt::Key_V,
                    Qt::ControlModifier);
    // The box accepts the NUL, so the refusal must come from the save step, not from the paste.
    QCOMPARE(Control<QLineEdit>(window, "主界面_添加备注编辑框")->text(), nul);
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
    // One box with the specific NUL reason, not the generic "请输入内容". The panel stays open with the
    // text, and the store keeps alice's three records.
    QCOMPARE(boxes.texts, QStringList{expected});
    QVERIFY(Control<OverlayPanel>(window, "主界面_添加图片框")->isVisible());
    QCOMPARE(Control<QLineEdit>(window, "主界面_添加备注编辑框")->text(), nul);
    QCOMPARE(Sorted(run_->Records(QStringLiteral("alice"))), Sorted(kAliceRecords));
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户退出"), Qt::LeftButton);

    QVERIFY(SelectId(window, QStringLiteral("2")));
    Control<QMenu>(window, "主界面右击")->actions().at(1)->trigger();
    QVERIFY(Control<OverlayPanel>(window, "主界面_修改图片框")->isVisible());
    // setText puts the NUL straight into the change panel's user-name box.
    Control<QLineEdit>(window, "主界面_修改用户编辑框")->setText(nul);
    QTest::mouseClick(Control<QPushButton>(window, "主界面_修改保存按钮"), Qt::LeftButton);
    // last() is used because boxes still holds the earlier refusal from the add panel.
    QCOMPARE(boxes.texts.last(), expected);
    QVERIFY(Control<OverlayPanel>(window, "主界面_修改图片框")->isVisible());
    QCOMPARE(Sorted(run_->Records(QStringLiteral("alice"))), Sorted(kAliceRecords));
}

// Expands to the main() that runs every test slot. The child processes started by RunChild come
// through it as well.
QTEST_MAIN(TestMainWindow)

void TestMainWindow::panelClosedWithTheMouseLeavesTheFocusOnTheList_data()
{
    // false opens the add panel with its button. true opens the change panel for record 1 through
    // the menu's item 1.
    QTest::addColumn<bool>("change");
    QTest::newRow("add panel") << false;
    QTest::newRow("change panel") << true;
}

void TestMainWindow::panelClosedWithTheMouseLeavesTheFocusOnTheList()
{
    QFETCH(bool, change);
    MainWindow* window = LogIn(QStringLiteral("alice"), QStringLiteral("a1"));
    QVERIFY(window);
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    QWidget* panel = Control<OverlayPanel>(window, "主界面_添加图片框");
    QPushButton* leave = Control<QPushButton>(window, "主界面_添加用户退出");
    if (change) {
        QVERIFY(SelectId(window, QStringLiteral("1")));
        Control<QMenu>(window, "主界面右击")->actions().at(1)->trigger();
        panel = Control<OverlayPanel>(window, "主界面_修改图片框");
        leave = Control<QPushButton>(window, "主界面_修改退出按钮");
    } else {
        QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
    }
    QVERIFY(panel->isVisible());
    // A click gives the button the focus, as a real click does, then closes the panel.
    leave->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(leave, Qt::LeftButton);
    QVERIFY(!panel->isVisible());
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    // After the panel closes, focus must rest on a visible, enabled widget, and that widget must
    // be the list.
    QVERIFY(focus->isVisible() && focus->isEnabled());
    QCOMPARE(focus, list);

    // A Space presses no hidden button, and the list takes the arrow keys at once.
    MessageBoxes boxes;
    // Were focus left on the hidden leave button, Space would press it. Here no box may appear and
    // the panel must stay closed.
    QTest::keyClick(focus, Qt::Key_Space);
    QTest::qWait(30);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u'|')));
    QVERIFY(!panel->isVisible());
    // With row 0 current, one Down key press must move the current row to 1, so the list takes
    // keys with no extra click.
    list->SetCurrentSelection(0);
    QTest::keyClick(focus, Qt::Key_Down);
    QCOMPARE(list->CurrentSelection(), 1);
}

#include "tst_mainwindow.moc"
