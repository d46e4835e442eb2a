// The real keyvora-store killed (SIGKILL) while it exports a login user's records, run as
// an ordinary user (nobody, through setpriv) in a folder of that user's: after every kill
// no named file in the export's folder holds a record, except the whole export under its
// own name. Where the file system has no unnamed files (a FUSE mount by bindfs), a kill
// may leave a partial file under a temporary name, and the next export removes it. Old
// leftovers of that name are removed too, but only the user's own.

#include "store/LoginUsers.h"
#include "store/UserRecords.h"
#include "store/engine/Provision.h"
#include "store/engine/StoreConnection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

using namespace kv;

namespace {

const QString kPassword = QString::fromLatin1(kStorePassword);
constexpr int kRecords = 50000;
constexpr int kRounds = 16;
constexpr uid_t kNobody = 65534;

QString Tool()
{
    return QStringLiteral(KV_BINARY_DIR "/tools/keyvora-store");
}

// A FUSE mount of one folder onto another, with no unnamed files (O_TMPFILE) and no
// renaming without replacing; unmounted when the object goes.
class BindfsMount
{
public:
    BindfsMount() = default;
    BindfsMount(const BindfsMount&) = delete;
    BindfsMount& operator=(const BindfsMount&) = delete;
    ~BindfsMount()
    {
        if (!mounted_.isEmpty() && QProcess::execute("umount", {mounted_}) != 0)
            QProcess::execute("umount", {"-l", mounted_});
    }
    bool Mount(const QString& source, const QString& target)
    {
        if (QProcess::execute("bindfs", {"-o", "allow_other", source, target}) != 0)
            return false;
        mounted_ = target;
        return true;
    }

private:
    QString mounted_;
};

// Every entry of the folder (regular files only hold anything), by name.
QStringList Names(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                  QDir::NoDotAndDotDot);
}

} // namespace

class TstKillDuringExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyKillLeavesNoPlainCopy_data();
    void everyKillLeavesNoPlainCopy();

private:
    // Starts the export as nobody in the work folder, into `target` (relative to it); kills
    // it after `killAfterMs`, or as soon as a new name shows in the export's folder
    // (killAfterMs < 0), unless it ended. True when it ran to its end by itself.
    bool Export(const QString& target, int killAfterMs);
    // Fails the test when a named file in the export's folder holds a record, other than
    // the whole export as `target`; leftovers under a temporary name are allowed (and
    // returned) where the file system has no unnamed files.
    QStringList Judge(const QString& target, bool leftoversAllowed, const QString& when);

    QTemporaryDir base_;
    QString work_;         // nobody's folder: the store and the plain export folder
    QByteArray whole_;     // what a whole export holds
    QStringList before_;   // the names in the export folder before a run
    QString exportFolder_; // where the file goes
    QByteArray said_;      // what the last run printed
};

void TstKillDuringExport::initTestCase()
{
    QVERIFY2(geteuid() == 0, "root is needed to run the tool as another user and to mount");
    for (const char* tool : {"setpriv", "bindfs"})
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                 qPrintable(QStringLiteral("%1 is needed (setup.sh installs it)").arg(tool)));
    QVERIFY(QFileInfo(Tool()).isExecutable());
    // The tool is started in the work folder, which is nobody's.
    work_ = base_.filePath("work");
    QVERIFY(QDir().mkdir(work_));
    QVERIFY(CreateEmptyStore(StorePath(work_), kPassword));
    {
        StoreConnection connection;
        QVERIFY(connection.Open(StorePath(work_), kPassword));
        QVERIFY(LoginUsers(connection).Create("bob", "pw", "pw").ok());
        QList<Record> texts;
        for (int i = 1; i <= kRecords; ++i)
            texts.append({{},
                          QStringLiteral("user%1").arg(i),
                          QStringLiteral("secret-%1").arg(i),
                          QStringLiteral("remark %1").arg(i)});
        QVERIFY(UserRecords(connection, *LoginUsers(connection).Identify("bob", "pw"))
                    .AddMissing(texts)
                    .ok());
    }
    for (const QString& path : {work_, StorePath(work_)})
        QCOMPARE(::chown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);
    exportFolder_ = work_;
    QVERIFY2(Export("whole.csv", 60000), said_.constData());
    whole_ = [&] {
        QFile file(work_ + "/whole.csv");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(whole_.contains("\"secret-1\"") && whole_.contains("\"secret-50000\""));
    QVERIFY(QFile::remove(work_ + "/whole.csv"));
}

bool TstKillDuringExport::Export(const QString& target, int killAfterMs)
{
    before_ = Names(exportFolder_);
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.setWorkingDirectory(work_);
    // The folder is named through the tool's own current directory: the temporary folder
    // around it may be root's alone, which nobody could not pass by name.
    const QString here = QStringLiteral("/proc/self/cwd");
    tool.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", Tool(), "export",
                           here, "bob", here + u'/' + target, "--password-stdin"});
    if (!tool.waitForStarted())
        return false;
    tool.write("pw\n");
    tool.closeWriteChannel();
    bool ended = false;
    if (killAfterMs >= 0) {
        ended = tool.waitForFinished(killAfterMs);
    } else {
        // Looks at the folder as fast as it can: the first new name is where a copy
        // would be left.
        while (!(ended = tool.state() == QProcess::NotRunning) && Names(exportFolder_) == before_)
            tool.waitForFinished(0);
    }
    if (!ended) {
        ::kill(pid_t(tool.processId()), SIGKILL);
        tool.waitForFinished();
    }
    said_ = tool.readAll();
    return ended && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QStringList TstKillDuringExport::Judge(const QString& target, bool leftoversAllowed,
                                       const QString& when)
{
    QStringList leftovers;
    const QString targetName = QFileInfo(target).fileName();
    for (const QString& name : Names(exportFolder_)) {
        if (before_.contains(name))
            continue;
        QFile file(exportFolder_ + u'/' + name);
        const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (name == targetName) {
            if (content != whole_)
                QTest::qFail(qPrintable(when + ": " + name + " is not the whole export"), __FILE__,
                             __LINE__);
        } else if (leftoversAllowed && name.startsWith(targetName + ".kvtmp-")) {
            leftovers << name;
        } else if (content.contains("secret-")) {
            QTest::qFail(qPrintable(when + ": " + name + " holds records"), __FILE__, __LINE__);
        }
    }
    return leftovers;
}

void TstKillDuringExport::everyKillLeavesNoPlainCopy_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::newRow("a file system with unnamed files") << true;
    QTest::newRow("a file system without (FUSE)") << false;
}

void TstKillDuringExport::everyKillLeavesNoPlainCopy()
{
    QFETCH(bool, unnamedFiles);
    BindfsMount mount;
    QString target = "out.csv";
    exportFolder_ = work_;
    if (!unnamedFiles) {
        const QString source = base_.filePath("fuse-source");
        exportFolder_ = work_ + "/fuse";
        QVERIFY(QDir().mkdir(source) && QDir().mkdir(exportFolder_));
        QCOMPARE(::chown(QFile::encodeName(source).constData(), kNobody, kNobody), 0);
        QVERIFY2(mount.Mount(source, exportFolder_), "bindfs could not mount a folder");
        target = "fuse/out.csv";
    }
    const QString targetPath = work_ + u'/' + target;

    // Left by an older version's killed export: nobody's is removed by the next export,
    // another user's stays.
    const QString own = targetPath + ".kvtmp-Ab12Cd";
    const QString others = targetPath + ".kvtmp-Zz99Yy";
    for (const QString& old : {own, others}) {
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(whole_.left(5000)) == 5000);
    }
    QCOMPARE(::chown(QFile::encodeName(own).constData(), kNobody, kNobody), 0);
    QVERIFY2(Export(target, 60000), said_.constData());
    QVERIFY(!QFileInfo::exists(own));
    QVERIFY(QFileInfo::exists(others));
    QVERIFY(QFile::remove(others));
    QVERIFY(QFile::remove(targetPath));

    // A whole run gives the span the random kills fall into.
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(Export(target, 60000), said_.constData());
    const int span = int(timer.elapsed());
    QVERIFY(QFile::remove(targetPath));

    // What the folder holds between runs; the last run may have been the one that removed
    // a killed run's leftover, so its own "before" is not this.
    const QStringList between = Names(exportFolder_);
    int leftBehind = 0;
    for (int round = 0; round < 2 * kRounds; ++round) {
        // Half the rounds kill at the first new name, half at a random moment.
        const int killAfter = round < kRounds ? -1 : int(QRandomGenerator::global()->bounded(span));
        const bool ended = Export(target, killAfter);
        const QString when =
            QStringLiteral("round %1, killed %2")
                .arg(round)
                .arg(ended           ? QStringLiteral("never (it ended)")
                     : killAfter < 0 ? QStringLiteral("at the first new name")
                                     : QStringLiteral("after %1 ms").arg(killAfter));
        const QStringList leftovers = Judge(target, !unnamedFiles, when);
        if (QTest::currentTestFailed())
            return;
        leftBehind += int(leftovers.size());
        QFile::remove(targetPath);
        // The next export removes what this one left.
        if (!leftovers.isEmpty()) {
            QVERIFY2(Export(target, 60000), qPrintable(when + ": " + said_));
            for (const QString& name : leftovers)
                QVERIFY2(!QFileInfo::exists(exportFolder_ + u'/' + name), qPrintable(when));
            QVERIFY(QFile::remove(targetPath));
        }
    }
    QCOMPARE(Names(exportFolder_), between);
    qInfo("a whole export takes about %d ms; %d kill(s) left a partial file", span, leftBehind);
}

QTEST_GUILESS_MAIN(TstKillDuringExport)
#include "tst_kill_during_export.moc"
