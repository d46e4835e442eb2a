// The desktop menu entry that run.sh installs (tools/install-desktop-entry.sh): valid as
// desktop-file-validate judges it, started the way a menu starts it (gtk-launch, which
// finds it through XDG_DATA_HOME) under Xvfb, and pointing at the last run folder given.
#include "support/XSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kInstaller = QStringLiteral(KV_SOURCE_DIR "/tools/install-desktop-entry.sh");

struct Installed
{
    int exitCode = -1;
    QString errors;
};

// Runs the installer for the run folder with the data folder as XDG_DATA_HOME.
Installed Install(const QString& runFolder, const QString& data)
{
    QProcess installer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    installer.setProcessEnvironment(environment);
    installer.start(kInstaller, {runFolder});
    installer.waitForFinished(30000);
    return {installer.exitStatus() == QProcess::NormalExit ? installer.exitCode() : -1,
            QString::fromUtf8(installer.readAllStandardError())};
}

QString EntryPath(const QString& data)
{
    return data + QStringLiteral("/applications/keyvora.desktop");
}

// The value of a key of the entry, as written.
QString EntryValue(const QString& data, const QString& key)
{
    QFile entry(EntryPath(data));
    if (!entry.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray& line : entry.readAll().split('\n'))
        if (line.startsWith(key.toUtf8() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1));
    return QString();
}

// Whether the process has ended (a zombie that nobody reaps has ended too).
bool Ended(const QString& pid)
{
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// A run folder as run.sh makes it: the program, the store tool and an empty store.
bool MakeRunFolder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    for (const QString& name : {QStringLiteral("keyvora"), QStringLiteral("tools/keyvora-store")}) {
        const QString target = folder + u'/' + QFileInfo(name).fileName();
        if (!QFile::copy(QStringLiteral(KV_BINARY_DIR "/") + name, target) ||
            !QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
    }
    return kvtest::ProvisionStore(folder);
}

} // namespace

class TstDesktopEntry : public QObject
{
    Q_OBJECT

private slots:
    void menuStartsTheRunFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("Keyvora");
        // Every character the entry's Exec must quote or escape, and Chinese.
        QTest::newRow("hostile") << QStringLiteral("运行 \"a\" $b `c` \\d 'e' (f) ~g; &h |i *j ?k "
                                                   "#l <m>");
    }

    // The entry validates, starts the program of its run folder from that folder, and the
    // login window carries no icon of its own.
    void menuStartsTheRunFolder()
    {
        QFETCH(QString, name);
        QTemporaryDir base;
        const QString run = base.filePath(name);
        QVERIFY(MakeRunFolder(run));
        const QString data = base.filePath(QStringLiteral("data"));
        const Installed installed = Install(run, data);
        QVERIFY2(installed.exitCode == 0 && installed.errors.isEmpty(),
                 qPrintable(installed.errors));
        QVERIFY(QFileInfo::exists(data + "/icons/hicolor/scalable/apps/keyvora.svg"));
        QCOMPARE(EntryValue(data, QStringLiteral("Icon")), QStringLiteral("keyvora"));

        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(QStringLiteral("desktop-file-validate"), {EntryPath(data)});
        QVERIFY2(validate.waitForFinished(30000), "desktop-file-validate is needed (setup.sh)");
        const QByteArray verdict = validate.readAll();
        QVERIFY2(validate.exitCode() == 0 && verdict.isEmpty(), verdict.constData());

        kvtest::XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir programTemp;
        QProcess launcher;
        QProcessEnvironment environment = x.Environment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        environment.insert(QStringLiteral("TMPDIR"), programTemp.path());
        launcher.setProcessEnvironment(environment);
        // The program inherits the launcher's output, as from a menu: a file that outlives
        // the launcher (a pipe closed with it would end the program's first warning).
        const QString log = base.filePath(QStringLiteral("launch.log"));
        launcher.setProcessChannelMode(QProcess::MergedChannels);
        launcher.setStandardOutputFile(log);
        launcher.setWorkingDirectory(base.path());
        launcher.start(QStringLiteral("gtk-launch"), {QStringLiteral("keyvora")});
        QVERIFY2(launcher.waitForFinished(30000), "gtk-launch is needed (setup.sh)");
        QFile launchLog(log);
        QVERIFY(launchLog.open(QIODevice::ReadOnly));
        QVERIFY2(launcher.exitCode() == 0, launchLog.readAll().constData());

        const QString window = x.WaitForWindow(QStringLiteral("^Keyvora-"));
        QVERIFY2(!window.isEmpty(), "the login window did not appear");
        const QString pid = x.Xdotool({"getwindowpid", window});
        QVERIFY(!pid.isEmpty());
        const QString exe = QFile::symLinkTarget("/proc/" + pid + "/exe");
        const QString cwd = QFile::symLinkTarget("/proc/" + pid + "/cwd");
        const QString icon = x.Property(window, QStringLiteral("_NET_WM_ICON"));
        QVERIFY(::kill(pid.toInt(), SIGKILL) == 0);
        // Gone before its folder is removed (it is not this test's child to wait for).
        QTRY_VERIFY_WITH_TIMEOUT(Ended(pid), 15000);
        QCOMPARE(exe, run + "/keyvora");
        QCOMPARE(cwd, run);
        QVERIFY2(icon.contains("not found"), qPrintable("the login window has an icon: " + icon));
    }

    // The last run folder installed is the one the entry starts; a folder whose name an
    // entry cannot start gets none, and the message says why.
    void lastRunFolderDecides_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("because");
        QTest::newRow("not UTF-8") << QByteArray("\xb6\xfe") << QStringLiteral("not valid UTF-8");
        QTest::newRow("a control character")
            << QByteArray("tab\there") << QStringLiteral("control character");
        QTest::newRow("a percent sign") << QByteArray("100%") << QStringLiteral("holds a %");
    }

    void lastRunFolderDecides()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, because);
        QTemporaryDir base;
        const QString data = base.filePath(QStringLiteral("data"));
        const QString first = base.filePath(QStringLiteral("first"));
        const QString second = base.filePath(QStringLiteral("second"));
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
        QCOMPARE(Install(first, data).exitCode, 0);
        QCOMPARE(EntryValue(data, QStringLiteral("Path")), first);
        QCOMPARE(Install(second, data).exitCode, 0);
        QCOMPARE(EntryValue(data, QStringLiteral("Path")), second);
        QCOMPARE(EntryValue(data, QStringLiteral("Exec")), "\"" + second + "/keyvora\"");

        // The folder is made and named through a link by its bytes: the installer takes
        // the folder's real name (pwd -P), whatever it is.
        const QByteArray odd = QFile::encodeName(base.path()) + '/' + name;
        QCOMPARE(::mkdir(odd.constData(), 0700), 0);
        const QString alias = base.filePath(QStringLiteral("alias"));
        QCOMPARE(::symlink(odd.constData(), QFile::encodeName(alias).constData()), 0);
        const Installed refused = Install(alias, data);
        // Removed here: QTemporaryDir cannot name a folder whose name is not UTF-8.
        ::unlink(QFile::encodeName(alias).constData());
        ::rmdir(odd.constData());
        QCOMPARE(refused.exitCode, 0);
        QVERIFY2(refused.errors.contains(because), qPrintable(refused.errors));
        QVERIFY(!QFileInfo::exists(EntryPath(data)));
    }
};

QTEST_GUILESS_MAIN(TstDesktopEntry)
#include "tst_desktop_entry.moc"
