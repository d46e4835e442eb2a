#include "store/StoreCheck.h"
// The program killed (SIGKILL) at random moments while it writes: a child process runs
#include "store/StoreCheck.h"
// the real windows on the real store and adds records, or creates and deletes login
#include "store/StoreCheck.h"
// users, in a loop, printing each change the moment the user is told of it; the parent
#include "store/StoreCheck.h"
// kills it after a random delay and then checks the store: intact, every change the
#include "store/StoreCheck.h"
// child reported present, and every login user with its record table and no table
#include "store/StoreCheck.h"
// without its user.
#include "E2eSupport.h"
#include "app/ListView.h"
#include "app/Toolkit.h"
#include "store/StoreCheck.h"
#include "windows/LoginFlow.h"
#include "windows/LoginWindow.h"
#include "windows/MainWindow.h"
#include "windows/NewUserWindow.h"
#include "windows/UserAdminWindow.h"
#include "windows/WindowTestSupport.h"

#include "store/StoreCheck.h"
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include "store/StoreCheck.h"
#include <cstdio>

#include "store/StoreCheck.h"
using kvtest::Control;
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
namespace {
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
const QString kPassword = QString::fromLatin1(kv::kStorePassword);
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
// One line of the child's report, written at once (a kill may follow any moment).
#include "store/StoreCheck.h"
void Report(const QString& line)
#include "store/StoreCheck.h"
{
#include "store/StoreCheck.h"
    const QByteArray bytes = "KV " + line.toUtf8() + '\n';
#include "store/StoreCheck.h"
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
#include "store/StoreCheck.h"
    std::fflush(stdout);
#include "store/StoreCheck.h"
}
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
// The child stops at once, saying what failed; the parent reports the line.
#include "store/StoreCheck.h"
void Require(bool holds, const char* what)
#include "store/StoreCheck.h"
{
#include "store/StoreCheck.h"
    if (holds)
#include "store/StoreCheck.h"
        return;
#include "store/StoreCheck.h"
    Report(QStringLiteral("failed %1").arg(QLatin1String(what)));
#include "store/StoreCheck.h"
    std::_Exit(2);
#include "store/StoreCheck.h"
}
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
// Runs deferred deletions, as the message loop does between handlers.
#include "store/StoreCheck.h"
void Settle()
#include "store/StoreCheck.h"
{
#include "store/StoreCheck.h"
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
#include "store/StoreCheck.h"
    QCoreApplication::processEvents();
#include "store/StoreCheck.h"
}
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
int FindRow(const kv::ListView* list, int column, const QString& text)
#include "store/StoreCheck.h"
{
#include "store/StoreCheck.h"
    for (int row = 0; row < list->RowCount(); ++row)
#include "store/StoreCheck.h"
        if (list->CellText(row, column) == text)
#include "store/StoreCheck.h"
            return row;
#include "store/StoreCheck.h"
    return -1;
#include "store/StoreCheck.h"
}
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
// What the children reported over all rounds.
#include "store/StoreCheck.h"
struct Confirmed
#include "store/StoreCheck.h"
{
#include "store/StoreCheck.h"
    QStringList records; // "ID|user|password|remark" of alice's table
#include "store/StoreCheck.h"
    QSet<QString> usersAlive; // created and not confirmed deleted
#include "store/StoreCheck.h"
    QSet<QString> usersGone; // confirmed deleted
#include "store/StoreCheck.h"
};
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
} // namespace
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
class TstKillDuringWrites : public QObject
#include "store/StoreCheck.h"
{
#include "store/StoreCheck.h"
    Q_OBJECT
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
private:
#include "store/StoreCheck.h"
    // Child: log in as alice and add records until killed.
#include "store/StoreCheck.h"
    void AddRecordsUntilKilled(const QString& round)
#include "store/StoreCheck.h"
    {
#include "store/StoreCheck.h"
        kvtest::MessageBoxes boxes;
#include "store/StoreCheck.h"
        boxes.onShown = [](QMessageBox* box) { Report("message " + box->text()); };
#include "store/StoreCheck.h"
        Require(kv::LoadLoginWindow(), "kv::LoadLoginWindow()");
#include "store/StoreCheck.h"
        kv::LoginWindow* login = kv::AliveWindow<kv::LoginWindow>();
#include "store/StoreCheck.h"
        Control<QLineEdit>(login, "用户名_编辑框")->setText("alice");
#include "store/StoreCheck.h"
        Control<QLineEdit>(login, "口令_编辑框")->setText("pw");
#include "store/StoreCheck.h"
        QTest::mouseClick(Control<QPushButton>(login, "登陆_按钮"), Qt::LeftButton);
#include "store/StoreCheck.h"
        kv::MainWindow* main = kv::AliveWindow<kv::MainWindow>();
#include "store/StoreCheck.h"
        Require(main, "main");
#include "store/StoreCheck.h"
        Report("ready");
#include "store/StoreCheck.h"
        for (int i = 1;; ++i) {
#include "store/StoreCheck.h"
            QTest::mouseClick(Control<QPushButton>(main, "主界面_添加按钮"), Qt::LeftButton);
#include "store/StoreCheck.h"
            const QStringList cells{QStringLiteral("r%1-%2").arg(round).arg(i),
#include "store/StoreCheck.h"
                                    QStringLiteral("p%1").arg(i),
#include "store/StoreCheck.h"
                                    QStringLiteral("round %1 add %2").arg(round).arg(i)};
#include "store/StoreCheck.h"
            Control<QLineEdit>(main, "主界面_添加用户编辑框")->setText(cells[0]);
#include "store/StoreCheck.h"
            Control<QLineEdit>(main, "主界面_添加口令编辑框")->setText(cells[1]);
#include "store/StoreCheck.h"
            Control<QLineEdit>(main, "主界面_添加备注编辑框")->setText(cells[2]);
#include "store/StoreCheck.h"
            QTest::mouseClick(Control<QPushButton>(main, "主界面_添加用户按钮"), Qt::LeftButton);
#include "store/StoreCheck.h"
            // Told: the refilled list shows the record under its new ID.
#include "store/StoreCheck.h"
            const QString id = Control<QLabel>(main, "标签2")->text();
#include "store/StoreCheck.h"
            const int row = FindRow(Control<kv::ListView>(main, "主界面_超级列表框"), 0, id);
#include "store/StoreCheck.h"
            if (row >= 0 &&
#include "store/StoreCheck.h"
                Control<kv::ListView>(main, "主界面_超级列表框")->CellText(row, 1) == cells[0])
#include "store/StoreCheck.h"
                Report("record " + QStringList{id, cells[0], cells[1], cells[2]}.join(u'|'));
#include "store/StoreCheck.h"
            else
#include "store/StoreCheck.h"
                Report("not shown " + id);
#include "store/StoreCheck.h"
        }
#include "store/StoreCheck.h"
    }
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
    // Child: create login users, deleting every second one, until killed.
#include "store/StoreCheck.h"
    void ChangeUsersUntilKilled(const QString& round)
#include "store/StoreCheck.h"
    {
#include "store/StoreCheck.h"
        QString creating;
#include "store/StoreCheck.h"
        kvtest::MessageBoxes boxes;
#include "store/StoreCheck.h"
        boxes.onShown = [&creating](QMessageBox* box) {
#include "store/StoreCheck.h"
            if (box->text() == QStringLiteral("成功创建用户"))
#include "store/StoreCheck.h"
                Report("created " + creating);
#include "store/StoreCheck.h"
            else if (box->text() == QStringLiteral("你确定删除？")) // answered OK: from now
#include "store/StoreCheck.h"
                Report("deleting " + creating); // on it may be gone
#include "store/StoreCheck.h"
            else
#include "store/StoreCheck.h"
                Report("message " + box->text());
#include "store/StoreCheck.h"
        };
#include "store/StoreCheck.h"
        Require(kv::LoadLoginWindow(), "kv::LoadLoginWindow()");
#include "store/StoreCheck.h"
        Report("ready");
#include "store/StoreCheck.h"
        for (int i = 1;; ++i) {
#include "store/StoreCheck.h"
            creating = QStringLiteral("u%1_%2").arg(round).arg(i);
#include "store/StoreCheck.h"
            Require(kv::LoadWindow<kv::NewUserWindow>(nullptr, false),
#include "store/StoreCheck.h"
                    "kv::LoadWindow<kv::NewUserWindow>(nullptr, false)");
#include "store/StoreCheck.h"
            kv::NewUserWindow* newUser = kv::AliveWindow<kv::NewUserWindow>();
#include "store/StoreCheck.h"
            Control<QLineEdit>(newUser, "新建用户名_编辑框")->setText(creating);
#include "store/StoreCheck.h"
            Control<QLineEdit>(newUser, "新建密码_编辑框")->setText("pw");
#include "store/StoreCheck.h"
            Control<QLineEdit>(newUser, "新建密码_编辑框1")->setText("pw");
#include "store/StoreCheck.h"
            QTest::mouseClick(Control<QPushButton>(newUser, "新建_按钮"), Qt::LeftButton);
#include "store/StoreCheck.h"
            Settle();
#include "store/StoreCheck.h"
            if (i % 2)
#include "store/StoreCheck.h"
                continue;
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
            Require(kv::LoadWindow<kv::UserAdminWindow>(nullptr, false),
#include "store/StoreCheck.h"
                    "kv::LoadWindow<kv::UserAdminWindow>(nullptr, false)");
#include "store/StoreCheck.h"
            kv::UserAdminWindow* admin = kv::AliveWindow<kv::UserAdminWindow>();
#include "store/StoreCheck.h"
            const int row = FindRow(Control<kv::ListView>(admin, "管理_超级列表框"), 0, creating);
#include "store/StoreCheck.h"
            if (row >= 0) {
#include "store/StoreCheck.h"
                Control<kv::ListView>(admin, "管理_超级列表框")->SetCurrentSelection(row);
#include "store/StoreCheck.h"
                QTest::mouseClick(Control<QPushButton>(admin, "管理删除用户_按钮"), Qt::LeftButton);
#include "store/StoreCheck.h"
                Control<QLineEdit>(admin, "管理_编辑框")->setText("pw");
#include "store/StoreCheck.h"
                QTest::mouseClick(Control<QPushButton>(admin, "管理删除用户最终_按钮"),
#include "store/StoreCheck.h"
                                  Qt::LeftButton);
#include "store/StoreCheck.h"
                // Told: the refilled list no longer holds the user.
#include "store/StoreCheck.h"
                if (FindRow(Control<kv::ListView>(admin, "管理_超级列表框"), 0, creating) < 0)
#include "store/StoreCheck.h"
                    Report("deleted " + creating);
#include "store/StoreCheck.h"
            }
#include "store/StoreCheck.h"
            QTest::mouseClick(Control<QPushButton>(admin, "管理退出_按钮"), Qt::LeftButton);
#include "store/StoreCheck.h"
            Settle();
#include "store/StoreCheck.h"
        }
#include "store/StoreCheck.h"
    }
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
    // Checks the store after a kill against what all children reported so far.
#include "store/StoreCheck.h"
    static void CheckStoreAfterKill(const QString& dir, const Confirmed& confirmed, int round)
#include "store/StoreCheck.h"
    {
#include "store/StoreCheck.h"
        const QString where = QStringLiteral("after the kill of round %1: ").arg(round);
#include "store/StoreCheck.h"
        const kv::StoreReport report = kv::CheckStore(kvtest::StoreFileIn(dir), kPassword);
#include "store/StoreCheck.h"
        QVERIFY2(report.opened && report.intact, qPrintable(where + report.problems.join("; ")));
#include "store/StoreCheck.h"
        const kvtest::StoreState state = kvtest::ReadStore(dir);
#include "store/StoreCheck.h"
        QVERIFY2(state.opened, qPrintable(where + "the store did not open"));
#include "store/StoreCheck.h"
        QVERIFY2(state.Mismatches().isEmpty(), qPrintable(where + state.Mismatches().join("; ")));
#include "store/StoreCheck.h"
        const QStringList stored = state.records.value("alice");
#include "store/StoreCheck.h"
        for (const QString& record : confirmed.records)
#include "store/StoreCheck.h"
            QVERIFY2(stored.contains(record), qPrintable(where + "lost the record " + record));
#include "store/StoreCheck.h"
        QSet<QString> ids;
#include "store/StoreCheck.h"
        for (const QString& record : stored)
#include "store/StoreCheck.h"
            ids.insert(record.section(u'|', 0, 0));
#include "store/StoreCheck.h"
        QVERIFY2(ids.size() == stored.size(), qPrintable(where + "two records share an ID"));
#include "store/StoreCheck.h"
        for (const QString& user : confirmed.usersAlive)
#include "store/StoreCheck.h"
            QVERIFY2(state.users.contains(user), qPrintable(where + "lost the user " + user));
#include "store/StoreCheck.h"
        for (const QString& user : confirmed.usersGone)
#include "store/StoreCheck.h"
            QVERIFY2(!state.users.contains(user) && !state.tables.contains(user),
#include "store/StoreCheck.h"
                     qPrintable(where + "the deleted user came back: " + user));
#include "store/StoreCheck.h"
    }
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
public:
#include "store/StoreCheck.h"
    // The child's side, which main runs instead of the tests when the parent starts this
#include "store/StoreCheck.h"
    // program with KV_CHILD naming the scenario.
#include "store/StoreCheck.h"
    void PlayChild(const QString& scenario)
#include "store/StoreCheck.h"
    {
#include "store/StoreCheck.h"
        kv::SetRunDirectory(qEnvironmentVariable("KV_RUN_DIR"));
#include "store/StoreCheck.h"
        const QString round = qEnvironmentVariable("KV_ROUND");
#include "store/StoreCheck.h"
        if (scenario == QLatin1String("records"))
#include "store/StoreCheck.h"
            AddRecordsUntilKilled(round);
#include "store/StoreCheck.h"
        else
#include "store/StoreCheck.h"
            ChangeUsersUntilKilled(round);
#include "store/StoreCheck.h"
    }
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
private slots:
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
    void killedWhileWriting()
#include "store/StoreCheck.h"
    {
#include "store/StoreCheck.h"
        QTemporaryDir dir;
#include "store/StoreCheck.h"
        QTemporaryDir childTemp;
#include "store/StoreCheck.h"
        QVERIFY(kv::CreateEmptyStore(kvtest::StoreFileIn(dir.path()), kPassword));
#include "store/StoreCheck.h"
        QVERIFY(kvtest::AddUserToStore(dir.path(), "alice", "pw"));
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
        QRandomGenerator random(QRandomGenerator::global()->generate());
#include "store/StoreCheck.h"
        Confirmed confirmed;
#include "store/StoreCheck.h"
        int kills = 0;
#include "store/StoreCheck.h"
        int reportedChanges = 0;
#include "store/StoreCheck.h"
        // 100 rounds add records and 50 change users (every third round); one round in
#include "store/StoreCheck.h"
        // ten is killed while it starts, before it logs in.
#include "store/StoreCheck.h"
        constexpr int kRounds = 150;
#include "store/StoreCheck.h"
        for (int round = 1; round <= kRounds; ++round) {
#include "store/StoreCheck.h"
            const bool users = round % 3 == 0;
#include "store/StoreCheck.h"
            const bool early = round % 10 == 5;
#include "store/StoreCheck.h"
            QProcess child;
#include "store/StoreCheck.h"
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#include "store/StoreCheck.h"
            environment.insert("KV_CHILD", users ? "users" : "records");
#include "store/StoreCheck.h"
            // A killed child removes nothing: what it makes goes below a folder of ours.
#include "store/StoreCheck.h"
            environment.insert("TMPDIR", childTemp.path());
#include "store/StoreCheck.h"
            environment.insert("KV_RUN_DIR", dir.path());
#include "store/StoreCheck.h"
            environment.insert("KV_ROUND", QString::number(round));
#include "store/StoreCheck.h"
            environment.insert("QT_QPA_PLATFORM", "offscreen");
#include "store/StoreCheck.h"
            child.setProcessEnvironment(environment);
#include "store/StoreCheck.h"
            child.setProcessChannelMode(QProcess::SeparateChannels);
#include "store/StoreCheck.h"
            child.start(QCoreApplication::applicationFilePath(), QStringList());
#include "store/StoreCheck.h"
            QVERIFY(child.waitForStarted(10000));
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
            QByteArray output;
#include "store/StoreCheck.h"
            QElapsedTimer clock;
#include "store/StoreCheck.h"
            clock.start();
#include "store/StoreCheck.h"
            if (!early) {
#include "store/StoreCheck.h"
                while (!output.contains("KV ready\n") && clock.elapsed() < 60000 &&
#include "store/StoreCheck.h"
                       child.state() == QProcess::Running) {
#include "store/StoreCheck.h"
                    child.waitForReadyRead(50);
#include "store/StoreCheck.h"
                    output += child.readAllStandardOutput();
#include "store/StoreCheck.h"
                }
#include "store/StoreCheck.h"
                QVERIFY2(output.contains("KV ready\n"),
#include "store/StoreCheck.h"
                         qPrintable("round " + QString::number(round) +
#include "store/StoreCheck.h"
                                    ": the child did not start: " +
#include "store/StoreCheck.h"
                                    QString::fromUtf8(output + child.readAllStandardError())));
#include "store/StoreCheck.h"
            }
#include "store/StoreCheck.h"
            const int delay = int(random.bounded(users ? 600 : 400));
#include "store/StoreCheck.h"
            QElapsedTimer wait;
#include "store/StoreCheck.h"
            wait.start();
#include "store/StoreCheck.h"
            while (wait.elapsed() < delay && child.state() == QProcess::Running)
#include "store/StoreCheck.h"
                child.waitForReadyRead(5);
#include "store/StoreCheck.h"
            if (child.state() != QProcess::Running) {
#include "store/StoreCheck.h"
                output += child.readAllStandardOutput() + child.readAllStandardError();
#include "store/StoreCheck.h"
                QFAIL(qPrintable("round " + QString::number(round) +
#include "store/StoreCheck.h"
                                 ": the child ended by itself: " + QString::fromUtf8(output)));
#include "store/StoreCheck.h"
            }
#include "store/StoreCheck.h"
            child.kill(); // SIGKILL
#include "store/StoreCheck.h"
            QVERIFY(child.waitForFinished(10000));
#include "store/StoreCheck.h"
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
#include "store/StoreCheck.h"
            ++kills;
#include "store/StoreCheck.h"
            output += child.readAllStandardOutput();
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
            for (const QByteArray& line : output.split('\n')) {
#include "store/StoreCheck.h"
                if (!line.startsWith("KV "))
#include "store/StoreCheck.h"
                    continue;
#include "store/StoreCheck.h"
                const QString report = QString::fromUtf8(line.mid(3));
#include "store/StoreCheck.h"
                if (report.startsWith("record ")) {
#include "store/StoreCheck.h"
                    confirmed.records << report.mid(7);
#include "store/StoreCheck.h"
                    ++reportedChanges;
#include "store/StoreCheck.h"
                } else if (report.startsWith("created ")) {
#include "store/StoreCheck.h"
                    confirmed.usersAlive.insert(report.mid(8));
#include "store/StoreCheck.h"
                    ++reportedChanges;
#include "store/StoreCheck.h"
                } else if (report.startsWith("deleting ")) {
#include "store/StoreCheck.h"
                    confirmed.usersAlive.remove(report.mid(9));
#include "store/StoreCheck.h"
                } else if (report.startsWith("deleted ")) {
#include "store/StoreCheck.h"
                    confirmed.usersAlive.remove(report.mid(8));
#include "store/StoreCheck.h"
                    confirmed.usersGone.insert(report.mid(8));
#include "store/StoreCheck.h"
                    ++reportedChanges;
#include "store/StoreCheck.h"
                } else if (report.startsWith("message ") || report.startsWith("not shown ")) {
#include "store/StoreCheck.h"
                    QFAIL(qPrintable("round " + QString::number(round) + ": " + report));
#include "store/StoreCheck.h"
                }
#include "store/StoreCheck.h"
            }
#include "store/StoreCheck.h"
            CheckStoreAfterKill(dir.path(), confirmed, round);
#include "store/StoreCheck.h"
            if (QTest::currentTestFailed())
#include "store/StoreCheck.h"
                return;
#include "store/StoreCheck.h"
        }
#include "store/StoreCheck.h"
        QCOMPARE(kills, kRounds);
#include "store/StoreCheck.h"
        qInfo("%d kills, %d changes reported by the children, %d users alive, %d deleted", kills,
#include "store/StoreCheck.h"
              reportedChanges, int(confirmed.usersAlive.size()), int(confirmed.usersGone.size()));
#include "store/StoreCheck.h"
        QVERIFY2(reportedChanges > kRounds, "the children hardly wrote anything before the kills");
#include "store/StoreCheck.h"
    }
#include "store/StoreCheck.h"
};
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
int main(int argc, char** argv)
#include "store/StoreCheck.h"
{
#include "store/StoreCheck.h"
    QApplication application(argc, argv);
#include "store/StoreCheck.h"
    TstKillDuringWrites test;
#include "store/StoreCheck.h"
    const QString scenario = qEnvironmentVariable("KV_CHILD");
#include "store/StoreCheck.h"
    if (!scenario.isEmpty()) {
#include "store/StoreCheck.h"
        test.PlayChild(scenario);
#include "store/StoreCheck.h"
        return 0;
#include "store/StoreCheck.h"
    }
#include "store/StoreCheck.h"
    return QTest::qExec(&test, argc, argv);
#include "store/StoreCheck.h"
}
#include "store/StoreCheck.h"

#include "store/StoreCheck.h"
#include "tst_kill_during_writes.moc"
