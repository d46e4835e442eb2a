// The real keyvora-store killed (SIGKILL) at random moments while it merges another copy
// of the store: after every kill the store is intact and holds bob's records either as
// they were before the merge or as a whole merge leaves them, never a part of it.

#include "store/FieldsTable.h"
#include "store/LoginUsers.h"
#include "store/StoreCheck.h"
#include "store/UserRecords.h"
#include "store/engine/Provision.h"
#include "store/engine/StoreConnection.h"
#include "support/StoredRecords.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace kv;

namespace {

const QString kPassword = QString::fromLatin1(kStorePassword);
constexpr int kRecords = 20000;
constexpr int kRounds = 16;

// bob's records on a store as "user|password|remark|identity", sorted (IDs aside: a merge
// may give an added record a fresh one).
QStringList Records(const QString& storeFile)
{
    StoreConnection connection;
    if (!connection.Open(storeFile, kPassword))
        return {"(not opened)"};
    const auto side =
        UserRecords(connection, *LoginUsers(connection).Identify("bob", "pw")).ReadMergeSide();
    if (!side.ok())
        return {"(not read) " + side.status.reason};
    return kvtest::MergedLines(side);
}

} // namespace

class TstKillDuringMerge : public QObject
{
    Q_OBJECT
private slots:
    void everyKillLeavesAllOrNothing();

private:
    // Merges the other copy into a fresh copy of the store before it; kills the tool after
    // `killAfterMs` unless it ended. Returns the milliseconds it ran.
    qint64 Run(int killAfterMs)
    {
        QFile::remove(work_);
        if (!QFile::copy(before_, work_))
            return -1;
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        tool.start(QStringLiteral(KV_BINARY_DIR "/tools/keyvora-store"),
                   {"merge", workDir_.path(), other_, "bob", "--password-stdin"});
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

    QTemporaryDir dir_;
    QTemporaryDir workDir_;
    QString before_ = dir_.filePath("before.mdb");
    QString other_ = dir_.filePath("other.mdb");
    QString work_ = StorePath(workDir_.path());
};

void TstKillDuringMerge::everyKillLeavesAllOrNothing()
{
    QVERIFY(CreateEmptyStore(before_, kPassword));
    {
        StoreConnection connection;
        QVERIFY(connection.Open(before_, kPassword));
        QVERIFY(LoginUsers(connection).Create("bob", "pw", "pw").ok());
        QList<Record> texts;
        for (int i = 1; i <= kRecords; ++i)
            texts.append({{},
                          QStringLiteral("user%1").arg(i),
                          QStringLiteral("口令%1").arg(i),
                          QStringLiteral("remark %1").arg(i)});
        QVERIFY(UserRecords(connection, *LoginUsers(connection).Identify("bob", "pw"))
                    .AddMissing(texts)
                    .ok());
    }
    // The other copy: records changed, deleted and added there.
    QVERIFY(QFile::copy(before_, other_));
    {
        StoreConnection connection;
        QVERIFY(connection.Open(other_, kPassword));
        UserRecords bob(connection, *LoginUsers(connection).Identify("bob", "pw"));
        const QList<Record> listed = *bob.List();
        for (int i = 0; i < 300; ++i) {
            const Record& record = listed[i * 60];
            Record changed = record;
            changed.password += QStringLiteral("-b");
            QVERIFY(bob.Change(record, changed).ok());
            QVERIFY(bob.Delete(listed[i * 60 + 1]).ok());
        }
        QList<Record> added;
        for (int i = 0; i < 300; ++i)
            added.append({{}, QStringLiteral("new%1").arg(i), QStringLiteral("n%1").arg(i), {}});
        QVERIFY(bob.AddMissing(added).ok());
    }
    const QStringList before = Records(before_);
    // A whole run, untouched, gives the records after and the span the kills fall into.
    const qint64 span = Run(60000);
    const QStringList after = Records(work_);
    QVERIFY(after != before && after.size() == kRecords);
    int seen[2] = {0, 0}; // rounds that ended as before, as after
    for (int round = 0; round < kRounds; ++round) {
        // Mostly late in the run, where the writes and the commit are (the start derives
        // the store's key and reads both copies).
        const int killAfter =
            int(span / 2 + QRandomGenerator::global()->bounded(qint64(span) / 2 + 40));
        Run(killAfter);
        const StoreReport report = CheckStore(work_, kPassword);
        QVERIFY2(report.intact && report.problems.isEmpty(),
                 qPrintable(report.problems.join("; ")));
        const QStringList now = Records(work_);
        QVERIFY2(
            now == before || now == after,
            qPrintable(QStringLiteral("round %1, killed after %2 ms").arg(round).arg(killAfter)));
        ++seen[now == after ? 1 : 0];
    }
    qInfo("rounds ending as before: %d, merged: %d (a whole merge takes about %lld ms)", seen[0],
          seen[1], span);
}

QTEST_GUILESS_MAIN(TstKillDuringMerge)
#include "tst_kill_during_merge.moc"
