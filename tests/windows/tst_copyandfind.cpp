// The main window's copy keys and find box, driven through its real widgets after a real
// login against a real store: what lands on the clipboard and when it leaves again, which
// records the find box shows, and that every action takes the record the user sees.

#include "WindowTestSupport.h"
#include "support/ChildProcess.h"

#include "app/FindBox.h"
#include "app/ListView.h"
#include "app/SecretClipboard.h"
#include "app/Toolkit.h"
#include "windows/LoginWindow.h"
#include "windows/MainWindow.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>

#include <cstdio>
#include <cstdlib>

using namespace kv;
using namespace std::chrono_literals;
using kvtest::MessageBoxes;

namespace {

QString ClipboardText()
{
    return QApplication::clipboard()->text();
}

QByteArray ClipboardHint()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data ? data->data(QStringLiteral("x-kde-passwordManagerHint")) : QByteArray();
}

// The records the list shows, top to bottom, as "ID|user|password|remark".
QStringList Shown(MainWindow* window)
{
    QStringList rows;
    const QAbstractItemModel* shown = window->主界面_超级列表框->model();
    for (int row = 0; row < shown->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < 4; ++column)
            cells << shown->index(row, column).data().toString();
        rows << cells.join(u'|');
    }
    return rows;
}

QStringList Sorted(QStringList rows)
{
    rows.sort();
    return rows;
}

// Clicks the row the list shows at that place, as a person picks a record.
void Pick(MainWindow* window, int shownRow)
{
    ListView* list = window->主界面_超级列表框;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(shownRow, 1)).center());
}

// Opens the find box with Ctrl+F and types the text into it.
void Find(MainWindow* window, const QString& text)
{
    QTest::keyClick(window->主界面_超级列表框, Qt::Key_F, Qt::ControlModifier);
    kvtest::Type(window->主界面_查找编辑框, text);
}

} // namespace

class TestCopyAndFind : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void copyWaysPutTheRightText_data();
    void copyWaysPutTheRightText();
    void clipboardLeftAloneWhenNoLongerOurs();
    void copyNeedsASelectedRecord();
    void clearedWhenGoingBackToLogin();
    void clearedWhenTheProgramEnds();
    void findNarrowsByUserNameAndRemark_data();
    void findNarrowsByUserNameAndRemark();
    void actionsTakeTheRecordShown();
    void findKeepsItsTextAcrossChanges();
    void escClosesFindBoxThenWindow();

private:
    MainWindow* LogIn();

    std::unique_ptr<kvtest::RunDirectory> run_;
};

void TestCopyAndFind::init()
{
    SecretClipboard::SetClearDelay(60s); // long enough never to decide a test by itself
    QApplication::clipboard()->clear();
    run_ = std::make_unique<kvtest::RunDirectory>();
    QVERIFY(run_->IsValid());
    QVERIFY(run_->AddUser(QStringLiteral("alice"), QStringLiteral("a1")));
    QVERIFY(run_->Run({statements::RecordInsert("alice", "1", "mail", "m-pass", "工作"),
                       statements::RecordInsert("alice", "2", "bank", "b-pass", ""),
                       statements::RecordInsert("alice", "3", "game", "g-pass", "周末"),
                       statements::RecordInsert("alice", "4", "Steam42", "42-secret", "Ärger"),
                       statements::RecordInsert("alice", "5", "MAILBOX", "x-pass", "备用")}));
}

void TestCopyAndFind::cleanup()
{
    delete AliveWindow<MainWindow>();
    delete AliveWindow<LoginWindow>();
    QTRY_VERIFY(!AliveWindow<LoginWindow>());
    run_.reset();
}

MainWindow* TestCopyAndFind::LogIn()
{
    return kvtest::LogInThroughWindow(QStringLiteral("alice"), QStringLiteral("a1"));
}

void TestCopyAndFind::copyWaysPutTheRightText_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("copied");
    QTest::addColumn<QString>("note");
    const QString password = QStringLiteral("b-pass"), user = QStringLiteral("bank");
    const QString passwordNote = QStringLiteral("口令已复制，1 秒后清除");
    const QString userNote = QStringLiteral("用户名已复制，1 秒后清除");
    QTest::newRow("Ctrl+C") << "ctrl+c" << password << passwordNote;
    QTest::newRow("Ctrl+B") << "ctrl+b" << user << userNote;
    QTest::newRow("double click") << "double" << password << passwordNote;
    QTest::newRow("menu 复制口令") << "menu-password" << password << passwordNote;
    QTest::newRow("menu 复制用户名") << "menu-user" << user << userNote;
}

// Each way copies the picked record's text marked secret, with the note shown over the
// list's lower edge until the shortened countdown clears both.
void TestCopyAndFind::copyWaysPutTheRightText()
{
    QFETCH(QString, way);
    QFETCH(QString, copied);
    QFETCH(QString, note);
    SecretClipboard::SetClearDelay(300ms);
    MainWindow* window = LogIn();
    QVERIFY(window);
    ListView* list = window->主界面_超级列表框;
    const int bank = Shown(window).indexOf(QStringLiteral("2|bank|b-pass|"));
    QVERIFY(bank >= 0);
    Pick(window, bank);
    QCOMPARE(window->RecordAt(list->CurrentSelection()).id, QStringLiteral("2"));

    if (way == QLatin1String("ctrl+c"))
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    else if (way == QLatin1String("ctrl+b"))
        QTest::keyClick(list, Qt::Key_B, Qt::ControlModifier);
    else if (way == QLatin1String("double")) {
        // As the platform delivers it: press and release, then the double click.
        const QPoint at = list->visualRect(list->model()->index(bank, 3)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    } else
        (way == QLatin1String("menu-user") ? window->复制用户名 : window->复制口令)->trigger();

    QCOMPARE(ClipboardText(), copied);
    QCOMPARE(ClipboardHint(), QByteArray("secret"));
    QLabel* shownNote = window->主界面_复制提示标签;
    QVERIFY(shownNote->isVisible());
    QCOMPARE(shownNote->text(), note);
    QVERIFY(list->geometry().contains(shownNote->geometry()));
    QVERIFY(shownNote->geometry().bottom() > list->geometry().center().y());

    QTRY_VERIFY_WITH_TIMEOUT(ClipboardText().isEmpty(), 10000);
    QVERIFY(!shownNote->isVisible());
}

// Something else copied meanwhile, by this program or another, stays where it is.
void TestCopyAndFind::clipboardLeftAloneWhenNoLongerOurs()
{
    SecretClipboard::SetClearDelay(300ms);
    MainWindow* window = LogIn();
    QVERIFY(window);
    QTest::keyClick(window->主界面_超级列表框, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(!ClipboardText().isEmpty());
    QVERIFY(window->主界面_复制提示标签->isVisible());
    QApplication::clipboard()->setText(QStringLiteral("copied elsewhere"));
    // The note goes: the clipboard no longer holds the secret.
    QTRY_VERIFY(!window->主界面_复制提示标签->isVisible());
    QTest::qWait(600); // past the countdown: nothing more may happen, not a timing check
    QCOMPARE(ClipboardText(), QStringLiteral("copied elsewhere"));

    // A new copy after the countdown starts over and clears again.
    QTest::keyClick(window->主界面_超级列表框, Qt::Key_B, Qt::ControlModifier);
    QVERIFY(!ClipboardText().isEmpty() && ClipboardText() != QLatin1String("copied elsewhere"));
    QTRY_VERIFY_WITH_TIMEOUT(ClipboardText().isEmpty(), 10000);
}

// No record picked, or a panel open: the keys copy nothing and the menu items are off.
void TestCopyAndFind::copyNeedsASelectedRecord()
{
    MainWindow* window = LogIn();
    QVERIFY(window);
    ListView* list = window->主界面_超级列表框;
    QApplication::clipboard()->setText(QStringLiteral("mine"));

    list->selectionModel()->clearSelection();
    QCOMPARE(list->CurrentSelection(), -1);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_B, Qt::ControlModifier);
    QMenu* menu = window->主界面右击;
    const QPoint below(10, list->viewport()->height() - 5);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, below,
                                 list->viewport()->mapToGlobal(below));
    QApplication::sendEvent(list->viewport(), &rightClick);
    QTRY_VERIFY(menu->isVisible());
    QStringList items;
    for (QAction* action : menu->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(items, (QStringList{"添加", "修改", "删除", "-", "复制用户名", "复制口令", "-",
                                 "导入…", "导出…"}));
    QVERIFY(!window->复制用户名->isEnabled() && !window->复制口令->isEnabled());
    menu->hide();
    QCOMPARE(ClipboardText(), QStringLiteral("mine"));

    // With the add panel open the list's record is out of reach.
    Pick(window, 0);
    QTest::mouseClick(window->主界面_添加按钮, Qt::LeftButton);
    QTest::keyClick(window->主界面_添加用户编辑框, Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(ClipboardText(), QStringLiteral("mine"));
    QVERIFY(!window->主界面_复制提示标签->isVisible());
    // Ctrl+C in an edit box copies its own selected text, as everywhere else.
    kvtest::Type(window->主界面_添加用户编辑框, QStringLiteral("typed"));
    window->主界面_添加用户编辑框->selectAll();
    QTest::keyClick(window->主界面_添加用户编辑框, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(ClipboardText(), QStringLiteral("typed"));
}

void TestCopyAndFind::clearedWhenGoingBackToLogin()
{
    MainWindow* window = LogIn();
    QVERIFY(window);
    QTest::keyClick(window->主界面_超级列表框, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(!ClipboardText().isEmpty());
    QTest::mouseClick(window->主界面_返回按钮, Qt::LeftButton);
    QVERIFY(ClipboardText().isEmpty());
    QTRY_VERIFY(!AliveWindow<MainWindow>());

    // The window going any other way takes the secret along too.
    window = LogIn();
    QVERIFY(window);
    QTest::keyClick(window->主界面_超级列表框, Qt::Key_B, Qt::ControlModifier);
    QVERIFY(!ClipboardText().isEmpty());
    delete window;
    QVERIFY(ClipboardText().isEmpty());
}

// ExitProgram skips Qt's shutdown: the clipboard is cleared by an exit hook. The child
// prints what the clipboard holds from a hook that runs after it.
void TestCopyAndFind::clearedWhenTheProgramEnds()
{
    if (kvtest::ChildScenario() == QLatin1String("esc")) {
        QTimer::singleShot(0, [this] {
            MainWindow* window = LogIn();
            if (!window)
                std::exit(3);
            AddExitHook([] {
                std::printf("AT EXIT [%s]\n", qPrintable(ClipboardText()));
                std::fflush(stdout);
            });
            QTest::keyClick(window->主界面_超级列表框, Qt::Key_C, Qt::ControlModifier);
            std::printf("COPIED [%s]\n", qPrintable(ClipboardText()));
            QTest::keyClick(window->主界面_超级列表框, Qt::Key_Escape);
            std::puts("STILL RUNNING");
        });
        RunProgram<LoginWindow>();
        std::exit(4);
    }
    const kvtest::ChildOutcome child =
        kvtest::RunChild(QString::fromLatin1(QTest::currentTestFunction()), "esc");
    QVERIFY2(!child.crashed, qPrintable(child.output));
    QCOMPARE(child.exitCode, 0);
    QVERIFY2(child.output.contains(QStringLiteral("COPIED [")) &&
                 !child.output.contains(QStringLiteral("COPIED []")),
             qPrintable(child.output));
    QVERIFY2(child.output.contains(QStringLiteral("AT EXIT []")), qPrintable(child.output));
    QVERIFY(!child.output.contains(QStringLiteral("STILL RUNNING")));
}

void TestCopyAndFind::findNarrowsByUserNameAndRemark_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("Latin, any case") << "mAiL" << QStringList{"1", "5"};
    QTest::newRow("Chinese in a remark") << "周" << QStringList{"3"};
    QTest::newRow("digits") << "42" << QStringList{"4"};
    QTest::newRow("letter outside ASCII, other case") << "äRGER" << QStringList{"4"};
    QTest::newRow("passwords are not searched") << "pass" << QStringList{};
    QTest::newRow("nothing typed") << "" << QStringList{"1", "2", "3", "4", "5"};
}

void TestCopyAndFind::findNarrowsByUserNameAndRemark()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, ids);
    MainWindow* window = LogIn();
    QVERIFY(window);
    const QRect listPlace = window->主界面_超级列表框->geometry();
    Find(window, typed);
    FindBox* box = window->主界面_查找编辑框;
    QVERIFY(box->isVisible());
    QVERIFY(box->isClearButtonEnabled());
    QCOMPARE(QApplication::focusWidget(), box);
    // Over the list's lower edge; the list itself does not move.
    QCOMPARE(window->主界面_超级列表框->geometry(), listPlace);
    QVERIFY(listPlace.contains(box->geometry()));
    QVERIFY(box->geometry().bottom() > listPlace.center().y());

    QStringList shownIds;
    for (const QString& row : Shown(window))
        shownIds << row.section(u'|', 0, 0);
    QCOMPARE(Sorted(shownIds), ids);
    // A record shown is always picked; none when none is shown.
    ListView* list = window->主界面_超级列表框;
    if (ids.isEmpty())
        QCOMPARE(list->CurrentSelection(), -1);
    else
        QVERIFY(ids.contains(window->RecordAt(list->CurrentSelection()).id));
}

// With a filter on, delete, change and copy each take the record picked among those shown.
void TestCopyAndFind::actionsTakeTheRecordShown()
{
    MainWindow* window = LogIn();
    QVERIFY(window);
    ListView* list = window->主界面_超级列表框;
    Find(window, QStringLiteral("a"));
    QCOMPARE(Shown(window).size(), 5); // every record has an "a"
    // Ctrl+F again from the list puts the focus back into the box, its text selected, so
    // what is typed next replaces it.
    Pick(window, 0);
    QVERIFY(QApplication::focusWidget() != window->主界面_查找编辑框);
    Find(window, QStringLiteral("m"));
    QCOMPARE(window->主界面_查找编辑框->text(), QStringLiteral("m"));
    const QStringList shown = Shown(window);
    QCOMPARE(shown.size(), 4); // mail, game, Steam42, MAILBOX
    // From the box, Down moves through the records shown, and Ctrl+C with nothing
    // selected in the box copies the picked record's password.
    FindBox* box = window->主界面_查找编辑框;
    QCOMPARE(QApplication::focusWidget(), box);
    Pick(window, 1);
    box->setFocus();
    box->deselect();
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), box);
    const QString picked = shown.at(2);
    QCOMPARE(window->RecordAt(list->CurrentSelection()).id, picked.section(u'|', 0, 0));
    const QString pickedId = picked.section(u'|', 0, 0);

    // Copy.
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(ClipboardText(), picked.section(u'|', 2, 2));
    QCOMPARE(box->text(), QStringLiteral("m"));

    // Change, through the menu's "修改".
    window->主界面右击->actions().at(1)->trigger();
    QCOMPARE(window->主界面_修改用户编辑框->text(), picked.section(u'|', 1, 1));
    window->主界面_修改备注编辑框->clear();
    kvtest::Type(window->主界面_修改备注编辑框, QStringLiteral("changed"));
    MessageBoxes boxes;
    QTest::mouseClick(window->主界面_修改保存按钮, Qt::LeftButton);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u',')));
    const QString changed = picked.section(u'|', 0, 2) + QStringLiteral("|changed");
    QVERIFY(run_->Records(QStringLiteral("alice")).contains(changed));
    QCOMPARE(run_->Records(QStringLiteral("alice")).size(), 5);

    // Delete: pick it again among those shown.
    const int again = Shown(window).indexOf(changed);
    QVERIFY(again >= 0);
    Pick(window, again);
    QTest::mouseClick(window->主界面_删除按钮, Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("你确定删除？")});
    const QStringList left = run_->Records(QStringLiteral("alice"));
    QCOMPARE(left.size(), 4);
    for (const QString& row : left)
        QVERIFY2(row.section(u'|', 0, 0) != pickedId, qPrintable(row));
}

// Adding, changing or deleting keeps the find text and the narrowed list.
void TestCopyAndFind::findKeepsItsTextAcrossChanges()
{
    MainWindow* window = LogIn();
    QVERIFY(window);
    Find(window, QStringLiteral("MAIL"));
    QCOMPARE(Shown(window).size(), 2);

    MessageBoxes boxes;
    QTest::mouseClick(window->主界面_添加按钮, Qt::LeftButton);
    QVERIFY(!window->主界面_查找编辑框->isEnabled());
    kvtest::Type(window->主界面_添加用户编辑框, QStringLiteral("gmail"));
    kvtest::Type(window->主界面_添加口令编辑框, QStringLiteral("g2"));
    QTest::mouseClick(window->主界面_添加用户按钮, Qt::LeftButton);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u',')));
    QVERIFY(window->主界面_查找编辑框->isVisible() && window->主界面_查找编辑框->isEnabled());
    QCOMPARE(window->主界面_查找编辑框->text(), QStringLiteral("MAIL"));
    QCOMPARE(Shown(window).size(), 3);
    QVERIFY(window->主界面_超级列表框->CurrentSelection() != -1);

    QTest::mouseClick(window->主界面_全部删除按钮, Qt::LeftButton);
    QCOMPARE(boxes.texts,
             (QStringList{QStringLiteral("你确定全部删除？"), QStringLiteral("全部删除成功")}));
    QCOMPARE(window->主界面_查找编辑框->text(), QStringLiteral("MAIL"));
    QVERIFY(Shown(window).isEmpty());
    QVERIFY(window->主界面_查找编辑框->isVisible());
}

// Esc in the find box closes it and shows every record; the window stays. Esc anywhere
// else still ends the program.
void TestCopyAndFind::escClosesFindBoxThenWindow()
{
    if (kvtest::ChildScenario() == QLatin1String("esc")) {
        QTimer::singleShot(0, [this] {
            MainWindow* window = LogIn();
            if (!window)
                std::exit(3);
            Find(window, QStringLiteral("bank"));
            std::printf("NARROWED %d\n", int(Shown(window).size()));
            QTest::keyClick(window->主界面_查找编辑框, Qt::Key_Escape);
            std::printf("FIND CLOSED %d %d %s\n", int(Shown(window).size()),
                        int(window->主界面_查找编辑框->isVisible()),
                        QApplication::focusWidget() == window->主界面_超级列表框 ? "list" : "?");
            std::fflush(stdout);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            std::puts("STILL RUNNING");
        });
        RunProgram<LoginWindow>();
        std::exit(4);
    }
    const kvtest::ChildOutcome child =
        kvtest::RunChild(QString::fromLatin1(QTest::currentTestFunction()), "esc");
    QVERIFY2(!child.crashed, qPrintable(child.output));
    QCOMPARE(child.exitCode, 0);
    QVERIFY2(child.output.contains(QStringLiteral("NARROWED 1")), qPrintable(child.output));
    QVERIFY2(child.output.contains(QStringLiteral("FIND CLOSED 5 0 list")),
             qPrintable(child.output));
    QVERIFY(!child.output.contains(QStringLiteral("STILL RUNNING")));
}

QTEST_MAIN(TestCopyAndFind)
#include "tst_copyandfind.moc"
