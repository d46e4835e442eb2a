// keyvora-store on endless or huge input, run under a limit of its address space: a
// password from a source that never ends a line, a CSV file larger than the memory it may
// use, and a small ZIP archive that unpacks to more. Each is refused with a message, in
// seconds; none is read until memory runs out.

#include "support/ZipBomb.h"

#include "store/StoreFixture.h"

#include "store/RecordStatements.h"
#include "store/engine/Statements.h"

#include <QElapsedTimer>
#include <QTest>

using namespace kv;
using namespace kvtest;

namespace {

// The address space the tool may use, in KiB: several times what it needs for its work.
constexpr int kLimitKiB = 1024 * 1024;

QString Tool()
{
    return QStringLiteral(KV_BINARY_DIR "/tools/keyvora-store");
}

// Runs the tool through a shell that limits its address space first; "$@" are the tool's
// arguments, `redirect` is added to the command line. The exit code, or -1 when the tool
// did not end by itself within 30 s or died of a signal (an abort on bad_alloc).
int RunLimited(const QStringList& arguments, const QString& redirect, QByteArray* output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(
        "sh",
        QStringList{
            "-c",
            QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\" %2").arg(kLimitKiB).arg(redirect),
            Tool()} +
            arguments);
    if (!process.waitForStarted())
        return -1;
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(30000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    *output = process.readAll();
    return ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool MakeStore(const QString& dir)
{
    const QString path = StorePath(dir);
    StoreConnection connection;
    return CreateEmptyStore(path, kPassword) && connection.Open(path, kPassword) &&
           connection.ExecuteTogether({statements::UserInsert("a", "pw", "pw"),
                                       statements::RecordTableCreate("a"),
                                       statements::RecordInsert("a", {"1", "kept", "p", ""})});
}

} // namespace

class BoundedInputTest : public QObject
{
    Q_OBJECT
private slots:
    void fitsUnderTheLimit();
    void passwordFromAnEndlessSource();
    void largerThanMemory_data();
    void largerThanMemory();
};

// The limit leaves room for the tool's ordinary work: what the other tests see is the
// refusal, not a tool that cannot start.
void BoundedInputTest::fitsUnderTheLimit()
{
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path()));
    const QString file = dir.filePath("in.csv");
    WriteFile(file, "name,url,username,password\nn,,new,p\n");
    QByteArray output;
    QCOMPARE(RunLimited({"import", dir.path(), "a", file, "--password-stdin"}, "<<EOF\npw\nEOF",
                        &output),
             0);
    QVERIFY2(output.contains("added 1"), output.constData());
}

void BoundedInputTest::passwordFromAnEndlessSource()
{
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path()));
    QByteArray output;
    QCOMPARE(RunLimited({"export", dir.path(), "a", dir.filePath("out.csv"), "--password-stdin"},
                        "</dev/zero", &output),
             1);
    QVERIFY2(output.contains("longer than 4096 bytes"), output.constData());
    QVERIFY(!QFileInfo::exists(dir.filePath("out.csv")));
}

void BoundedInputTest::largerThanMemory_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("said");
    // Sparse: it takes no disk.
    QTest::newRow("a CSV file of 2 GiB") << "csv" << QByteArray("larger than 64 MiB");
    // About a megabyte on disk.
    QTest::newRow("a ZIP whose credentials.csv unpacks to 1 GiB")
        << "zip" << QByteArray("unpacks to more than 64 MiB");
}

// Against an address space of 1 GiB.
void BoundedInputTest::largerThanMemory()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, said);
    QTemporaryDir dir;
    QVERIFY(MakeStore(dir.path()));
    const QString file = dir.filePath("huge." + kind);
    constexpr qint64 kGiB = qint64(1024) * 1024 * 1024;
    if (kind == "csv") {
        QFile huge(file);
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.write("name,url,username,password\n") > 0);
        QVERIFY(huge.resize(2 * kGiB));
    } else {
        QVERIFY(WriteZipBomb(file, kGiB));
        QVERIFY(QFileInfo(file).size() < 4 * 1024 * 1024);
    }
    const QByteArray before = FileBytes(StorePath(dir.path()));
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(RunLimited({"import", dir.path(), "a", file, "--password-stdin"}, "<<EOF\npw\nEOF",
                        &output),
             3);
    QVERIFY2(output.contains(said) && output.contains("Nothing was added"), output.constData());
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(FileBytes(StorePath(dir.path())), before);
}

QTEST_GUILESS_MAIN(BoundedInputTest)
#include "tst_boundedinput.moc"
