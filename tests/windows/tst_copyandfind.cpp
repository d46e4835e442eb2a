// The main window's copy keys and find box, driven through its real widgets after a real
// login against a real store: what lands on the clipboard and when it leaves again, which
// records the find box shows, and that every action takes the record the user sees.

#include "WindowTestSupport.h"
#include "support/ChildProcess.h"

#include "app/CountdownNote.h"
#include "app/FindBox.h"
#include "app/ListView.h"
#include "app/SecretClipboard.h"
#include "app/Toolkit.h"
#include "windows/LoginFlow.h"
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
using kvtest::Control;
using kvtest::MessageBoxes;

namespace {

// Where the main window's list is described.
const QRect kListPlace(8, 8, 304, 200);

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
// The records the list shows, top to bottom, each text as its cell shows it.
QList<Record> Shown(MainWindow* window)
{
    QList<Record> rows;
    const QAbstractItemModel* shown = Control<ListView>(window, "主界面_超级列表框")->model();
    for (int row = 0; row < shown->rowCount(); ++row) {
        Record record;
        record.id = shown->index(row, 0).data().toString();
        for (std::size_t f = 0; f < kRecordFieldCount; ++f)
            record.*kRecordFields[f].text =
                shown->index(row, MainWindow::ListColumn(f)).data().toString();
        rows << record;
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
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(shownRow, 1)).center());
}

// Opens the find box with Ctrl+F and types the text into it.
void Find(MainWindow* window, const QString& text)
{
    QTest::keyClick(Control<ListView>(window, "主界面_超级列表框"), Qt::Key_F, Qt::ControlModifier);
    kvtest::Type(Control<FindBox>(window, "主界面_查找编辑框"), text);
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
    void findByPinyin_data();
    void findByPinyin();
    void actionsTakeTheRecordShown();
    void findKeepsItsTextAcrossChanges();
    void escClosesFindBoxThenWindow_data();
    void escClosesFindBoxThenWindow();
    void findBoxAndNoteShortenTheList();
    void copyNoteCountsDown();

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
    QVERIFY(run_->Run({statements::RecordInsert("alice", {"1", "mail", "m-pass", "工作"}),
                       statements::RecordInsert("alice", {"2", "bank", "b-pass", ""}),
                       statements::RecordInsert("alice", {"3", "game", "g-pass", "周末"}),
                       statements::RecordInsert("alice", {"4", "Steam42", "42-secret", "Ärger"}),
                       statements::RecordInsert("alice", {"5", "MAILBOX", "x-pass", "备用"})}));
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
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    const int bank = Shown(window).indexOf(Record("2", "bank", "b-pass", ""));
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
        (way == QLatin1String("menu-user") ? Control<QAction>(window, "复制用户名")
                                           : Control<QAction>(window, "复制口令"))
            ->trigger();

    QCOMPARE(ClipboardText(), copied);
    QCOMPARE(ClipboardHint(), QByteArray("secret"));
    QLabel* shownNote = Control<CountdownNote>(window, "主界面_复制提示标签");
    QVERIFY(shownNote->isVisible());
    QCOMPARE(shownNote->text(), note);
    // Just under the list, which is made shorter for it.
    QCOMPARE(shownNote->geometry().top(), list->geometry().bottom() + 1);
    QCOMPARE(shownNote->geometry().bottom(), kListPlace.bottom());

    QTRY_VERIFY_WITH_TIMEOUT(ClipboardText().isEmpty(), 10000);
    QVERIFY(!shownNote->isVisible());
}

// Something else copied meanwhile, by this program or another, stays where it is.
void TestCopyAndFind::clipboardLeftAloneWhenNoLongerOurs()
{
    SecretClipboard::SetClearDelay(300ms);
    MainWindow* window = LogIn();
    QVERIFY(window);
    QTest::keyClick(Control<ListView>(window, "主界面_超级列表框"), Qt::Key_C, Qt::ControlModifier);
    QVERIFY(!ClipboardText().isEmpty());
    QVERIFY(Control<CountdownNote>(window, "主界面_复制提示标签")->isVisible());
    QApplication::clipboard()->setText(QStringLiteral("copied elsewhere"));
    // The note goes: the clipboard no longer holds the secret.
    QTRY_VERIFY(!Control<CountdownNote>(window, "主界面_复制提示标签")->isVisible());
    QTest::qWait(600); // past the countdown: nothing more may happen, not a timing check
    QCOMPARE(ClipboardText(), QStringLiteral("copied elsewhere"));

    // A new copy after the countdown starts over and clears again.
    QTest::keyClick(Control<ListView>(window, "主界面_超级列表框"), Qt::Key_B, Qt::ControlModifier);
    QVERIFY(!ClipboardText().isEmpty() && ClipboardText() != QLatin1String("copied elsewhere"));
    QTRY_VERIFY_WITH_TIMEOUT(ClipboardText().isEmpty(), 10000);
}

// No record picked, or a panel open: the keys copy nothing and the menu items are off.
void TestCopyAndFind::copyNeedsASelectedRecord()
{
    MainWindow* window = LogIn();
    QVERIFY(window);
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    QApplication::clipboard()->setText(QStringLiteral("mine"));

    list->selectionModel()->clearSelection();
    QCOMPARE(list->CurrentSelection(), -1);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_B, Qt::ControlModifier);
    QMenu* menu = Control<QMenu>(window, "主界面右击");
    const QPoint below(10, list->viewport()->height() - 5);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, below,
                                 list->viewport()->mapToGlobal(below));
    QApplication::sendEvent(list->viewport(), &rightClick);
    QTRY_VERIFY(menu->isVisible());
    QStringList items;
    for (QAction* action : menu->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(items, (QStringList{"添加", "修改", "删除", "-", "详细信息…", "复制用户名", "复制口令",
                                 "复制验证码", "打开网址", "-", "导入…", "导出…", "合并…", "-",
                                 "隐藏口令", "口令体检…", "-", "加密我的记录…"}));
    for (const char* item : {"详细信息", "复制用户名", "复制口令", "复制验证码", "打开网址"})
        QVERIFY2(!Control<QAction>(window, item)->isEnabled(), item);
    menu->hide();
    QCOMPARE(ClipboardText(), QStringLiteral("mine"));

    // With the add panel open the list's record is out of reach.
    Pick(window, 0);
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
    QTest::keyClick(Control<QLineEdit>(window, "主界面_添加用户编辑框"), Qt::Key_B,
                    Qt::ControlModifier);
    QCOMPARE(ClipboardText(), QStringLiteral("mine"));
    QVERIFY(!Control<CountdownNote>(window, "主界面_复制提示标签")->isVisible());
    // Ctrl+C in an edit box copies its own selected text, as everywhere else.
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), QStringLiteral("typed"));
    Control<QLineEdit>(window, "主界面_添加用户编辑框")->selectAll();
    QTest::keyClick(Control<QLineEdit>(window, "主界面_添加用户编辑框"), Qt::Key_C,
                    Qt::ControlModifier);
    QCOMPARE(ClipboardText(), QStringLiteral("typed"));
}

void TestCopyAndFind::clearedWhenGoingBackToLogin()
{
    MainWindow* window = LogIn();
    QVERIFY(window);
    QTest::keyClick(Control<ListView>(window, "主界面_超级列表框"), Qt::Key_C, Qt::ControlModifier);
    QVERIFY(!ClipboardText().isEmpty());
    QTest::mouseClick(Control<QPushButton>(window, "主界面_返回按钮"), Qt::LeftButton);
    QVERIFY(ClipboardText().isEmpty());
    QTRY_VERIFY(!AliveWindow<MainWindow>());

    // The window going any other way takes the secret along too.
    window = LogIn();
    QVERIFY(window);
    QTest::keyClick(Control<ListView>(window, "主界面_超级列表框"), Qt::Key_B, Qt::ControlModifier);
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
            QTest::keyClick(Control<ListView>(window, "主界面_超级列表框"), Qt::Key_C,
                            Qt::ControlModifier);
            std::printf("COPIED [%s]\n", qPrintable(ClipboardText()));
            QTest::keyClick(Control<ListView>(window, "主界面_超级列表框"), Qt::Key_Escape);
            std::puts("STILL RUNNING");
        });
        RunLoginWindow();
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
    Find(window, typed);
    FindBox* box = Control<FindBox>(window, "主界面_查找编辑框");
    QVERIFY(box->isVisible());
    QVERIFY(box->isClearButtonEnabled());
    QCOMPARE(QApplication::focusWidget(), box);

    QStringList shownIds;
    for (const Record& row : Shown(window))
        shownIds << row.id;
    QCOMPARE(Sorted(shownIds), ids);
    // A record shown is always picked; none when none is shown.
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    if (ids.isEmpty())
        QCOMPARE(list->CurrentSelection(), -1);
    else
        QVERIFY(ids.contains(window->RecordAt(list->CurrentSelection()).id));
}

void TestCopyAndFind::findByPinyin_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("initials") << "zfb" << QStringList{"6"};
    QTest::newRow("full pinyin, any case") << "ZhiFuBao" << QStringList{"6"};
    QTest::newRow("inside the full key") << "fubao" << QStringList{"6"};
    QTest::newRow("Latin beside Han") << "qqyx" << QStringList{"7"};
    QTest::newRow("a remark's initials") << "zm" << QStringList{"3"};
    QTest::newRow("a remark's full pinyin") << "gongzuo" << QStringList{"1", "7"};
    QTest::newRow("not across two keys") << "baozfb" << QStringList{};
    QTest::newRow("not across two columns") << "yxgz" << QStringList{};
    QTest::newRow("Chinese still as typed") << "支付" << QStringList{"6"};
}

// Latin letters also find Chinese account names and remarks by their pinyin.
void TestCopyAndFind::findByPinyin()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, ids);
    QVERIFY(run_->AddRecord(QStringLiteral("alice"), 6, QStringLiteral("支付宝"),
                            QStringLiteral("zfb-pass")));
    QVERIFY(run_->AddRecord(QStringLiteral("alice"), 7, QStringLiteral("QQ邮箱"),
                            QStringLiteral("qq-pass"), QStringLiteral("工作")));
    MainWindow* window = LogIn();
    QVERIFY(window);
    Find(window, typed);
    QStringList shownIds;
    for (const Record& row : Shown(window))
        shownIds << row.id;
    QCOMPARE(Sorted(shownIds), ids);

    // The keys follow the records: a record changed is found by its new name.
    if (typed != QLatin1String("zfb"))
        return;
    Control<QMenu>(window, "主界面右击")->actions().at(1)->trigger(); // 修改 the record shown
    Control<QLineEdit>(window, "主界面_修改用户编辑框")->clear();
    kvtest::Type(Control<QLineEdit>(window, "主界面_修改用户编辑框"), QStringLiteral("淘宝"));
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "主界面_修改保存按钮"), Qt::LeftButton);
    QVERIFY(Shown(window).isEmpty());
    Control<FindBox>(window, "主界面_查找编辑框")->selectAll();
    kvtest::Type(Control<FindBox>(window, "主界面_查找编辑框"), QStringLiteral("tb"));
    QCOMPARE(Shown(window).size(), 1);
    QCOMPARE(Shown(window).first().id, QStringLiteral("6"));
    QCOMPARE(Shown(window).first().user, QStringLiteral("淘宝"));
}

// With a filter on, delete, change and copy each take the record picked among those shown.
void TestCopyAndFind::actionsTakeTheRecordShown()
{
    MainWindow* window = LogIn();
    QVERIFY(window);
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    Find(window, QStringLiteral("a"));
    QCOMPARE(Shown(window).size(), 5); // every record has an "a"
    // Ctrl+F again from the list puts the focus back into the box, its text selected, so
    // what is typed next replaces it.
    Pick(window, 0);
    QVERIFY(QApplication::focusWidget() != Control<FindBox>(window, "主界面_查找编辑框"));
    Find(window, QStringLiteral("m"));
    QCOMPARE(Control<FindBox>(window, "主界面_查找编辑框")->text(), QStringLiteral("m"));
    const QList<Record> shown = Shown(window);
    QCOMPARE(shown.size(), 4); // mail, game, Steam42, MAILBOX
    // From the box, Down moves through the records shown, and Ctrl+C with nothing
    // selected in the box copies the picked record's password.
    FindBox* box = Control<FindBox>(window, "主界面_查找编辑框");
    QCOMPARE(QApplication::focusWidget(), box);
    Pick(window, 1);
    box->setFocus();
    box->deselect();
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), box);
    const Record picked = shown.at(2);
    QCOMPARE(window->RecordAt(list->CurrentSelection()).id, picked.id);
    const QString pickedId = picked.id;

    // Copy.
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(ClipboardText(), picked.password);
    QCOMPARE(box->text(), QStringLiteral("m"));

    // Change, through the menu's "修改".
    Control<QMenu>(window, "主界面右击")->actions().at(1)->trigger();
    QCOMPARE(Control<QLineEdit>(window, "主界面_修改用户编辑框")->text(), picked.user);
    Control<QLineEdit>(window, "主界面_修改备注编辑框")->clear();
    kvtest::Type(Control<QLineEdit>(window, "主界面_修改备注编辑框"), QStringLiteral("changed"));
    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "主界面_修改保存按钮"), Qt::LeftButton);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u',')));
    const Record changed(picked.id, picked.user, picked.password, QStringLiteral("changed"));
    QVERIFY(run_->Records(QStringLiteral("alice")).contains(changed));
    QCOMPARE(run_->Records(QStringLiteral("alice")).size(), 5);

    // Delete: pick it again among those shown.
    const int again = Shown(window).indexOf(changed);
    QVERIFY(again >= 0);
    Pick(window, again);
    QTest::mouseClick(Control<QPushButton>(window, "主界面_删除按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("你确定删除？")});
    const QList<Record> left = run_->Records(QStringLiteral("alice"));
    QCOMPARE(left.size(), 4);
    for (const Record& row : left)
        QVERIFY2(row.id != pickedId, qPrintable(row.id));
}

// Adding, changing or deleting keeps the find text and the narrowed list.
void TestCopyAndFind::findKeepsItsTextAcrossChanges()
{
    MainWindow* window = LogIn();
    QVERIFY(window);
    Find(window, QStringLiteral("MAIL"));
    QCOMPARE(Shown(window).size(), 2);

    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
    QVERIFY(!Control<FindBox>(window, "主界面_查找编辑框")->isEnabled());
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), QStringLiteral("gmail"));
    kvtest::Type(Control<QLineEdit>(window, "主界面_添加口令编辑框"), QStringLiteral("g2"));
    QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(u',')));
    QVERIFY(Control<FindBox>(window, "主界面_查找编辑框")->isVisible() &&
            Control<FindBox>(window, "主界面_查找编辑框")->isEnabled());
    QCOMPARE(Control<FindBox>(window, "主界面_查找编辑框")->text(), QStringLiteral("MAIL"));
    QCOMPARE(Shown(window).size(), 3);
    QVERIFY(Control<ListView>(window, "主界面_超级列表框")->CurrentSelection() != -1);

    QTest::mouseClick(Control<QPushButton>(window, "主界面_全部删除按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts,
             (QStringList{QStringLiteral("你确定全部删除？"), QStringLiteral("全部删除成功")}));
    QCOMPARE(Control<FindBox>(window, "主界面_查找编辑框")->text(), QStringLiteral("MAIL"));
    QVERIFY(Shown(window).isEmpty());
    QVERIFY(Control<FindBox>(window, "主界面_查找编辑框")->isVisible());
}

void TestCopyAndFind::escClosesFindBoxThenWindow_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("in the find box") << "box";
    QTest::newRow("on the list") << "list";
    QTest::newRow("on a side button") << "button";
}

// While the find box is open, Esc closes it and shows every record wherever the focus is
// in the window; the window stays. The next Esc ends the program as described.
void TestCopyAndFind::escClosesFindBoxThenWindow()
{
    QFETCH(QString, focus);
    if (!kvtest::ChildScenario().isEmpty()) {
        QTimer::singleShot(0, [this, focus] {
            MainWindow* window = LogIn();
            if (!window)
                std::exit(3);
            Find(window, QStringLiteral("bank"));
            std::printf("NARROWED %d\n", int(Shown(window).size()));
            if (focus == QLatin1String("list"))
                Control<ListView>(window, "主界面_超级列表框")->setFocus();
            else if (focus == QLatin1String("button"))
                Control<QPushButton>(window, "主界面_返回按钮")->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            std::printf("FIND CLOSED %d %d %s\n", int(Shown(window).size()),
                        int(Control<FindBox>(window, "主界面_查找编辑框")->isVisible()),
                        Control<FindBox>(window, "主界面_查找编辑框")->text().isEmpty()
                            ? "empty"
                            : "text left");
            std::fflush(stdout);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            std::puts("STILL RUNNING");
        });
        RunLoginWindow();
        std::exit(4);
    }
    // The child runs this row only ("function:row").
    const kvtest::ChildOutcome child =
        kvtest::RunChild(QStringLiteral("%1:%2").arg(QLatin1String(QTest::currentTestFunction()),
                                                     QLatin1String(QTest::currentDataTag())),
                         focus);
    QVERIFY2(!child.crashed, qPrintable(child.output));
    QCOMPARE(child.exitCode, 0);
    QVERIFY2(child.output.contains(QStringLiteral("NARROWED 1")), qPrintable(child.output));
    QVERIFY2(child.output.contains(QStringLiteral("FIND CLOSED 5 0 empty")),
             qPrintable(child.output));
    QVERIFY(!child.output.contains(QStringLiteral("STILL RUNNING")));
}

// The find box and the copy note take their height from the list, never a row: the list
// is shorter while they show, its last row can still be scrolled into full view, and it
// gets its described place back when they go.
void TestCopyAndFind::findBoxAndNoteShortenTheList()
{
    QList<Statement> many;
    for (int id = 6; id <= 40; ++id)
        many << statements::RecordInsert(
            "alice", {QString::number(id), QStringLiteral("extra%1").arg(id), "p", ""});
    QVERIFY(run_->Run(many));
    MainWindow* window = LogIn();
    QVERIFY(window);
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    FindBox* box = Control<FindBox>(window, "主界面_查找编辑框");
    QLabel* note = Control<CountdownNote>(window, "主界面_复制提示标签");
    QCOMPARE(list->geometry(), kListPlace);

    const auto lastRowFullyShown = [list] {
        const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 1);
        list->scrollTo(last);
        const QRect row = list->visualRect(last);
        return row.isValid() && list->viewport()->rect().contains(row);
    };

    Find(window, QString());
    QCOMPARE(list->geometry(), QRect(8, 8, 304, 200 - box->height()));
    QCOMPARE(box->geometry().top(), list->geometry().bottom() + 1);
    QCOMPARE(box->geometry().bottom(), kListPlace.bottom());
    QVERIFY(lastRowFullyShown());

    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(note->isVisible());
    QCOMPARE(list->geometry().height(), 200 - box->height() - note->height());
    QCOMPARE(note->geometry().top(), list->geometry().bottom() + 1);
    QCOMPARE(box->geometry().top(), note->geometry().bottom() + 1);
    QVERIFY(lastRowFullyShown());

    QTest::keyClick(box, Qt::Key_Escape);
    QCOMPARE(list->geometry(), QRect(8, 8, 304, 200 - note->height()));
    QCOMPARE(note->geometry().bottom(), kListPlace.bottom());
    SecretClipboard::Instance().Clear();
    QVERIFY(!note->isVisible());
    QCOMPARE(list->geometry(), kListPlace);
}

// The note counts the seconds down with its own timer, which runs only while it shows.
void TestCopyAndFind::copyNoteCountsDown()
{
    SecretClipboard::SetClearDelay(10s);
    MainWindow* window = LogIn();
    QVERIFY(window);
    CountdownNote* note = Control<CountdownNote>(window, "主界面_复制提示标签");
    QVERIFY(!note->Counting());
    QTest::keyClick(Control<ListView>(window, "主界面_超级列表框"), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(note->text(), QStringLiteral("口令已复制，10 秒后清除"));
    QVERIFY(note->Counting());
    QTRY_COMPARE_WITH_TIMEOUT(note->text(), QStringLiteral("口令已复制，9 秒后清除"), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(note->text(), QStringLiteral("口令已复制，8 秒后清除"), 3000);

    // A new copy starts over from the full delay.
    QTest::keyClick(Control<ListView>(window, "主界面_超级列表框"), Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(note->text(), QStringLiteral("用户名已复制，10 秒后清除"));

    QApplication::clipboard()->setText(QStringLiteral("copied elsewhere"));
    QTRY_VERIFY(!note->isVisible());
    QVERIFY(!note->Counting());
}

QTEST_MAIN(TestCopyAndFind)
#include "tst_copyandfind.moc"
