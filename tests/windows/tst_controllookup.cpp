// kvtest::Control, the one way tests reach a window's controls: it finds the control by
// its name and type, and a name that does not fit stops the test program saying which
// control of which window, instead of handing back a null pointer.

#include "support/ChildProcess.h"
#include "support/Controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

using kvtest::Control;

namespace {

// A small window: a button inside a frame, a box, and two labels sharing one name.
struct Fixture
{
    Fixture()
    {
        auto* frame = new QWidget(&window);
        button = new QPushButton(frame);
        button->setObjectName(QStringLiteral("确定_按钮"));
        box = new QLineEdit(&window);
        box->setObjectName(QStringLiteral("名字_编辑框"));
        for (int i = 0; i < 2; ++i)
            (new QLabel(&window))->setObjectName(QStringLiteral("标签1"));
    }
    QWidget window;
    QPushButton* button = nullptr;
    QLineEdit* box = nullptr;
};

} // namespace

class TestControlLookup : public QObject
{
    Q_OBJECT
private slots:
    void findsByNameAndType();
    void stopsNamingWhatDoesNotFit_data();
    void stopsNamingWhatDoesNotFit();
};

void TestControlLookup::findsByNameAndType()
{
    Fixture f;
    // Nested controls are found too, and a base type is enough.
    QCOMPARE(Control<QPushButton>(&f.window, "确定_按钮"), f.button);
    QCOMPARE(Control<QWidget>(&f.window, "确定_按钮"), f.button);
    QCOMPARE(Control<QLineEdit>(&f.window, "名字_编辑框"), f.box);
}

void TestControlLookup::stopsNamingWhatDoesNotFit_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing"
                             << QStringLiteral("QWidget has no control named \"取消_按钮\"");
    QTest::newRow("another type")
        << "type"
        << QStringLiteral("QWidget's control \"名字_编辑框\" is a QLineEdit, not a QPushButton");
    QTest::newRow("not unique") << "twice"
                                << QStringLiteral("QWidget has 2 controls named \"标签1\"");
    QTest::newRow("no window") << "null"
                               << QStringLiteral("Control \"确定_按钮\" asked of no window");
}

void TestControlLookup::stopsNamingWhatDoesNotFit()
{
    const QString child = kvtest::ChildScenario();
    if (!child.isEmpty()) {
        Fixture f;
        if (child == QLatin1String("missing"))
            Control<QPushButton>(&f.window, "取消_按钮");
        else if (child == QLatin1String("type"))
            Control<QPushButton>(&f.window, "名字_编辑框");
        else if (child == QLatin1String("twice"))
            Control<QLabel>(&f.window, "标签1");
        else if (child == QLatin1String("null"))
            Control<QPushButton>(nullptr, "确定_按钮");
        return; // reached only when the lookup did not stop the program
    }
    QFETCH(QString, scenario);
    QFETCH(QString, message);
    const QString function = QStringLiteral("stopsNamingWhatDoesNotFit:") + QTest::currentDataTag();
    // The child stops at once: no stack dump from Qt Test's crash handler.
    QProcessEnvironment quiet;
    quiet.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
    const kvtest::ChildOutcome outcome = kvtest::RunChild(function, scenario, quiet);
    QVERIFY2(outcome.crashed || outcome.exitCode != 0, qPrintable(outcome.output));
    QVERIFY2(outcome.output.contains(message), qPrintable(outcome.output));
}

QTEST_MAIN(TestControlLookup)
#include "tst_controllookup.moc"
