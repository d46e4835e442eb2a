// The main window's password tools, driven through its real widgets after a real login
// against a real store: a generated password in the add and change panels, passwords
// hidden in the list, and the health check window.

#include "WindowTestSupport.h"

#include "app/FindBox.h"
#include "app/ListView.h"
#include "app/SecretClipboard.h"
#include "store/PasswordGenerator.h"
#include "windows/HealthCheckDialog.h"
#include "windows/LoginWindow.h"
#include "windows/MainWindow.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTreeWidget>

using namespace kv;
using namespace std::chrono_literals;
using kvtest::Control;
using kvtest::MessageBoxes;

namespace {

const QString kMask = QStringLiteral("••••••••");

// The 口令 column as the list shows it, top to bottom.
QStringList ShownPasswords(MainWindow* window)
{
    QStringList shown;
    const QAbstractItemModel* model = Control<ListView>(window, "主界面_超级列表框")->model();
    for (int row = 0; row < model->rowCount(); ++row)
        shown << model->index(row, 2).data().toString();
    return shown;
}

bool Generated(const QString& text)
{
    if (text.size() != kGeneratedPasswordLength)
        return false;
    const char* kinds[] = {kPasswordLower, kPasswordUpper, kPasswordDigits, kPasswordSymbols};
    for (const char* kind : kinds) {
        bool found = false;
        for (QChar c : text)
            found = found || QByteArray(kind).contains(char(c.unicode()));
        if (!found)
            return false;
    }
    return true;
}

// Right-clicks the box as a person would and returns the menu that pops up.
QMenu* RightClickMenu(QWidget* box)
{
    const QPoint at(5, 5);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, box->mapToGlobal(at));
    QApplication::sendEvent(box, &rightClick);
    if (!QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
                         2000))
        return nullptr;
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// The lines of the health check window, indented two spaces a level.
QStringList Lines(QTreeWidget* tree)
{
    QStringList lines;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        lines << QString(depth * 2, u' ') + item->text(0);
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), 0);
    return lines;
}

QTreeWidgetItem* LineItem(QTreeWidget* tree, const QString& text)
{
    const QList<QTreeWidgetItem*> found =
        tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace

class TestPasswordTools : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void generatorFillsPasswordBox_data();
    void generatorFillsPasswordBox();
    void generatedPasswordIsSaved();
    void hidePasswords();
    void healthCheckWindow();

private:
    MainWindow* LogIn()
    {
        return kvtest::LogInThroughWindow(QStringLiteral("alice"), QStringLiteral("a1"));
    }

    std::unique_ptr<kvtest::RunDirectory> run_;
};

void TestPasswordTools::init()
{
    SecretClipboard::SetClearDelay(60s);
    run_ = std::make_unique<kvtest::RunDirectory>();
    QVERIFY(run_->IsValid());
    QVERIFY(run_->AddUser(QStringLiteral("alice"), QStringLiteral("a1")));
    QVERIFY(run_->Run(
        {statements::RecordInsert("alice", {"1", "mail", "123456", "工作"}),
         statements::RecordInsert("alice", {"2", "bank", "Vx7#pQ2!mZ9$wR4&kT8@", ""}),
         statements::RecordInsert("alice", {"3", "game", "123456", "周末"}),
         statements::RecordInsert("alice", {"4", "shop", "Hq3*Ld6^Np9%Ft2+Gw5=", "购物"})}));
}

void TestPasswordTools::cleanup()
{
    delete AliveWindow<MainWindow>();
    delete AliveWindow<LoginWindow>();
    QTRY_VERIFY(!AliveWindow<LoginWindow>());
    run_.reset();
}

void TestPasswordTools::generatorFillsPasswordBox_data()
{
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QString>("way");
    QTest::newRow("add panel, Ctrl+G") << "add"
                                       << "key";
    QTest::newRow("add panel, menu") << "add"
                                     << "menu";
    QTest::newRow("change panel, Ctrl+G") << "change"
                                          << "key";
    QTest::newRow("change panel, menu") << "change"
                                        << "menu";
}

// The password box takes a new password in place of its text, as one edit that Ctrl+Z
// takes back, and stays editable.
void TestPasswordTools::generatorFillsPasswordBox()
{
    QFETCH(QString, panel);
    QFETCH(QString, way);
    MainWindow* window = LogIn();
    QVERIFY(window);
    QLineEdit* box = nullptr;
    if (panel == QLatin1String("add")) {
        QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
        box = Control<QLineEdit>(window, "主界面_添加口令编辑框");
        kvtest::Type(box, QStringLiteral("typed"));
    } else {
        Control<QMenu>(window, "主界面右击")->actions().at(1)->trigger(); // 修改, on the first row
        box = Control<QLineEdit>(window, "主界面_修改口令编辑框");
    }
    QVERIFY(box->isVisible());
    box->setFocus();
    const QString before = box->text();
    QVERIFY(!before.isEmpty());

    const auto generate = [&] {
        if (way == QLatin1String("key")) {
            QTest::keyClick(box, Qt::Key_G, Qt::ControlModifier);
            return;
        }
        QMenu* menu = RightClickMenu(box);
        QVERIFY(menu);
        const QList<QAction*> items = menu->actions();
        // Qt's own edit menu first, then a separator and the new item last.
        QVERIFY(items.size() > 3);
        QVERIFY(items.at(items.size() - 2)->isSeparator());
        QCOMPARE(items.last()->text(), QStringLiteral("生成随机口令"));
        QCOMPARE(items.last()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
        items.last()->trigger();
        menu->close();
    };
    generate();
    const QString first = box->text();
    QVERIFY2(Generated(first), qPrintable(first));
    generate();
    const QString second = box->text();
    QVERIFY2(Generated(second) && second != first, qPrintable(second));

    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(box->text(), first);
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(box->text(), before);
    QTest::keyClick(box, Qt::Key_End);
    kvtest::Type(box, QStringLiteral("x"));
    QCOMPARE(box->text(), before + u'x');
}

// What was generated is what is stored.
void TestPasswordTools::generatedPasswordIsSaved()
{
    MainWindow* window = LogIn();
    QVERIFY(window);
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), QStringLiteral("new"));
    Control<QLineEdit>(window, "主界面_添加口令编辑框")->setFocus();
    QTest::keyClick(Control<QLineEdit>(window, "主界面_添加口令编辑框"), Qt::Key_G,
                    Qt::ControlModifier);
    const QString password = Control<QLineEdit>(window, "主界面_添加口令编辑框")->text();
    QVERIFY(Generated(password));
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u',')));
    QVERIFY(run_->Records(QStringLiteral("alice")).contains(Record("5", "new", password, "")));
}

// Ctrl+H and the checkable menu item mask every password alike; copy still copies the
// real one; the choice goes with the window.
void TestPasswordTools::hidePasswords()
{
    MainWindow* window = LogIn();
    QVERIFY(window);
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    const QStringList clear = ShownPasswords(window);
    QVERIFY(!clear.contains(kMask));
    QVERIFY(!Control<QAction>(window, "隐藏口令")->isChecked());

    QTest::keyClick(list, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(Control<QAction>(window, "隐藏口令")->isChecked());
    QCOMPARE(ShownPasswords(window), QStringList(clear.size(), kMask));
    // The other columns and the record itself are untouched.
    QCOMPARE(window->RecordAt(list->CurrentSelection()).password,
             clear.at(list->currentIndex().row()));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), clear.at(list->currentIndex().row()));

    // Still hidden while finding, and after a change refills the list; Ctrl+H works from
    // the find box too.
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    kvtest::Type(Control<FindBox>(window, "主界面_查找编辑框"), QStringLiteral("a"));
    QCOMPARE(ShownPasswords(window), QStringList(ShownPasswords(window).size(), kMask));
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), QStringLiteral("bank2"));
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加口令编辑框"), QStringLiteral("p2"));
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
    QCOMPARE(ShownPasswords(window), QStringList(ShownPasswords(window).size(), kMask));
    Control<FindBox>(window, "主界面_查找编辑框")->setFocus();
    QTest::keyClick(Control<FindBox>(window, "主界面_查找编辑框"), Qt::Key_H, Qt::ControlModifier);
    QVERIFY(!Control<QAction>(window, "隐藏口令")->isChecked());
    QVERIFY(!ShownPasswords(window).contains(kMask));

    // The menu item does the same.
    Control<QAction>(window, "隐藏口令")->trigger();
    QVERIFY(ShownPasswords(window).contains(kMask));

    // The choice is kept with alice's records: her next login starts with the passwords
    // hidden, from the first rows shown; shown again, the one after starts shown.
    QTest::mouseClick(Control<QPushButton>(window, "主界面_返回按钮"), Qt::LeftButton);
    QTRY_VERIFY(!AliveWindow<MainWindow>());
    window = LogIn();
    QVERIFY(window);
    QVERIFY(Control<QAction>(window, "隐藏口令")->isChecked());
    QCOMPARE(ShownPasswords(window), QStringList(ShownPasswords(window).size(), kMask));
    QTest::keyClick(Control<ListView>(window, "主界面_超级列表框"), Qt::Key_H, Qt::ControlModifier);
    QTest::mouseClick(Control<QPushButton>(window, "主界面_返回按钮"), Qt::LeftButton);
    QTRY_VERIFY(!AliveWindow<MainWindow>());
    window = LogIn();
    QVERIFY(window);
    QVERIFY(!Control<QAction>(window, "隐藏口令")->isChecked());
    QVERIFY(!ShownPasswords(window).contains(kMask));
}

// The three groups by account user name and remark, never a password; a double click
// selects the record in the main list, even one the find text hides.
void TestPasswordTools::healthCheckWindow()
{
    // A remark with a line break stays on its entry's one line, as in the list.
    QVERIFY(run_->Run({"update alice set 备注='周末'||char(10)||'夜里' where ID=3"}));
    MainWindow* window = LogIn();
    QVERIFY(window);
    Control<QAction>(window, "口令体检")->trigger();
    auto* check = window->findChild<HealthCheckDialog*>();
    QVERIFY(check);
    QVERIFY(check->isVisible());
    QTreeWidget* tree = Control<QTreeWidget>(check, "口令体检_列表框");
    QCOMPARE(Lines(tree),
             (QStringList{"共用的口令（1 组）", "  第 1 组：2 个记录口令相同", "    mail（工作）",
                          "    game（周末⏎夜里）", "弱口令（2 个）", "  很弱：mail（工作）",
                          "  很弱：game（周末⏎夜里）", "备注为空（1 个）", "  bank"}));
    for (const QString& line : Lines(tree))
        QVERIFY2(!line.contains(QStringLiteral("123456")) && !line.contains(QStringLiteral("Vx7")),
                 qPrintable(line));

    // game is hidden by the find text; picking it shows every record again.
    QTest::keyClick(Control<ListView>(window, "主界面_超级列表框"), Qt::Key_F, Qt::ControlModifier);
    kvtest::Type(Control<FindBox>(window, "主界面_查找编辑框"), QStringLiteral("bank"));
    QTreeWidgetItem* game = LineItem(tree, QStringLiteral("很弱：game（周末⏎夜里）"));
    QVERIFY(game);
    emit tree->itemDoubleClicked(game, 0);
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    QCOMPARE(window->RecordAt(list->CurrentSelection()).id, QStringLiteral("3"));
    QVERIFY(!Control<FindBox>(window, "主界面_查找编辑框")->isVisible());
    QVERIFY(list->selectionModel()->isRowSelected(list->currentIndex().row(), {}));

    QTreeWidgetItem* bank = LineItem(tree, QStringLiteral("bank"));
    QVERIFY(bank);
    tree->scrollToItem(bank);
    // As the platform delivers it: press and release, then the double click.
    const QPoint at = tree->visualItemRect(bank).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(window->RecordAt(list->CurrentSelection()).id, QStringLiteral("2"));

    // A record changed since the check is not picked silently.
    QVERIFY(run_->Run({statements::RecordDelete("alice", "1")}));
    list->RemoveAllRows(); // refilled as after the user's next change
    window->FillRecordList();
    MessageBoxes boxes;
    emit tree->itemDoubleClicked(LineItem(tree, QStringLiteral("很弱：mail（工作）")), 0);
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("这个记录已经修改或删除")});

    // Opened again, it shows the list as it is now, in the same window.
    Control<QAction>(window, "口令体检")->trigger();
    QCOMPARE(window->findChildren<HealthCheckDialog*>().size(), 1);
    QCOMPARE(Lines(tree).first(), QStringLiteral("共用的口令（0 组）"));
}

QTEST_MAIN(TestPasswordTools)
#include "tst_passwordtools.moc"
