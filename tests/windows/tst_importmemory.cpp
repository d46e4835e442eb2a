// 导入… of the main window when memory runs out: a file within the size limit that takes
// more memory to parse than the process may have. The window says so and adds nothing,
// and the next import works. The test limits its own address space, so it is not built
// with the sanitizers.

#include "FileDialogs.h"
#include "WindowTestSupport.h"

#include <QMenu>

#include <sys/resource.h>

using namespace kv;
using kvtest::ChooseFile;
using kvtest::Control;
using kvtest::Dialogs;
using kvtest::MessageBoxes;

namespace {

// The address space the process has mapped now, in bytes (VmSize).
qint64 MappedBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

// Chooses the file through 导入… and answers every message box with OK; the texts shown.
QStringList Import(MainWindow* window, const QString& file)
{
    MessageBoxes boxes;
    Dialogs dialogs;
    dialogs.steps = {ChooseFile(file)};
    for (QAction* action : Control<QMenu>(window, "主界面右击")->actions())
        if (action->text() == QStringLiteral("导入…"))
            action->trigger();
    return boxes.texts;
}

} // namespace

class ImportMemoryTest : public QObject
{
    Q_OBJECT
private slots:
    void outOfMemoryIsSaid();
};

void ImportMemoryTest::outOfMemoryIsSaid()
{
    kvtest::RunDirectory run;
    QVERIFY(run.IsValid());
    QVERIFY(run.AddUser("甲", "pw 1"));
    QVERIFY(run.AddRecord("甲", 1, "mail", "p5", "备注"));
    // 60 MiB of short rows: under the size limit, but some ten times that once parsed.
    const QString large = run.File("large.csv");
    {
        QFile file(large);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray rows = "用户名,口令,备注\n";
        for (int i = 0; rows.size() < 60 * 1024 * 1024; ++i)
            rows += "u" + QByteArray::number(i) + ",p,\n";
        QVERIFY(file.write(rows) == rows.size());
    }
    const QString small = run.File("small.csv");
    QVERIFY(kvtest::WriteFileBytes(small, "用户名,口令,备注\nnew,pn,\n"));
    MainWindow* window = kvtest::LogInThroughWindow("甲", "pw 1");
    QVERIFY(window);

    // Room for reading the file, not for parsing it.
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_AS, &before), 0);
    const qint64 mapped = MappedBytes();
    QVERIFY(mapped > 0);
    rlimit tight = before;
    tight.rlim_cur = rlim_t(mapped + qint64(200) * 1024 * 1024);
    QCOMPARE(setrlimit(RLIMIT_AS, &tight), 0);
    const QStringList said = Import(window, large);
    QCOMPARE(setrlimit(RLIMIT_AS, &before), 0);

    QCOMPARE(said.size(), 1);
    QCOMPARE(said.first(),
             QStringLiteral("无法导入 %1\n内存不足。\n没有添加任何记录。").arg(large));
    QCOMPARE(run.Records("甲"), QList<Record>{Record("1", "mail", "p5", "备注")});
    // The window and its connection go on as before.
    QCOMPARE(Import(window, small).last(), QStringLiteral("已添加 1 条记录。"));
    QCOMPARE(run.Records("甲"),
             (QList<Record>{Record("1", "mail", "p5", "备注"), Record("2", "new", "pn", "")}));
    delete window;
    delete AliveWindow<LoginWindow>();
}

QTEST_MAIN(ImportMemoryTest)
#include "tst_importmemory.moc"
