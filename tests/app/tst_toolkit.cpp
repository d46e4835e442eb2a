// The window life cycle, modality, deferred destruction, close requests, keys and the
// message and error boxes, driven through real widgets on the offscreen platform.
#include "app/Dialogs.h"
#include "app/Keys.h"
#include "app/ProgramDirectory.h"
#include "app/Toolkit.h"
#include "support/ChildProcess.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include <sys/stat.h>

using namespace kv;

namespace {

// A window with a button, two boxes and counters for its events.
class ProbeWindow : public Window
{
    Q_OBJECT
public:
    // The size given here is the outer size with the frame; windowFrameIsFixedWithCloseBoxOnly
    // expects the widget itself to be smaller by two side frames in width and by the top and one
    // side frame in height.
    ProbeWindow() : Window(QSize(300, 200), QStringLiteral("probe"))
    {
        button = new QPushButton(QStringLiteral("b"), this);
        button->setGeometry(10, 10, 60, 25);
        first = new QLineEdit(this);
        first->setGeometry(10, 50, 100, 24);
        second = new QLineEdit(this);
        second->setGeometry(10, 90, 100, 24);
        // The modal tests read this count to tell whether a click reached the button while another
        // window blocked it.
        connect(button, &QPushButton::clicked, this, [this] { ++clicks; });
    }
    // Records whether the window was already shown when the created event ran;
    // createdEventRunsBeforeShowing expects false here and true just after LoadWindow returns.
    void OnCreated() override
    {
        ++created;
        visibleWhenCreated = isVisible();
    }
    // An empty optional gives no answer, which closeRequest expects to end in destruction, just
    // like true; false keeps the window.
    std::optional<bool> OnCanBeClosed() override
    {
        ++closeAsked;
        return answer;
    }

    QPushButton* button;
    QLineEdit* first;
    QLineEdit* second;
    int clicks = 0;
    int closeAsked = 0;
    std::optional<bool> answer;
    // Static so the count spans every instance, including one created again after the first was
    // destroyed; init sets it back to zero before each test.
    static inline int created = 0;
    // Starts true, so a created event that never ran cannot pass for one that ran before showing.
    static inline bool visibleWhenCreated = true;
};

// A type of its own so AliveWindow<ModalWindow> finds only the window loaded as modal, never the
// probe.
class ModalWindow : public Window
{
    Q_OBJECT
public:
    ModalWindow() : Window(QSize(200, 150), QStringLiteral("modal")) {}
};

// Another separate type, so the modal test has a second window whose own disabled state it can
// check.
class OtherWindow : public Window
{
    Q_OBJECT
public:
    OtherWindow() : Window(QSize(200, 150), QStringLiteral("other")) {}
};

// Ends the process from its can-be-closed event, as a main window does.
class ExitingWindow : public Window
{
    Q_OBJECT
public:
    // The line printed after ExitProgram must never appear in the child's output;
    // exitProgramEndsAtOnceAfterTheHooks checks exactly that.
    ExitingWindow() : Window(QSize(200, 150), QStringLiteral("exiting")) {}
    std::optional<bool> OnCanBeClosed() override
    {
        ExitProgram(0);
        std::puts("AFTER");
        return true;
    }
};

// Makes the window the active one and waits for it; the key tests call this before setting focus.
// A failed QVERIFY here returns only from this helper, so the test goes on after the failure is
// recorded.
void Activate(QWidget* window)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// Answers the next message box from the event loop, recording what it showed.
struct BoxSeen
{
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Message boxes run their own event loop, so this zero timer fires inside that loop; until a
// QMessageBox is the active modal widget, it schedules itself again. If no box ever appears, it
// keeps polling. seen must outlive the box, since the lambda keeps only the pointer.
void AnswerNextBox(BoxSeen* seen, std::function<void(QMessageBox*)> answer)
{
    QTimer::singleShot(0, [=] {
        // Any other kind of modal widget makes the cast give null, so it is treated as a box not
        // yet shown.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            AnswerNextBox(seen, answer); // not shown yet: look again
            return;
        }
        seen->caption = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        // Texts are kept in the box's button order; showMessage compares only how many there are.
        for (QAbstractButton* b : box->buttons())
            seen->buttons << b->text();
        answer(box);
    });
}

// Gives nullptr when no button has exactly that text.
QAbstractButton* ButtonWithText(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

class TstToolkit : public QObject
{
    Q_OBJECT

private slots:
    // Every test counts creations from zero.
    void init() { ProbeWindow::created = 0; }
    // Deletes each Window still open so the next test's LoadWindow creates a new window instead of
    // only bringing an old one to the front; other top-level widgets stay.
    void cleanup()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<Window*>(widget))
                delete widget;
    }

    void windowFrameIsFixedWithCloseBoxOnly()
    {
        QVERIFY(LoadWindow<ProbeWindow>());
        auto* w = AliveWindow<ProbeWindow>();
        QCOMPARE(w->size(), QSize(300 - 2 * kFrameSide, 200 - kFrameTop - kFrameSide));
        // Equal minimum and maximum sizes mean the user cannot resize the window.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        const Qt::WindowFlags flags = w->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(flags & Qt::WindowStaysOnTopHint));
    }

    void createdEventRunsBeforeShowing()
    {
        QVERIFY(LoadWindow<ProbeWindow>());
        QCOMPARE(ProbeWindow::created, 1);
        QVERIFY(!ProbeWindow::visibleWhenCreated);
        QVERIFY(AliveWindow<ProbeWindow>()->isVisible());
    }

    void loadingAnAliveWindowOnlyBringsItToFront()
    {
        QVERIFY(LoadWindow<ProbeWindow>());
        auto* first = AliveWindow<ProbeWindow>();
        // A second load of a type that is alive and not marked must return that same object and
        // must not raise the created event again.
        QVERIFY(LoadWindow<ProbeWindow>());
        QCOMPARE(AliveWindow<ProbeWindow>(), first);
        QCOMPARE(ProbeWindow::created, 1);
    }

    void loadingAMarkedWindowCreatesItAgain()
    {
        QVERIFY(LoadWindow<ProbeWindow>());
        QPointer<ProbeWindow> old = AliveWindow<ProbeWindow>();
        // Only marks the window; the following LoadWindow has to finish off the marked one (old
        // becomes null) and create a new one, so created reaches 2.
        DestroyWindowDeferred(old);
        QVERIFY(LoadWindow<ProbeWindow>());
        QVERIFY(old.isNull());
        QCOMPARE(ProbeWindow::created, 2);
        QVERIFY(AliveWindow<ProbeWindow>());
        QVERIFY(!AliveWindow<ProbeWindow>()->IsMarkedForDestruction());
    }

    void failedCreationReturnsFalse()
    {
        // The untemplated form takes a name, a factory, a parent and a modal flag; a factory that
        // returns null must make the load report false.
        QVERIFY(!LoadWindow(
            "Nothing", [] { return static_cast<Window*>(nullptr); }, nullptr, false));
    }

    void deferredDestructionWaitsForTheHandler()
    {
        QVERIFY(LoadWindow<ProbeWindow>());
        QPointer<ProbeWindow> w = AliveWindow<ProbeWindow>();
        bool aliveAfterCall = false;
        // Destruction is asked for from inside the button's own handler: the window must still be
        // alive and shown when the call returns, and go only later from the event loop, which
        // QTRY_VERIFY keeps spinning.
        connect(w->button, &QPushButton::clicked, w, [&] {
            DestroyWindowDeferred(w);
            aliveAfterCall = !w.isNull() && w->isVisible();
        });
        QTest::mouseClick(w->button, Qt::LeftButton);
        QVERIFY(aliveAfterCall);
        QTRY_VERIFY(w.isNull());
        QCOMPARE(ProbeWindow::created, 1);
    }

    void deferredDestructionRaisesNoCloseEvent()
    {
        QVERIFY(LoadWindow<ProbeWindow>());
        QPointer<ProbeWindow> w = AliveWindow<ProbeWindow>();
        int asked = 0;
        connect(w, &QObject::destroyed, this, [&] {});
        DestroyWindowDeferred(w);
        // Read while the window still exists; zero shows that deferred destruction went past
        // OnCanBeClosed.
        asked = w->closeAsked;
        QTRY_VERIFY(w.isNull());
        QCOMPARE(asked, 0);
    }

    void closeRequest_data()
    {
        // -1 leaves the optional answer empty.
        QTest::addColumn<int>("answer"); // -1 nothing, 0 false, 1 true
        QTest::addColumn<bool>("byEscape");
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("nothing, close box") << -1 << false << true;
        QTest::newRow("true, close box") << 1 << false << true;
        QTest::newRow("false, close box") << 0 << false << false;
        QTest::newRow("nothing, Esc") << -1 << true << true;
        QTest::newRow("false, Esc") << 0 << true << false;
    }
    void closeRequest()
    {
        QFETCH(int, answer);
        QFETCH(bool, byEscape);
        QFETCH(bool, destroyed);
        QVERIFY(LoadWindow<ProbeWindow>());
        QPointer<ProbeWindow> w = AliveWindow<ProbeWindow>();
        // 1 becomes true and 0 becomes false; -1 skips this step.
        if (answer >= 0)
            w->answer = answer == 1;
        if (byEscape) {
            // Esc is sent to a focused box in an active window, so it has to pass through the
            // window's own key handling.
            Activate(w);
            w->first->setFocus();
            QTest::keyClick(w->first, Qt::Key_Escape);
        } else {
            w->CloseRequest();
        }
        // A fixed wait for the deferred destruction to run before the pointer is checked.
        QTest::qWait(20);
        QCOMPARE(w.isNull(), destroyed);
        // A window that was kept must have been asked exactly once and must still be on screen.
        if (!destroyed) {
            QCOMPARE(w->closeAsked, 1);
            QVERIFY(w->isVisible());
        }
    }

    void modalLoadBlocksOtherWindowsUntilDestroyed()
    {
        QVERIFY(LoadWindow<ProbeWindow>());
        QVERIFY(LoadWindow<OtherWindow>());
        auto* probe = AliveWindow<ProbeWindow>();
        auto* other = AliveWindow<OtherWindow>();
        other->setEnabled(false); // its own state must come back as it was

        bool probeEnabledInside = true, modalAliveInside = false;
        int clicksInside = -1;
        bool destroyedBeforeReturn = false;
        // LoadWindow with modal set returns only after the modal window is gone, so this timer
        // runs inside it while the modal window is up.
        QTimer::singleShot(0, [&] {
            auto* modal = AliveWindow<ModalWindow>();
            modalAliveInside = modal && modal->isVisible();
            probeEnabledInside = probe->isEnabled();
            // The probe is disabled while the modal window lives, so this click must leave its
            // count at 0.
            QTest::mouseClick(probe->button, Qt::LeftButton);
            clicksInside = probe->clicks;
            // No context object: the lambda uses this test's locals by reference, which stay alive
            // because LoadWindow has not returned yet.
            connect(modal, &QObject::destroyed, [&] { destroyedBeforeReturn = true; });
            modal->CloseRequest();
        });
        // The probe is passed as the parent and true asks for modality.
        QVERIFY(LoadWindow<ModalWindow>(probe, true));
        QVERIFY(modalAliveInside);
        QVERIFY(!probeEnabledInside);
        QCOMPARE(clicksInside, 0);
        QVERIFY(destroyedBeforeReturn);
        QVERIFY(!AliveWindow<ModalWindow>());
        QVERIFY(probe->isEnabled());
        // The modal load re-enables the probe on the way out but leaves the other window disabled,
        // as it was before.
        QVERIFY(!other->isEnabled());
        // Once the modal window is gone, clicks reach the probe again and its count goes from 0 to
        // 1.
        QTest::mouseClick(probe->button, Qt::LeftButton);
        QCOMPARE(probe->clicks, 1);
    }

    void lastWindowDestroyedEndsTheLoopWithZero()
    {
        // Runs inside RunProgram's event loop; a close request with no answer destroys the only
        // window, which must end the loop with 0.
        QTimer::singleShot(0, [] { AliveWindow<ProbeWindow>()->CloseRequest(); });
        QCOMPARE(RunProgram<ProbeWindow>(), 0);
        QVERIFY(!AliveWindow<ProbeWindow>());
    }

    void keyHandlerSeesKeysBeforeTheControl_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("state");
        QTest::newRow("none") << int(Qt::NoModifier) << 0;
        // Each Qt modifier maps to one kMod constant; with all three pressed the expected state is
        // the sum of the three constants.
        QTest::newRow("shift") << int(Qt::ShiftModifier) << kModShift;
        QTest::newRow("ctrl") << int(Qt::ControlModifier) << kModCtrl;
        QTest::newRow("alt") << int(Qt::AltModifier) << kModAlt;
        QTest::newRow("ctrl+shift+alt")
            << int(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)
            << kModCtrl + kModShift + kModAlt;
    }
    void keyHandlerSeesKeysBeforeTheControl()
    {
        QFETCH(int, modifiers);
        QFETCH(int, state);
        QVERIFY(LoadWindow<ProbeWindow>());
        auto* w = AliveWindow<ProbeWindow>();
        QList<QPair<int, int>> seen;
        SetKeyHandler(w->first, [&](int key, int mods) {
            seen << qMakePair(key, mods);
            // Only the space is swallowed, so the text has to stay "ab"; every other key goes on
            // to the control.
            return key == kKeySpace ? KeyVerdict::Swallow : KeyVerdict::LetThrough;
        });
        Activate(w);
        w->first->setFocus();
        w->first->setText(QStringLiteral("ab"));
        QTest::keyClick(w->first, Qt::Key_Space, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(w->first->text(), QStringLiteral("ab"));
        // Modifier keys going down raise the event too; the space comes with the state.
        QCOMPARE(seen.last(), qMakePair(kKeySpace, state));
        // One click (press and release) must reach the handler as exactly one space.
        QCOMPARE(
            std::count_if(seen.begin(), seen.end(), [](auto p) { return p.first == kKeySpace; }),
            1);

        // A box without the handler takes the space.
        w->second->setFocus();
        // The second box has no handler, so the same key is typed into it.
        QTest::keyClick(w->second, Qt::Key_Space);
        QCOMPARE(w->second->text(), QStringLiteral(" "));
    }

    void enterRunsTheHandlerOnceAndStillReachesTheControl()
    {
        QVERIFY(LoadWindow<ProbeWindow>());
        auto* w = AliveWindow<ProbeWindow>();
        int enters = 0, returnPressed = 0;
        // Return and keypad Enter must both arrive as kKeyEnter, so the count reaches 2.
        SetKeyHandler(w->first, [&](int key, int) {
            enters += key == kKeyEnter;
            return KeyVerdict::LetThrough;
        });
        // The handler lets Enter through, so the line edit must still emit returnPressed once per
        // key.
        connect(w->first, &QLineEdit::returnPressed, [&] { ++returnPressed; });
        Activate(w);
        w->first->setFocus();
        QTest::keyClick(w->first, Qt::Key_Return);
        QTest::keyClick(w->first, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(enters, 2);
        QCOMPARE(returnPressed, 2);
        QCOMPARE(QApplication::focusWidget(), w->first); // Enter does not move the focus
    }

    void tabMovesTheFocusWithoutRaisingTheHandler()
    {
        QVERIFY(LoadWindow<ProbeWindow>());
        auto* w = AliveWindow<ProbeWindow>();
        int calls = 0;
        // Even a handler that swallows everything never sees Tab or Backtab: calls must stay 0
        // while the focus moves both ways.
        SetKeyHandler(w->first, [&](int, int) {
            ++calls;
            return KeyVerdict::Swallow;
        });
        // Fixes the order so Tab goes from the first box to the second and Backtab comes back.
        QWidget::setTabOrder(w->first, w->second);
        Activate(w);
        w->first->setFocus();
        QTest::keyClick(w->first, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->second);
        QTest::keyClick(w->second, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), w->first);
        QCOMPARE(calls, 0);
    }

    void escapeSwallowedByAHandlerStillCloses()
    {
        // Esc is the window's before any handler sees it.
        QVERIFY(LoadWindow<ProbeWindow>());
        // A QPointer, because the window may be gone by the time it is checked.
        QPointer<ProbeWindow> w = AliveWindow<ProbeWindow>();
        int calls = 0;
        SetKeyHandler(w->first, [&](int, int) {
            ++calls;
            return KeyVerdict::Swallow;
        });
        Activate(w);
        w->first->setFocus();
        QTest::keyClick(w->first, Qt::Key_Escape);
        QTRY_VERIFY(w.isNull());
        QCOMPARE(calls, 0);
    }

    void showMessage_data()
    {
        // 0 is OK alone, 1 is OK and Cancel; the result is 0 for OK and 1 for Cancel, Esc or the
        // close box.
        QTest::addColumn<int>("buttonSet");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("result");
        QTest::newRow("OK alone, Enter") << 0 << "enter" << 0;
        QTest::newRow("OK alone, click") << 0 << "ok" << 0;
        // With Cancel present, Enter must still pick OK and give 0.
        QTest::newRow("OK+Cancel, Enter") << 1 << "enter" << 0;
        QTest::newRow("OK+Cancel, click OK") << 1 << "ok" << 0;
        QTest::newRow("OK+Cancel, click Cancel") << 1 << "cancel" << 1;
        QTest::newRow("OK+Cancel, Esc") << 1 << "esc" << 1;
        QTest::newRow("OK+Cancel, close box") << 1 << "close" << 1;
    }
    void showMessage()
    {
        QFETCH(int, buttonSet);
        QFETCH(QString, answer);
        QFETCH(int, result);
        BoxSeen seen;
        // The answer string is captured by value because the lambda runs later, from the timer.
        AnswerNextBox(&seen, [answer](QMessageBox* box) {
            if (answer == "enter")
                QTest::keyClick(box, Qt::Key_Return);
            else if (answer == "esc")
                QTest::keyClick(box, Qt::Key_Escape);
            else if (answer == "close")
                box->close();
            else
                ButtonWithText(box, answer == "ok" ? "确定" : "取消")->click();
        });
        // Blocks until the queued answer closes the box.
        QCOMPARE(ShowMessage(QStringLiteral("你确定删除？"), buttonSet), result);
        QCOMPARE(seen.caption, QStringLiteral("信息："));
        QCOMPARE(seen.text, QStringLiteral("你确定删除？"));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        // One button for set 0 and two for set 1.
        QCOMPARE(seen.buttons.size(), buttonSet + 1);
    }

    void messageBoxBlocksEveryWindow()
    {
        QVERIFY(LoadWindow<ProbeWindow>());
        auto* w = AliveWindow<ProbeWindow>();
        BoxSeen seen;
        int clicksWhileShown = -1;
        AnswerNextBox(&seen, [&](QMessageBox* box) {
            // A click as the window system delivers it, so modality applies.
            QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {},
                              w->button->geometry().center());
            clicksWhileShown = w->clicks;
            QTest::keyClick(box, Qt::Key_Return);
        });
        ShowMessage(QStringLiteral("x"));
        QCOMPARE(clicksWhileShown, 0);
        // After the box closes, no modal widget must be left.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    void errorBoxText_data()
    {
        QTest::addColumn<int>("code"); // -1: none
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        // Parts are joined with CRLF pairs; a missing part drops its own line, so code 6 with no
        // message ends right after "6" and two CRLFs.
        QTest::newRow("code and message")
            << 5 << QStringLiteral("数据或数组类型不匹配")
            << QStringLiteral(
                   "运行时出错!\r\n\r\n错误代码：5\r\n\r\n错误信息：数据或数组类型不匹配\r\n");
        QTest::newRow("message only")
            << -1 << QStringLiteral("载入启动窗口失败")
            << QStringLiteral("运行时出错!\r\n\r\n错误信息：载入启动窗口失败\r\n");
        QTest::newRow("code only")
            << 6 << QString() << QStringLiteral("运行时出错!\r\n\r\n错误代码：6\r\n\r\n");
    }
    void errorBoxText()
    {
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(QString, text);
        // A negative code stands for none.
        QCOMPARE(ErrorBoxText(code < 0 ? std::nullopt : std::optional<int>(code), message), text);
    }

    // The error box, closed by the user, ends the process with -1 (255 to the shell).
    void errorBoxEndsTheProcess()
    {
        // In the child run the branch shows a real error box; the parent below only runs the child
        // and checks its output and exit code.
        if (kvtest::ChildScenario() == "errorbox") {
            BoxSeen* seen = new BoxSeen;
            AnswerNextBox(seen, [seen](QMessageBox* box) {
                std::printf("CAPTION=%s\nICON=%d\nTEXT=%s\n", qPrintable(seen->caption),
                            int(seen->icon), qPrintable(QString(seen->text).replace("\r\n", "|")));
                // Flushed at once so the lines are out before Escape closes the box and the
                // process ends.
                std::fflush(stdout);
                QTest::keyClick(box, Qt::Key_Escape);
            });
            ErrorBox(5, QStringLiteral("数据或数组类型不匹配"));
        }
        const kvtest::ChildOutcome child =
            kvtest::RunChild(QStringLiteral("errorBoxEndsTheProcess"), QStringLiteral("errorbox"));
        QVERIFY2(!child.crashed, qPrintable(child.output));
        QCOMPARE(child.exitCode, 255);
        QVERIFY2(child.output.contains(QStringLiteral("CAPTION=错误")), qPrintable(child.output));
        QVERIFY(child.output.contains(QStringLiteral("ICON=%1").arg(int(QMessageBox::Critical))));
        QVERIFY(child.output.contains(
            QStringLiteral("TEXT=运行时出错!||错误代码：5||错误信息：数据或数组类型不匹配|")));
    }

    void startWindowThatCannotBeCreatedEndsWithErrorBox()
    {
        // The start window's factory gives null; the child must show the error box and end with
        // 255 without RunProgram ever returning.
        if (kvtest::ChildScenario() == "startfail") {
            BoxSeen* seen = new BoxSeen;
            AnswerNextBox(seen, [seen](QMessageBox* box) {
                std::printf("TEXT=%s\n", qPrintable(QString(seen->text).replace("\r\n", "|")));
                std::fflush(stdout);
                QTest::keyClick(box, Qt::Key_Return);
            });
            RunProgram("Nothing", [] { return static_cast<Window*>(nullptr); });
            std::puts("RETURNED");
            return;
        }
        const kvtest::ChildOutcome child = kvtest::RunChild(
            QStringLiteral("startWindowThatCannotBeCreatedEndsWithErrorBox"), "startfail");
        QCOMPARE(child.exitCode, 255);
        QVERIFY2(
            child.output.contains(QStringLiteral("TEXT=运行时出错!||错误信息：载入启动窗口失败|")),
            qPrintable(child.output));
        // RETURNED would show that RunProgram came back after the box.
        QVERIFY(!child.output.contains("RETURNED"));
    }

    void exitProgramEndsAtOnceAfterTheHooks()
    {
        if (kvtest::ChildScenario() == "exit") {
            // The hook must run, and its line must appear before the process ends with code 0.
            AddExitHook([] { std::puts("HOOK"); });
            QVERIFY(LoadWindow<ExitingWindow>());
            // OnCanBeClosed calls ExitProgram, so neither AFTER nor RETURNED may be printed.
            AliveWindow<ExitingWindow>()->CloseRequest();
            std::puts("RETURNED");
            return;
        }
        const kvtest::ChildOutcome child =
            kvtest::RunChild(QStringLiteral("exitProgramEndsAtOnceAfterTheHooks"), "exit");
        QCOMPARE(child.exitCode, 0);
        QVERIFY2(child.output.contains("HOOK"), qPrintable(child.output));
        QVERIFY(!child.output.contains("AFTER"));
        QVERIFY(!child.output.contains("RETURNED"));
    }

    // The run directory is the program's folder, named through a descriptor; a person
    // is shown the folder's own name.
    void runDirectoryIsTheProgramsFolder()
    {
        const QString directory = RunDirectory();
        QCOMPARE(directory, ProgramDirectory());
        struct stat byDescriptor;
        struct stat byName;
        // Stat through both names must reach the same device and inode, so both paths lead to one
        // folder even if the strings differ.
        QCOMPARE(stat(QFile::encodeName(directory).constData(), &byDescriptor), 0);
        QCOMPARE(
            stat(QFile::encodeName(QCoreApplication::applicationDirPath()).constData(), &byName),
            0);
        QCOMPARE(byDescriptor.st_ino, byName.st_ino);
        QCOMPARE(byDescriptor.st_dev, byName.st_dev);
        // Paths inside the run directory are shown under the application directory's own path.
        QCOMPARE(ShownPath(directory + QStringLiteral("/management.mdb")),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/management.mdb"));
        // A sibling whose name only starts with the directory's name is not inside it and stays as
        // given.
        QCOMPARE(ShownPath(directory + QStringLiteral("1/x")), directory + QStringLiteral("1/x"));
        QCOMPARE(ShownPath(QStringLiteral("/elsewhere/x")), QStringLiteral("/elsewhere/x"));
    }
};

// A full QApplication, not the guiless main, because the tests use real widgets and message boxes.
QTEST_MAIN(TstToolkit)
#include "tst_toolkit.moc"
