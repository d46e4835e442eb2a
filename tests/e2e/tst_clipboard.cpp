// The real program's clipboard as another program on the same X server reads it: a copied
// password is there, marked secret, and is gone again after its ten seconds; a copied user
// name is gone at once when the user goes back to the login window.
#include "E2eSupport.h"

#include <QTest>

using namespace kvtest;

namespace {

// True when the clipboard is empty or holds nothing any program could paste.
bool Empty(const XSession& x)
{
    const ClipboardRead read = ReadClipboard(x);
    return !read.held || read.text.isEmpty();
}

} // namespace

class TstClipboard : public QObject
{
    Q_OBJECT

private slots:
    void copiedSecretsLeaveTheClipboard()
    {
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = PrepareRunWithUser(dir, "alice", "a1", {"mail|p@ss 口令|工作"});
        QVERIFY(!program.isEmpty());

        ProgramRun run(x);
        QVERIFY(run.Start(program));
        const QString login = run.Window(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear");
        const QString main = LogIn(x, run, login, "alice", "a1");
        QVERIFY2(!main.isEmpty(), "MainWindow did not appear");
        QVERIFY(Empty(x));

        // Ctrl+C: the password, beside the secret mark, until the countdown ends.
        FocusWindow(x, main);
        x.Keys(main, {"ctrl+c"});
        QTRY_COMPARE_WITH_TIMEOUT(ReadClipboard(x).text, QStringLiteral("p@ss 口令"), 15000);
        QVERIFY(ReadClipboard(x, "TARGETS").text.contains("x-kde-passwordManagerHint"));
        QCOMPARE(ReadClipboard(x, "x-kde-passwordManagerHint").text, QStringLiteral("secret"));
        QTRY_VERIFY_WITH_TIMEOUT(Empty(x), 60000);
        QVERIFY(run.Running());

        // Ctrl+B: the user name, gone as soon as the user goes back to the login window.
        FocusWindow(x, main);
        x.Keys(main, {"ctrl+b"});
        QTRY_COMPARE_WITH_TIMEOUT(ReadClipboard(x).text, QStringLiteral("mail"), 15000);
        ClickOn(x, main, at::kMainReturn);
        QVERIFY(run.WaitGone(main));
        QVERIFY(run.Running());
        QVERIFY(Empty(x));
    }
};

QTEST_GUILESS_MAIN(TstClipboard)
#include "tst_clipboard.moc"
