// The timing marks a benchmark reads: written to the file the environment names, one line
// a mark with the monotonic clock, and a widget's paints marked as they happen.

#include "app/Trace.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <chrono>

using namespace kv;

class TestTrace : public QObject
{
    Q_OBJECT

private slots:
    void marksGoToTheFileNamed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("trace.log");
        // Read once, at the first mark of the process.
        qputenv("KEYVORA_TRACE", QFile::encodeName(path));
        const double before = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        TraceMark("first");
        QWidget widget;
        TracePaints(&widget, "painted");
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        widget.repaint();
        TraceMark("last");

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        QVERIFY2(lines.size() >= 3, file.fileName().toUtf8());
        QCOMPARE(lines.first().split(' ').value(0), QByteArray("first"));
        QCOMPARE(lines.last().split(' ').value(0), QByteArray("last"));
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(),
                            [](const QByteArray& line) { return line.startsWith("painted "); }));
        double previous = before;
        for (const QByteArray& line : lines) {
            const double when = line.split(' ').value(1).toDouble();
            QVERIFY2(when >= previous, line.constData());
            previous = when;
        }
    }
};

QTEST_MAIN(TestTrace)
#include "tst_trace.moc"
