// Narrowing the main window's list as the user types into the find box, at 100,000
// records, against one raw walk of the table.
//
// The window is the real one after a real login (LoginWindow::AttemptLogin); each step is
// one key typed into the find box (Latin letters also matching Chinese remarks by their
// pinyin, the first of them once, timed on its own, making every record's keys) with QTest (a key
// press and its release) until the list is narrowed and painted again. The floor opens the store
// with the engine's C API (raw key) and reads every row's four columns as text; floor runs
// alternate with the rounds of typing.
//
//   bench_find [RECORDS]     default: 100000
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "BenchSupport.h"
#include "support/Controls.h"

#include "app/FindBox.h"
#include "app/ListView.h"
#include "app/Toolkit.h"
#include "windows/LoginFlow.h"
#include "windows/LoginWindow.h"
#include "windows/MainWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

using namespace kvbench;
using kvtest::Control;

namespace {

// One key typed into the box, with what the list shows after it.
struct Step
{
    const char* label;
    Qt::Key key;
    QString text; // the character, empty for keys without one
};

void Settle()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = 7;

    QTemporaryDir dir;
    if (!dir.isValid() || !MakeStore(dir.path(), records))
        return 1;
    const QString storeFile = kv::StorePath(dir.path());
    const QByteArray key = RawKeyPragma(storeFile);
    kv::SetRunDirectory(dir.path());
    if (!kv::LoadLoginWindow())
        return 1;
    kv::LoginWindow* login = kv::AliveWindow<kv::LoginWindow>();
    Control<QLineEdit>(login, "用户名_编辑框")->setText(kUser);
    Control<QLineEdit>(login, "口令_编辑框")->setText(kUserPassword);
    login->AttemptLogin();
    kv::MainWindow* main = kv::AliveWindow<kv::MainWindow>();
    if (!main || Control<kv::ListView>(main, "主界面_超级列表框")->RowCount() != records) {
        std::fprintf(stderr, "the main window did not list %d records\n", records);
        return 1;
    }
    Settle();
    kv::FindBox* box = Control<kv::FindBox>(main, "主界面_查找编辑框");
    main->OpenFind();
    Settle();
    // The first Latin letter right after the box opens: ICU's transliterator (made on a
    // thread since the box opened) is waited for and every record's pinyin keys are made.
    const double firstPinyin = TimeMs([&] {
        QTest::sendKeyEvent(QTest::Click, box, Qt::Key_Z, QStringLiteral("z"), Qt::NoModifier);
        Settle();
    });
    const int firstPinyinShown =
        Control<kv::ListView>(main, "主界面_超级列表框")->model()->rowCount();
    QTest::sendKeyEvent(QTest::Click, box, Qt::Key_Backspace, QString(), Qt::NoModifier);
    Settle();

    // From every record shown to a few, back to all, then one that matches every record.
    const std::vector<Step> steps = {
        {"'4'   (of all)", Qt::Key_4, QStringLiteral("4")},
        {"'42'  (narrower)", Qt::Key_2, QStringLiteral("2")},
        {"'421' (narrower)", Qt::Key_1, QStringLiteral("1")},
        {"Backspace -> '42'", Qt::Key_Backspace, QString()},
        {"Backspace -> '4'", Qt::Key_Backspace, QString()},
        {"Backspace -> all", Qt::Key_Backspace, QString()},
        {"'工' (a third)", Qt::Key_unknown, QStringLiteral("工")},
        {"Backspace -> all", Qt::Key_Backspace, QString()},
        {"'A'   (every one)", Qt::Key_A, QStringLiteral("A")},
        {"Backspace -> all", Qt::Key_Backspace, QString()},
        {"'z'   (pinyin only)", Qt::Key_Z, QStringLiteral("z")},
        {"'zy'  (initials)", Qt::Key_Y, QStringLiteral("y")},
        {"Backspace -> 'z'", Qt::Key_Backspace, QString()},
        {"Backspace -> all", Qt::Key_Backspace, QString()},
    };
    std::vector<std::vector<double>> times(steps.size());
    std::vector<int> shown(steps.size());
    std::vector<double> floors;
    for (int round = 0; round < rounds; ++round) {
        floors.push_back(TimeMs([&] { RawWalk(storeFile, key); }));
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            times[i].push_back(TimeMs([&] {
                QTest::sendKeyEvent(QTest::Click, box, step.key, step.text, Qt::NoModifier);
                Settle();
            }));
            shown[i] = Control<kv::ListView>(main, "主界面_超级列表框")->model()->rowCount();
        }
    }
    const double floor = Median(floors);

    std::printf("Find box at %d records (platform: %s), medians of %d\n", records,
                qPrintable(QGuiApplication::platformName()), rounds);
    PrintRule();
    std::printf("%-22s %9s %10s %8s\n", "key typed", "shown", "ms", "ratio");
    PrintRule();
    std::printf("%-22s %9s %10.2f %8s\n", "raw walk (floor)", "", floor, "1.0");
    std::printf("%-22s %9d %10.2f %8.2f\n", "first 'z' (keys made)", firstPinyinShown, firstPinyin,
                floor > 0 ? firstPinyin / floor : 0.0);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const double ms = Median(times[i]);
        std::printf("%-22s %9d %10.2f %8.2f\n", steps[i].label, shown[i], ms,
                    floor > 0 ? ms / floor : 0.0);
    }
    PrintRule();
    delete main;
    delete login;
    kv::SetRunDirectory(QString());
    return 0;
}
