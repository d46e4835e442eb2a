// The real keyvora-store killed (SIGKILL) at random moments while it seals or unseals a
// login user's records: after every kill the store is intact and the user is wholly plain
// (records and both passwords as they were) or wholly sealed (every value sealed, and
// every one opens with the password to what it was).

#include "store/KeyCost.h"
#include "store/LoginUsers.h"
#include "store/RecordStatements.h"
#include "store/StoreCheck.h"
#include "store/UserRecords.h"
#include "store/engine/Provision.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"
#include "support/StoredRecords.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace kv;

namespace {

const QString kPassword = QString::fromLatin1(kStorePassword);
constexpr int kRecords = 20000;
constexpr int kRounds = 24;

QString Tool()
{
    return QStringLiteral(KV_BINARY_DIR "/tools/keyvora-store");
}

enum class State
{
    Plain,
    Sealed,
    Mixed,
};

} // namespace

class TstKillDuringSealing : public QObject
{
    Q_OBJECT
private slots:
    void everyKillLeavesAllPlainOrAllSealed();

private:
    // Starts seal or unseal; kills it after `killAfterMs` unless it ended. Returns the
    // milliseconds it ran.
    qint64 Run(bool seal, int killAfterMs);
    // Whether bob is wholly plain or wholly sealed; fails the test otherwise.
    State Judge();

    QTemporaryDir dir_;
    QList<Record> plain_; // bob's records
};

qint64 TstKillDuringSealing::Run(bool seal, int killAfterMs)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    tool.start(Tool(),
               seal ? QStringList{"seal", dir_.path(), "bob", "--password-stdin", "--lowest-cost"}
                    : QStringList{"unseal", dir_.path(), "bob", "--password-stdin"});
    if (!tool.waitForStarted())
        return -1;
    tool.write("pw\n");
    tool.closeWriteChannel();
    if (!tool.waitForFinished(killAfterMs)) {
        ::kill(pid_t(tool.processId()), SIGKILL);
        tool.waitForFinished();
    }
    return timer.elapsed();
}

State TstKillDuringSealing::Judge()
{
    const StoreReport report = CheckStore(StorePath(dir_.path()), kPassword);
    if (!report.intact) {
        qWarning() << "store not intact:" << report.problems;
        return State::Mixed;
    }
    StoreConnection connection;
    if (!connection.Open(StorePath(dir_.path()), kPassword))
        return State::Mixed;
    const QList<Record> stored = kvtest::StoredRecords(connection, "bob");
    const QString password1 = LoginUsers(connection).LookUp("bob")->password;
    if (stored == plain_ && password1 == QLatin1String("pw"))
        return State::Plain;
    if (!IsSealedPassword(password1) || stored.size() != plain_.size())
        return State::Mixed;
    // Sealed, every record is held in the fields table: its row keeps empty texts.
    for (const Record& row : stored)
        for (const QString& text : FieldTexts(row))
            if (!text.isEmpty())
                return State::Mixed;
    const auto login = LoginUsers(connection).JudgeLogin("bob", "pw");
    if (!login.ok() || !login->session)
        return State::Mixed;
    const auto listed = UserRecords(connection, login->session).List();
    if (!listed.ok())
        return State::Mixed;
    return *listed == plain_ ? State::Sealed : State::Mixed;
}

void TstKillDuringSealing::everyKillLeavesAllPlainOrAllSealed()
{
    QVERIFY(QFileInfo(Tool()).isExecutable());
    // The logins that judge each round leave the key text at the cost the tool sealed with.
    sealing::UseCost(sealing::LowestCost());
    QVERIFY(CreateEmptyStore(StorePath(dir_.path()), kPassword));
    {
        StoreConnection connection;
        QVERIFY(connection.Open(StorePath(dir_.path()), kPassword));
        QVERIFY(LoginUsers(connection).Create("bob", "pw", "pw").ok());
        QList<Record> texts;
        for (int i = 1; i <= kRecords; ++i)
            texts.append({{},
                          QStringLiteral("user%1").arg(i),
                          QStringLiteral("口令%1").arg(i),
                          i % 3 ? QStringLiteral("remark %1").arg(i) : QString()});
        QVERIFY(UserRecords(connection, *LoginUsers(connection).Identify("bob", "pw"))
                    .AddMissing(texts)
                    .ok());
        plain_ = kvtest::StoredRecords(connection, "bob");
    }
    // A whole run each way, untouched, gives the span the kills fall into.
    const qint64 sealing = Run(true, 60000);
    QCOMPARE(int(Judge()), int(State::Sealed));
    const qint64 unsealing = Run(false, 60000);
    QCOMPARE(int(Judge()), int(State::Plain));
    const int span = int(qMax(sealing, unsealing));

    State state = State::Plain;
    int seen[2] = {0, 0}; // rounds that ended plain, sealed
    for (int round = 0; round < kRounds; ++round) {
        // Mostly late in the run, where the rewrite and the commit are.
        const int killAfter = span / 3 + int(QRandomGenerator::global()->bounded(span));
        Run(state == State::Plain, killAfter);
        state = Judge();
        QVERIFY2(
            state != State::Mixed,
            qPrintable(QStringLiteral("round %1, killed after %2 ms").arg(round).arg(killAfter)));
        ++seen[state == State::Sealed ? 1 : 0];
    }
    qInfo("rounds ending plain: %d, sealed: %d (a full run takes about %d ms)", seen[0], seen[1],
          span);
}

QTEST_GUILESS_MAIN(TstKillDuringSealing)
#include "tst_kill_during_sealing.moc"
