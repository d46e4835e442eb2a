// The lock of a sealed user's main window: what it takes along (dialogs, a question open,
// the clipboard, the session's key and the list's texts), and when it comes: idle time,
// the desktop's screen saver, logind's Lock and sleep, with logind's sleep held meanwhile.
// The buses are a private dbus-daemon started here, standing for both the session and the
// system bus; a stand-in for logind answers on it.

#include "WindowTestSupport.h"
#include "support/PrivateBus.h"

#include "app/FindBox.h"
#include "app/ListView.h"
#include "app/OverlayPanel.h"
#include "app/SecretClipboard.h"
#include "store/KeyCost.h"
#include "store/LoginUsers.h"
#include "store/Session.h"
#include "store/UserRecords.h"
#include "windows/HealthCheckDialog.h"
#include "windows/SessionLock.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace kv;
using kvtest::Control;
using kvtest::MessageBoxes;

namespace {

const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

// Stands for logind on the private bus: names our session and hands out sleep inhibitors,
// each the write end of a pipe whose read end it keeps, so it sees when one is released.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogind() override
    {
        for (int fd : held_)
            close(fd);
    }
    int sessionAsked = 0;
    QStringList inhibits;

    // Inhibitors handed out and not yet released.
    int Held() const
    {
        int held = 0;
        for (int fd : held_) {
            pollfd check{fd, POLLIN, 0};
            if (poll(&check, 1, 0) == 0)
                ++held;
        }
        return held;
    }

public slots:
    QDBusObjectPath GetSessionByPID(uint)
    {
        ++sessionAsked;
        return QDBusObjectPath(kSessionPath);
    }
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString&,
                                    const QString& mode)
    {
        inhibits << what + u' ' + who + u' ' + mode;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return {};
        held_ << ends[0];
        QDBusUnixFileDescriptor handed(ends[1]);
        close(ends[1]);
        return handed;
    }

private:
    QList<int> held_;
};

// Stands for the desktop's notification service on the private bus: keeps every Notify
// call whole.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList calls; // "app|replaces|icon|summary|body|actions|hints|timeout"

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout)
    {
        calls << QStringList{app,
                             QString::number(replaces),
                             icon,
                             summary,
                             body,
                             actions.join(u','),
                             QStringList(hints.keys()).join(u','),
                             QString::number(timeout)}
                     .join(u'|');
        return uint(calls.size());
    }
};

// The whole Notify call a lock makes, for its reason.
QString LockNotice(const QString& why)
{
    return QStringLiteral("Keyvora|0||Keyvora 已锁定：%1||||-1").arg(why);
}

QDBusMessage Signal(const QString& path, const QString& interface, const QString& name, bool value)
{
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message << value;
    return message;
}

// True when the bytes are nowhere in the memory at the address (freed memory may be gone).
bool AbsentAt(const void* address, qsizetype size, const QByteArray& bytes)
{
    QByteArray seen(size, '\0');
    const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0)
        return false;
    const ssize_t read = pread(mem, seen.data(), size_t(size), off_t(quintptr(address)));
    close(mem);
    return read <= 0 || !seen.left(read).contains(bytes);
}

} // namespace

class TestLock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void lockTakesTheOpenQuestionAndTheSecrets();
    void lockClosesWhatTheWindowOpened_data();
    void lockClosesWhatTheWindowOpened();
    void lockEmptiesPanelsAndFindBox();
    void idleLocksOnlyWithoutInput();
    void desktopLocks_data();
    void desktopLocks();
    void sleepIsHeldOnlyWhileSealed();
    void plainUserNeverLocks();
    void idleTime_data();
    void idleTime();

private:
    MainWindow* LogInSealed();
    bool LoginWindowBack();
    // Sends the signal until the window locks (the watcher connects to our session's
    // object once logind has named it); false when it never does.
    bool SendUntilLocked(const QDBusMessage& message);

    std::unique_ptr<kvtest::PrivateBus> bus_;
    std::unique_ptr<QDBusConnection> logindBus_;
    FakeLogind* logind_ = nullptr;
    NotificationServer* notifications_ = nullptr;
    std::unique_ptr<kvtest::RunDirectory> run_;
};

void TestLock::initTestCase()
{
    sealing::UseCost(sealing::LowestCost());
    // Both buses are looked at only once a sealed user logs in: the addresses count from
    // here on.
    bus_ = std::make_unique<kvtest::PrivateBus>();
    QVERIFY(!bus_->Address().isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->Address());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->Address());
    logindBus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromUtf8(bus_->Address()), "logind"));
    QVERIFY(logindBus_->isConnected());
    logind_ = new FakeLogind;
    QVERIFY(logindBus_->registerObject("/org/freedesktop/login1", logind_,
                                       QDBusConnection::ExportAllSlots));
    QVERIFY(logindBus_->registerService("org.freedesktop.login1"));
    notifications_ = new NotificationServer;
    QVERIFY(logindBus_->registerObject("/org/freedesktop/Notifications", notifications_,
                                       QDBusConnection::ExportAllSlots));
    QVERIFY(logindBus_->registerService("org.freedesktop.Notifications"));
    qunsetenv("KEYVORA_IDLE_LOCK_SECONDS");
}

void TestLock::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus("logind");
    logindBus_.reset();
    delete logind_;
    delete notifications_;
    bus_.reset();
}

void TestLock::init()
{
    run_ = std::make_unique<kvtest::RunDirectory>();
    QVERIFY(run_->IsValid());
    QVERIFY(run_->AddUser("alice", "a1"));
    QVERIFY(run_->AddRecord("alice", 1, "mail", "hunter2", "家"));
    QVERIFY(run_->AddRecord("alice", 2, "bank", "lock-marker-7Q", ""));
}

void TestLock::cleanup()
{
    qunsetenv("KEYVORA_IDLE_LOCK_SECONDS");
    delete AliveWindow<MainWindow>();
    delete AliveWindow<LoginWindow>();
    QTRY_VERIFY(!AliveWindow<MainWindow>());
    run_.reset();
}

MainWindow* TestLock::LogInSealed()
{
    StoreConnection connection;
    if (!connection.Open(run_->StoreFile(), kvtest::StorePassword()))
        return nullptr;
    const auto attempt = LoginUsers(connection).JudgeLogin("alice", "a1");
    if (!attempt.ok() || !attempt->session ||
        !UserRecords(connection, attempt->session).Seal("a1").ok())
        return nullptr;
    connection.Close();
    MainWindow* window = kvtest::LogInThroughWindow("alice", "a1");
    return window && window->CurrentSession()->Sealed() ? window : nullptr;
}

bool TestLock::LoginWindowBack()
{
    LoginWindow* login = AliveWindow<LoginWindow>();
    // The login window takes the focus once it is activated again, which a slow run (the
    // sanitizers) may see a moment after the main window has gone.
    return login && QTest::qWaitFor([login] {
               return !AliveWindow<MainWindow>() && login->isVisible() &&
                      Control<QLineEdit>(login, "用户名_编辑框")->text().isEmpty() &&
                      Control<QLineEdit>(login, "口令_编辑框")->text().isEmpty() &&
                      Control<QLineEdit>(login, "用户名_编辑框")->hasFocus();
           });
}

bool TestLock::SendUntilLocked(const QDBusMessage& message)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        logindBus_->send(message);
        if (QTest::qWaitFor([] { return !AliveWindow<MainWindow>(); }, 100))
            return true;
    }
    return false;
}

// "你确定删除？" is open when the lock comes, and OK is pressed on it afterwards: the lock
// closed it, the handler meets the ended session, nothing is deleted and nothing more is
// said. The clipboard, the key and the list's texts are wiped.
void TestLock::lockTakesTheOpenQuestionAndTheSecrets()
{
    MainWindow* window = LogInSealed();
    QVERIFY(window);
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    const QByteArrayView block = list->TextBlock();
    QVERIFY(block.toByteArray().contains("lock-marker-7Q"));
    const std::shared_ptr<Session> session = window->CurrentSession();
    const unsigned char* key = session->DataKey()->Data();
    const QByteArray keyBytes(reinterpret_cast<const char*>(key), SecretKey::kBytes);

    list->SetCurrentSelection(0);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(SecretClipboard::Instance().Pending());
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY(!copied.isEmpty());

    // Looked at as the session ends, right after the list let its block go, before the
    // memory is likely to be taken again.
    bool blockWiped = false, keyWiped = false;
    session->OnEnd([&] {
        blockWiped = AbsentAt(block.data(), block.size(), "lock-marker-7Q");
        keyWiped = AbsentAt(key, SecretKey::kBytes, keyBytes);
    });

    const QList<Record> stored = run_->Records("alice");
    MessageBoxes boxes;
    bool closedByLock = false;
    boxes.onShown = [&](QMessageBox* box) {
        window->Lock();
        closedByLock = !box->isVisible();
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::AcceptRole)
                button->click();
    };
    QTest::mouseClick(Control<QPushButton>(window, "主界面_删除按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{"你确定删除？"});
    QVERIFY(closedByLock);
    QCOMPARE(run_->Records("alice"), stored);

    QVERIFY(!session->Active());
    QVERIFY(!session->DataKey());
    QVERIFY(keyWiped);
    QVERIFY(blockWiped);
    QVERIFY(QGuiApplication::clipboard()->text() != copied);
    QVERIFY(!SecretClipboard::Instance().Pending());
    QVERIFY(LoginWindowBack());
}

void TestLock::lockClosesWhatTheWindowOpened_data()
{
    QTest::addColumn<QString>("opened");
    QTest::newRow("health check") << "health";
    QTest::newRow("seal prompt") << "seal";
    QTest::newRow("import file dialog") << "import";
    QTest::newRow("export password") << "export";
    QTest::newRow("right-click menu") << "menu";
}

// Whatever the window opened is gone with it, each nested loop ended as Cancel, and no
// message follows.
void TestLock::lockClosesWhatTheWindowOpened()
{
    QFETCH(QString, opened);
    MainWindow* window = LogInSealed();
    QVERIFY(window);
    Control<ListView>(window, "主界面_超级列表框")->SetCurrentSelection(0);
    MessageBoxes boxes;
    bool found = false, stillShown = true;
    QTimer::singleShot(100, window, [&] {
        QPointer<QWidget> shown = QApplication::activeModalWidget();
        if (!shown)
            shown = QApplication::activePopupWidget();
        if (!shown)
            shown = window->findChild<HealthCheckDialog*>();
        found = shown && shown->isVisible();
        window->Lock();
        stillShown = shown && shown->isVisible();
        // Left open, it would hold the test in its loop for ever.
        if (auto* dialog = qobject_cast<QDialog*>(shown.data()); stillShown && dialog)
            dialog->reject();
        else if (stillShown)
            shown->close();
    });
    if (opened == "health") {
        window->OpenHealthCheck();
        QTest::qWait(300);
    } else if (opened == "seal") {
        emit Control<QMenu>(window, "主界面右击")->aboutToShow();
        Control<QAction>(window, "加密我的记录")->trigger();
    } else if (opened == "import") {
        window->ImportRecords();
    } else if (opened == "export") {
        window->ExportRecords();
    } else {
        Control<QMenu>(window, "主界面右击")->exec(window->mapToGlobal(QPoint(20, 20)));
    }
    QVERIFY2(found, "nothing was open when the lock came");
    QVERIFY(!stillShown);
    QCOMPARE(boxes.texts, QStringList());
    QVERIFY(LoginWindowBack());
    QCOMPARE(run_->Records("alice").size(), 2);
}

// The panels and the find box are emptied and closed at the lock itself.
void TestLock::lockEmptiesPanelsAndFindBox()
{
    MainWindow* window = LogInSealed();
    QVERIFY(window);
    Control<ListView>(window, "主界面_超级列表框")->SetCurrentSelection(0);
    window->OpenChangePanel();
    QVERIFY(!Control<QLineEdit>(window, "主界面_修改口令编辑框")->text().isEmpty());
    window->OpenFind();
    kvtest::Type(Control<FindBox>(window, "主界面_查找编辑框"), "ma");
    window->Lock();
    QVERIFY(!window->isVisible());
    QVERIFY(!Control<OverlayPanel>(window, "主界面_修改图片框")->isVisible());
    QVERIFY(Control<QLineEdit>(window, "主界面_修改口令编辑框")->text().isEmpty());
    QVERIFY(!Control<FindBox>(window, "主界面_查找编辑框")->isVisible());
    QVERIFY(Control<FindBox>(window, "主界面_查找编辑框")->text().isEmpty());
    QCOMPARE(Control<ListView>(window, "主界面_超级列表框")->RowCount(), 0);
    QVERIFY(LoginWindowBack());
}

// With a short idle time: input in the window keeps it, quiet locks it.
void TestLock::idleLocksOnlyWithoutInput()
{
    qputenv("KEYVORA_IDLE_LOCK_SECONDS", "1");
    QPointer<MainWindow> window = LogInSealed();
    QVERIFY(window);
    for (int i = 0; i < 8; ++i) {
        QTest::qWait(250);
        QVERIFY2(window, "locked while there was input");
        if (i % 2)
            QTest::mouseMove(Control<ListView>(window, "主界面_超级列表框")->viewport(),
                             QPoint(10 + i, 10));
        else
            QTest::keyClick(Control<ListView>(window, "主界面_超级列表框"), Qt::Key_Down);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!AliveWindow<MainWindow>(), 3000);
    QVERIFY(LoginWindowBack());
    // The person is told why, through the desktop's notification service.
    QTRY_COMPARE(notifications_->calls.value(notifications_->calls.size() - 1),
                 LockNotice(QStringLiteral("闲置 1 秒")));
}

void TestLock::desktopLocks_data()
{
    QTest::addColumn<QDBusMessage>("message");
    QTest::addColumn<bool>("locks");
    QTest::addColumn<QString>("told"); // why the notification says it locked
    const auto saver = [](const char* path, const char* interface, bool on) {
        return Signal(path, interface, "ActiveChanged", on);
    };
    const QString screen = QStringLiteral("屏幕已锁定");
    QTest::newRow("freedesktop screen saver on")
        << saver("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", true) << true
        << screen;
    QTest::newRow("KDE screen saver on")
        << saver("/ScreenSaver", "org.freedesktop.ScreenSaver", true) << true << screen;
    QTest::newRow("GNOME screen saver on")
        << saver("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", true) << true << screen;
    QTest::newRow("screen saver off")
        << saver("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", false) << false
        << QString();
    QTest::newRow("logind locks our session")
        << QDBusMessage::createSignal(kSessionPath, "org.freedesktop.login1.Session", "Lock")
        << true << screen;
    QTest::newRow("logind locks another session")
        << QDBusMessage::createSignal("/org/freedesktop/login1/session/_32",
                                      "org.freedesktop.login1.Session", "Lock")
        << false << QString();
    QTest::newRow("about to sleep")
        << Signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                  true)
        << true << QStringLiteral("系统将休眠");
    QTest::newRow("woken up") << Signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                        "PrepareForSleep", false)
                              << false << QString();
}

void TestLock::desktopLocks()
{
    QFETCH(QDBusMessage, message);
    QFETCH(bool, locks);
    QFETCH(QString, told);
    const int asked = logind_->sessionAsked;
    const qsizetype notices = notifications_->calls.size();
    MainWindow* window = LogInSealed();
    QVERIFY(window);
    if (locks) {
        QVERIFY(SendUntilLocked(message));
        QVERIFY(LoginWindowBack());
        QTRY_COMPARE(notifications_->calls.mid(notices), QStringList{LockNotice(told)});
        return;
    }
    QTRY_VERIFY(logind_->sessionAsked > asked);
    QTest::qWait(300);
    logindBus_->send(message);
    QTest::qWait(500);
    QVERIFY(AliveWindow<MainWindow>());
    QVERIFY(window->isVisible());
    QCOMPARE(notifications_->calls.size(), notices);
}

// logind waits for the lock before sleep while someone sealed is logged in, and no longer
// once the lock is done.
void TestLock::sleepIsHeldOnlyWhileSealed()
{
    const int before = int(logind_->inhibits.size());
    QVERIFY(LogInSealed());
    QTRY_COMPARE(logind_->Held(), 1);
    QCOMPARE(logind_->inhibits.mid(before), QStringList{"sleep Keyvora delay"});
    QVERIFY(SendUntilLocked(Signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   "PrepareForSleep", true)));
    QTRY_COMPARE(logind_->Held(), 0);
}

// A plain user: no bus is asked anything, the screen saver and sleep leave the window, and
// so does idle time.
void TestLock::plainUserNeverLocks()
{
    qputenv("KEYVORA_IDLE_LOCK_SECONDS", "1");
    const int asked = logind_->sessionAsked;
    const qsizetype inhibits = logind_->inhibits.size();
    MainWindow* window = kvtest::LogInThroughWindow("alice", "a1");
    QVERIFY(window);
    logindBus_->send(Signal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                            "ActiveChanged", true));
    logindBus_->send(Signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            "PrepareForSleep", true));
    QTest::qWait(1800);
    QVERIFY(AliveWindow<MainWindow>());
    QVERIFY(window->isVisible());
    QCOMPARE(Control<ListView>(window, "主界面_超级列表框")->RowCount(), 2);
    QCOMPARE(logind_->sessionAsked, asked);
    QCOMPARE(logind_->inhibits.size(), inhibits);
}

void TestLock::idleTime_data()
{
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<int>("seconds"); // -1: no idle lock
    QTest::newRow("unset") << QByteArray() << 300;
    QTest::newRow("zero turns it off") << QByteArray("0") << -1;
    QTest::newRow("ninety") << QByteArray(" 90 ") << 90;
    QTest::newRow("not a number") << QByteArray("5m") << 300;
    QTest::newRow("negative") << QByteArray("-5") << 300;
}

void TestLock::idleTime()
{
    QFETCH(QByteArray, given);
    QFETCH(int, seconds);
    if (given.isNull())
        qunsetenv("KEYVORA_IDLE_LOCK_SECONDS");
    else
        qputenv("KEYVORA_IDLE_LOCK_SECONDS", given);
    const std::optional<std::chrono::seconds> idle = SessionLock::IdleTime();
    QCOMPARE(idle ? int(idle->count()) : -1, seconds);
}

QTEST_MAIN(TestLock)
#include "tst_lock.moc"
