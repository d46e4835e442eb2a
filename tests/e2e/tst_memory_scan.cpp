// What the real program leaves in its memory after a sealed user's login ends. It starts
// as run.sh starts it: no probe, no allocator setting, nothing but the display and the idle
// time the person may set. A sealed user with 100,000 records logs in, copies a password
// and is locked out by the idle lock; then the whole memory of the process is read and
// searched for the login password and for twenty records' texts, in UTF-8 and UTF-16.
// The same after logging in again and 返回. Then, as another user: another process of that
// user cannot read the program's memory, and it writes no core file.
#include "E2eSupport.h"

#include "store/KeyCost.h"
#include "store/LoginUsers.h"
#include "store/UserRecords.h"

#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace kvtest;

namespace {

// Every text to be found starts with it; nothing else in the process does.
const QByteArray kMarker("Mk7Qz");
const QString kPassword = QStringLiteral("Mk7Qz-login-pw");
constexpr int kRecords = 100000;
constexpr int kMarkedEvery = 5000; // 20 marked records, the first among them

QString Cell(int record, char kind)
{
    return record % kMarkedEvery == 0
               ? QStringLiteral("Mk7Qz-%1%2").arg(QLatin1Char(kind)).arg(record)
               : QStringLiteral("%1-text-%2").arg(QLatin1Char(kind)).arg(record);
}

// alice (kPassword) with the records, sealed at the lowest cost: the program raises the
// cost at her first login.
bool MakeSealedStore(const QString& directory)
{
    QStringList records;
    records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i)
        records << Cell(i, 'u') + u'|' + Cell(i, 'p') + u'|' + Cell(i, 'r');
    if (!ProvisionStore(directory) || !AddUserToStore(directory, "alice", kPassword, records))
        return false;
    kv::sealing::UseCost(kv::sealing::LowestCost());
    kv::StoreConnection connection;
    if (!connection.Open(StoreFileIn(directory), QString::fromUtf8(kv::kStorePassword)))
        return false;
    const auto attempt = kv::LoginUsers(connection).JudgeLogin("alice", kPassword);
    return attempt.ok() && attempt->session &&
           kv::UserRecords(connection, attempt->session).Seal(kPassword).ok();
}

// Where a marked text was found: the mapping and the text.
struct Hit
{
    QString where;
    qulonglong address = 0;
    QByteArray text;
};

// Reads every readable mapping of the process through /proc/PID/mem and lists each place
// that holds the marker, in UTF-8 or in UTF-16.
QList<Hit> ScanMemory(qint64 pid, QString* error)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    const int mem =
        ::open(QStringLiteral("/proc/%1/mem").arg(pid).toLatin1().constData(), O_RDONLY);
    if (!maps.open(QIODevice::ReadOnly) || mem < 0) {
        *error = QStringLiteral("cannot read the memory of process %1").arg(pid);
        if (mem >= 0)
            ::close(mem);
        return {};
    }
    QByteArray wide;
    for (const char c : kMarker)
        wide += QByteArray(1, c) + '\0';
    QList<Hit> hits;
    qint64 scanned = 0;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || !fields[1].startsWith('r') || line.contains("[vvar]") ||
            line.contains("[vsyscall]"))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        const qulonglong start = range[0].toULongLong(nullptr, 16);
        const qulonglong end = range[1].toULongLong(nullptr, 16);
        QByteArray bytes(qsizetype(end - start), '\0');
        const ssize_t got = ::pread(mem, bytes.data(), std::size_t(bytes.size()), off_t(start));
        if (got <= 0)
            continue;
        bytes.truncate(got);
        scanned += got;
        const QString where = QString::fromLatin1(fields.size() > 5 ? fields[5] : fields[0]);
        for (const QByteArray& pattern : {kMarker, wide}) {
            for (qsizetype at = bytes.indexOf(pattern); at >= 0;
                 at = bytes.indexOf(pattern, at + 1))
                hits << Hit{where, start + qulonglong(at), bytes.mid(at, 40)};
        }
    }
    ::close(mem);
    if (scanned < (qint64(16) << 20))
        *error = QStringLiteral("only %1 bytes could be read").arg(scanned);
    return hits;
}

QString Describe(const QList<Hit>& hits)
{
    QStringList lines;
    for (const Hit& hit : hits.mid(0, 20))
        lines << QStringLiteral("%1 at %2: %3")
                     .arg(hit.where, QString::number(hit.address, 16),
                          QString::fromLatin1(hit.text.toHex(' ')));
    return QStringLiteral("%1 places hold a marked text:\n").arg(hits.size()) + lines.join(u'\n');
}

// The program's environment as run.sh gives it from a desktop: the display, and no
// platform, probe or allocator setting of the tests'.
QProcessEnvironment DesktopEnvironment(const XSession& x, int idleLockSeconds)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys())
        if (name.startsWith(QLatin1String("QT_")) || name.startsWith(QLatin1String("LD_")) ||
            name.startsWith(QLatin1String("MALLOC_")) || name.startsWith(QLatin1String("GLIBC_")))
            env.remove(name);
    env.insert(QStringLiteral("DISPLAY"), x.Display());
    env.insert(QStringLiteral("KEYVORA_IDLE_LOCK_SECONDS"), QString::number(idleLockSeconds));
    return env;
}

// Types the name and the password into the login window (the name box has the focus when it
// shows) and presses Enter; the main window, or empty.
QString LogInAsAlice(const XSession& x, const QString& login, qint64 pid)
{
    x.Type(login, QStringLiteral("alice"));
    x.Keys(login, {"Tab"});
    x.Type(login, kPassword);
    x.Keys(login, {"Return"});
    // The window the list shows in is the last one mapped with the main window's title; it
    // counts once it has stayed the same for a moment.
    QString shown;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        // --all: xdotool takes a window meeting any one of the conditions otherwise, and the
        // login window has the pid.
        const QString ids = x.Xdotool({"search", "--all", "--onlyvisible", "--pid",
                                       QString::number(pid), "--name", kMainTitle});
        const QString last = ids.isEmpty() ? QString() : ids.split(u'\n').last();
        if (!last.isEmpty() && last == shown)
            return shown;
        shown = last;
        QThread::msleep(500);
    }
    return {};
}

bool Visible(const XSession& x, const QString& window)
{
    return x.Xdotool({"search", "--onlyvisible", "--name", "."}).split(u'\n').contains(window);
}

// Runs a shell command as the user nobody and returns what it printed.
QString AsNobody(const QString& command)
{
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("setpriv"),
                {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", command});
    shell.waitForFinished(30000);
    return QString::fromUtf8(shell.readAll()).trimmed();
}

} // namespace

class TstMemoryScan : public QObject
{
    Q_OBJECT

private slots:
    void sealedTextsLeaveMemory()
    {
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        QVERIFY(MakeSealedStore(dir.path()));
        const QString program = PrepareRunDirectory(dir);
        QTemporaryDir programTemp;
        QProcessEnvironment env = DesktopEnvironment(x, 15);
        env.insert(QStringLiteral("TMPDIR"), programTemp.path());
        QProcess keyvora;
        keyvora.setProcessEnvironment(env);
        keyvora.setProcessChannelMode(QProcess::ForwardedChannels);
        keyvora.setWorkingDirectory(dir.path());
        keyvora.start(program, {});
        QVERIFY(keyvora.waitForStarted());
        const qint64 pid = keyvora.processId();
        const QString login = x.WaitForWindow(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear");

        // Logged in, a password copied (the first row is selected), then no input: the
        // idle lock takes the window.
        QString main = LogInAsAlice(x, login, pid);
        QVERIFY2(!main.isEmpty(), "the main window did not appear");
        // The window may map before it takes keys on a loaded machine: as a person would,
        // press again until the copy shows.
        QString copied;
        for (int press = 0; press < 8 && copied != Cell(0, 'p'); ++press) {
            x.Keys(main, {"ctrl+c"});
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 2000 && (copied = ReadClipboard(x).text) != Cell(0, 'p'))
                QThread::msleep(100);
        }
        QCOMPARE(copied, Cell(0, 'p'));
        QTRY_VERIFY_WITH_TIMEOUT(!Visible(x, main), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(Visible(x, login), 15000);
        QThread::msleep(500);
        QString error;
        QList<Hit> hits = ScanMemory(pid, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (!hits.isEmpty() && qEnvironmentVariableIsSet("KV_HOLD")) {
            qDebug() << pid << Describe(hits);
            QThread::sleep(600);
        }
        QVERIFY2(hits.isEmpty(), qPrintable("after the idle lock: " + Describe(hits)));

        // Logged in again, then 返回.
        main = LogInAsAlice(x, login, pid);
        QVERIFY2(!main.isEmpty(), "the main window did not appear again");
        ClickOn(x, main, at::kMainReturn);
        QTRY_VERIFY_WITH_TIMEOUT(!Visible(x, main), 15000);
        QThread::msleep(500);
        hits = ScanMemory(pid, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(hits.isEmpty(), qPrintable("after 返回: " + Describe(hits)));
        keyvora.kill();
        keyvora.waitForFinished();
    }

    // Run as another user, the program's memory is closed to that user's other processes
    // (it is not dumpable), and its core-file limit is 0; a process of that user that did
    // nothing of the kind is open to them, so the check can tell.
    void closedToTheSameUser()
    {
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        // In /tmp itself: the test run's own temporary folder is root's alone (mode 0700),
        // and the other user could not reach a folder inside it.
        QTemporaryDir dir(QStringLiteral("/tmp/tst_memory_scan-XXXXXX"));
        const QString program = PrepareRunDirectory(dir);
        QVERIFY(ProvisionStore(dir.path()));
        for (const QString& path : {dir.path(), program, StoreFileIn(dir.path())})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        QProcess keyvora;
        keyvora.setProcessEnvironment(DesktopEnvironment(x, 0));
        keyvora.setWorkingDirectory(dir.path());
        keyvora.start(QStringLiteral("setpriv"),
                      {"--reuid=65534", "--regid=65534", "--clear-groups", program});
        QVERIFY(keyvora.waitForStarted());
        const QString login = x.WaitForWindow(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear");
        const QString pid = x.Xdotool({"getwindowpid", login});
        QVERIFY(!pid.isEmpty());

        const QString open = QStringLiteral("exec 3</proc/%1/mem && echo opened");
        QProcess sleeper;
        sleeper.start(QStringLiteral("setpriv"),
                      {"--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "30"});
        QVERIFY(sleeper.waitForStarted());
        // Opened once setpriv has become sleep (before that it is root's).
        QTRY_COMPARE_WITH_TIMEOUT(AsNobody(open.arg(sleeper.processId())), QStringLiteral("opened"),
                                  15000);
        sleeper.kill();
        sleeper.waitForFinished();
        const QString refused = AsNobody(open.arg(pid));
        QVERIFY2(refused.contains("Permission denied"), qPrintable(refused));

        QFile limits("/proc/" + pid + "/limits");
        QVERIFY(limits.open(QIODevice::ReadOnly));
        QByteArray core;
        for (const QByteArray& line : limits.readAll().split('\n'))
            if (line.startsWith("Max core file size"))
                core = line;
        QVERIFY2(core.simplified().startsWith("Max core file size 0 0"), core.constData());
        keyvora.kill();
        keyvora.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TstMemoryScan)
#include "tst_memory_scan.moc"
