// The lock in the real program on a bus of its own: a sealed user's window goes when the
// desktop's screen saver comes on, taking the copied password off the clipboard; a plain
// user's window stays.
#include "E2eSupport.h"
#include "support/PrivateBus.h"

#include "store/LoginUsers.h"
#include "store/UserRecords.h"

#include <QTest>

using namespace kvtest;

namespace {

bool Empty(const XSession& x)
{
    const ClipboardRead read = ReadClipboard(x);
    return !read.held || read.text.isEmpty();
}

bool Seal(const QString& directory, const QString& name, const QString& password)
{
    kv::StoreConnection connection;
    if (!connection.Open(StoreFileIn(directory), QString::fromUtf8(kv::kStorePassword)))
        return false;
    const auto attempt = kv::LoginUsers(connection).JudgeLogin(name, password);
    return attempt.ok() && attempt->session &&
           kv::UserRecords(connection, attempt->session).Seal(password).ok();
}

// The screen saver coming on, said with dbus-send as a desktop would.
void ScreenSaverOn(const QByteArray& address)
{
    QProcess send;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
    send.setProcessEnvironment(env);
    send.start(QStringLiteral("dbus-send"),
               {"--session", "--type=signal", "/org/freedesktop/ScreenSaver",
                "org.freedesktop.ScreenSaver.ActiveChanged", "boolean:true"});
    send.waitForFinished(10000);
}

} // namespace

class TstLockProgram : public QObject
{
    Q_OBJECT

private slots:
    void screenSaverLocksOnlySealedUsers()
    {
        PrivateBus bus;
        QVERIFY(!bus.Address().isEmpty());
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = PrepareRunWithUser(dir, "alice", "a1", {"mail|p@ss 口令|工作"});
        QVERIFY(!program.isEmpty());
        QVERIFY(AddUserToStore(dir.path(), "bob", "b1", {"shop|s3|"}));
        QVERIFY(Seal(dir.path(), "alice", "a1"));

        QProcessEnvironment buses;
        buses.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.Address()));
        buses.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromUtf8(bus.Address()));
        ProgramRun run(x);
        QVERIFY(run.Start(program, buses));
        QString login = run.Window(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear");

        // Sealed: the password copied, then the screen saver. The program connects to the
        // bus as the window opens, so the signal is said again until the window goes.
        QString main = LogIn(x, run, login, "alice", "a1");
        QVERIFY2(!main.isEmpty(), "MainWindow did not appear");
        FocusWindow(x, main);
        x.Keys(main, {"ctrl+c"});
        QTRY_COMPARE_WITH_TIMEOUT(ReadClipboard(x).text, QStringLiteral("p@ss 口令"), 15000);
        bool gone = false;
        for (int attempt = 0; attempt < 30 && !gone; ++attempt) {
            ScreenSaverOn(bus.Address());
            gone = run.WaitGone(main, 500);
        }
        QVERIFY2(gone, "the sealed user's window stayed");
        QVERIFY(run.Running());
        QVERIFY(Empty(x));
        QCOMPARE(run.Window(kLoginTitle, 15000), login);

        // Plain: the same signal leaves the window.
        main = LogIn(x, run, login, "bob", "b1");
        QVERIFY2(!main.isEmpty(), "MainWindow did not appear for the plain user");
        for (int attempt = 0; attempt < 3; ++attempt) {
            ScreenSaverOn(bus.Address());
            QThread::msleep(300);
        }
        QVERIFY(!run.WaitGone(main, 1500));
        QVERIFY(run.Running());
    }
};

QTEST_GUILESS_MAIN(TstLockProgram)
#include "tst_lock_program.moc"
