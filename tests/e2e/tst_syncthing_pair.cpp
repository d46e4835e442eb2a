// Two machines' run folders kept in step by two real Syncthing instances on loopback, with
// the real program logging in on each: changes made on both sides while the link is down
// meet as Syncthing's conflict copy, the first login merges it and the copy goes, and both
// sides end with the same records.

#include "E2eSupport.h"
#include "SyncthingPair.h"

#include "store/LoginUsers.h"
#include "store/UserRecords.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QTest>

#include <atomic>
#include <thread>

using namespace kvtest;

namespace {

// What Syncthing may carry of a run folder: the store and its conflict copies, nothing else.
const QByteArray kIgnore = "!/management.mdb\n!/management.sync-conflict-*.mdb\n*\n";

// The store files of a run folder (the store and conflict copies) with a digest of each.
QMap<QString, QByteArray> StoreFiles(const QString& folder)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList({"management*.mdb"}, QDir::Files, QDir::Name))
        files.insert(name, FileHash(QDir(folder).filePath(name)));
    return files;
}

// The configuration as written: every setting the link depends on, before anything starts.
QString ConfigProblems(const QString& path, int listenPort, int otherPort, int guiPort)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "no configuration";
    const QString text = QString::fromUtf8(file.readAll());
    QStringList problems;
    const auto expect = [&](const QString& element, const QString& value) {
        const QRegularExpression pattern("<" + element + "(?: [^>]*)?>([^<]*)</" + element + ">");
        QStringList values;
        for (auto it = pattern.globalMatch(text); it.hasNext();)
            values << it.next().captured(1);
        if (values != QStringList{value})
            problems << element + "=" + values.join(",");
    };
    expect("listenAddress", QStringLiteral("tcp://127.0.0.1:%1").arg(listenPort));
    expect("globalAnnounceEnabled", "false");
    expect("localAnnounceEnabled", "false");
    expect("relaysEnabled", "false");
    expect("natEnabled", "false");
    expect("stunKeepaliveStartS", "0");
    expect("urAccepted", "-1");
    expect("autoUpgradeIntervalH", "0");
    expect("crashReportingEnabled", "false");
    expect("maxConflicts", "-1");
    if (text.contains("dynamic"))
        problems << "an address is dynamic";
    if (!text.contains(QStringLiteral("<address>tcp://127.0.0.1:%1</address>").arg(otherPort)))
        problems << "the other device's address is not given";
    if (!text.contains(QStringLiteral("<address>127.0.0.1:%1</address>").arg(guiPort)))
        problems << "the REST interface is not on 127.0.0.1";
    if (text.count("<folder ") != 1)
        problems << "not exactly one folder";
    return problems.join("; ");
}

// The same settings as the running instance reports them.
QString RunningProblems(SyncthingInstance& instance, int otherPort)
{
    const QJsonObject config = instance.Get("/rest/config");
    const QJsonObject options = config.value("options").toObject();
    QStringList problems;
    if (options.value("listenAddresses").toArray() !=
        QJsonArray{QStringLiteral("tcp://127.0.0.1:%1").arg(instance.ListenPort())})
        problems << "listen addresses";
    for (const char* off : {"globalAnnounceEnabled", "localAnnounceEnabled", "relaysEnabled",
                            "natEnabled", "crashReportingEnabled"})
        if (options.value(off).toBool(true))
            problems << off;
    if (options.value("urAccepted").toInt() != -1 || options.value("autoUpgradeIntervalH").toInt())
        problems << "usage reporting or upgrades";
    if (config.value("gui").toObject().value("address").toString() !=
        QStringLiteral("127.0.0.1:%1").arg(instance.GuiPort()))
        problems << "GUI address";
    const QJsonArray folders = config.value("folders").toArray();
    if (folders.size() != 1 || folders[0].toObject().value("maxConflicts").toInt() != -1)
        problems << "folders";
    bool otherGiven = false;
    for (const QJsonValue& device : config.value("devices").toArray()) {
        const QJsonArray addresses = device.toObject().value("addresses").toArray();
        if (addresses.contains(QStringLiteral("dynamic")))
            problems << "a dynamic address";
        otherGiven =
            otherGiven || addresses.contains(QStringLiteral("tcp://127.0.0.1:%1").arg(otherPort));
    }
    if (!otherGiven)
        problems << "the other device's address";
    return problems.join("; ");
}

kv::UserRecords Records(kv::StoreConnection& store, const QString& user, const QString& password)
{
    return kv::UserRecords(store, *kv::LoginUsers(store).Identify(user, password));
}

// alice's records as "user|password|remark", sorted.
QStringList AliceTexts(const QString& folder)
{
    QStringList texts;
    for (const kv::Record& record : ReadStore(folder).records.value("alice"))
        texts << record.user + u'|' + record.password + u'|' + record.remark;
    texts.sort();
    return texts;
}

} // namespace

class TstSyncthingPair : public QObject
{
    Q_OBJECT

private slots:
    void changesOnBothMachinesMeet();

private:
    // Waits until both instances report the folder complete and both folders hold the
    // same store files (`want` of them when not 0).
    bool WaitSynced(SyncthingInstance& a, SyncthingInstance& b, const QString& folderA,
                    const QString& folderB, int want = 0, int timeoutMs = 120000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            a.Scan();
            b.Scan();
            const QMap<QString, QByteArray> filesA = StoreFiles(folderA);
            if (a.Complete(b) && b.Complete(a) && filesA == StoreFiles(folderB) &&
                (want == 0 || filesA.size() == want))
                return true;
            QThread::msleep(250);
        }
        return false;
    }
};

void TstSyncthingPair::changesOnBothMachinesMeet()
{
    XSession x;
    QVERIFY2(x.Start(), "Xvfb did not start");
    QTemporaryDir folderA;
    QTemporaryDir folderB;
    QVERIFY(ProvisionStore(folderA.path()));
    {
        kv::StoreConnection store;
        QVERIFY(store.Open(StoreFileIn(folderA.path()), QString::fromLatin1(kv::kStorePassword)));
        QVERIFY(kv::LoginUsers(store).Create("alice", "a1", "a1").ok());
        QVERIFY(Records(store, "alice", "a1")
                    .AddMissing({{{}, "web", "w1", ""},
                                 {{}, "mail", "m1", ""},
                                 {{}, "bank", "b1", ""},
                                 {{}, "shop", "s1", ""}})
                    .ok());
    }
    const QString programA = PrepareRunDirectory(folderA);
    const QString programB = PrepareRunDirectory(folderB);
    for (const QTemporaryDir* folder : {&folderA, &folderB}) {
        QFile ignore(folder->filePath(".stignore"));
        QVERIFY(ignore.open(QIODevice::WriteOnly) && ignore.write(kIgnore) == kIgnore.size());
    }

    // Keys made now; the configuration written and checked before either starts.
    SyncthingInstance a;
    SyncthingInstance b;
    QString error;
    QVERIFY2(a.Generate(&error), qPrintable(error));
    QVERIFY2(b.Generate(&error), qPrintable(error));
    a.Configure(folderA.path(), b);
    b.Configure(folderB.path(), a);
    QCOMPARE(ConfigProblems(a.ConfigPath(), a.ListenPort(), b.ListenPort(), a.GuiPort()),
             QString());
    QCOMPARE(ConfigProblems(b.ConfigPath(), b.ListenPort(), a.ListenPort(), b.GuiPort()),
             QString());
    QVERIFY2(a.Start(), qPrintable(a.Log()));
    QVERIFY2(b.Start(), qPrintable(b.Log()));
    QCOMPARE(RunningProblems(a, b.ListenPort()), QString());
    QCOMPARE(RunningProblems(b, a.ListenPort()), QString());

    // The store reaches B; nothing else of the run folder does.
    QVERIFY2(WaitSynced(a, b, folderA.path(), folderB.path(), 1), qPrintable(b.Log()));
    QCOMPARE(QDir(folderB.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({".stignore", "keyvora", "management.mdb"}));

    // The link down; both sides change.
    a.SetPaused(b, true);
    b.SetPaused(a, true);
    QTRY_VERIFY_WITH_TIMEOUT(!a.Connected(b) && !b.Connected(a), 30000);
    const QString password = QString::fromLatin1(kv::kStorePassword);
    {
        kv::StoreConnection store;
        QVERIFY(store.Open(StoreFileIn(folderA.path()), password));
        kv::UserRecords alice = Records(store, "alice", "a1");
        QVERIFY(alice.Add({{}, "added-on-a", "na", ""}).ok());
        QVERIFY(alice.Change({"3", "bank", "b1", ""}, {"3", "bank", "b1-a", ""}).ok());
    }
    QThread::msleep(1100); // B's change of the bank record is the newer one
    {
        kv::StoreConnection store;
        QVERIFY(store.Open(StoreFileIn(folderB.path()), password));
        kv::UserRecords alice = Records(store, "alice", "a1");
        QVERIFY(alice.Change({"1", "web", "w1", ""}, {"1", "web", "w1-b", ""}).ok());
        QVERIFY(alice.Delete({"2", "mail", "m1", ""}).ok());
        QVERIFY(alice.Change({"3", "bank", "b1", ""}, {"3", "bank", "b1-b", ""}).ok());
        QVERIFY(kv::LoginUsers(store).Create("dave", "d1", "d1").ok());
        QVERIFY(Records(store, "dave", "d1").Add({{}, "dave-site", "d1", ""}).ok());
    }
    a.Scan();
    b.Scan();

    // The link up: Syncthing keeps both versions, one as a conflict copy, on both sides.
    a.SetPaused(b, false);
    b.SetPaused(a, false);
    QVERIFY2(WaitSynced(a, b, folderA.path(), folderB.path(), 2),
             qPrintable(QStringList(StoreFiles(folderA.path()).keys()).join(",") + " / " +
                        QStringList(StoreFiles(folderB.path()).keys()).join(",")));

    // The first login on A merges the copy and removes it.
    {
        ProgramRun run(x);
        QVERIFY(run.Start(programA));
        const QString login = run.Window(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear on A");
        EnterLogin(x, run, login, "alice", "a1");
        const QString said = AnswerMessage(x, run, "Return");
        QVERIFY2(said.contains("的记录") && said.contains("副本已删除"), qPrintable(said));
        QVERIFY2(!run.Window(kMainTitle, 30000).isEmpty(), "the list did not open on A");
    }
    QVERIFY(WaitSynced(a, b, folderA.path(), folderB.path(), 1));

    // The login on B finds nothing left to merge, and both hold the same records.
    {
        ProgramRun run(x);
        QVERIFY(run.Start(programB));
        const QString login = run.Window(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear on B");
        EnterLogin(x, run, login, "alice", "a1");
        QVERIFY2(!run.Window(kMainTitle, 30000).isEmpty(), "the list did not open on B");
        QVERIFY(run.Boxes().isEmpty());
    }
    QVERIFY(WaitSynced(a, b, folderA.path(), folderB.path(), 1));
    const QStringList expected{"added-on-a|na|", "bank|b1-b|", "shop|s1|", "web|w1-b|"};
    QCOMPARE(AliceTexts(folderA.path()), expected);
    QCOMPARE(AliceTexts(folderB.path()), expected);
    QCOMPARE(ReadStore(folderB.path()).records.value("dave").size(), 1);
    QCOMPARE(CheckWithTool(folderB.path()).exitCode, 0);

    // Writes on A while A's Syncthing scans and B's reads the versions as they arrive: B
    // reads whole versions or is told the store is syncing, never anything else, and once
    // the last version is there, B writes to it.
    kv::StoreConnection onB;
    QVERIFY(onB.Open(StoreFileIn(folderB.path()), password));
    std::atomic<bool> writing = true;
    QString writeError;
    std::thread writer([&] {
        kv::StoreConnection store;
        if (!store.Open(StoreFileIn(folderA.path()), password))
            writeError = store.LastStatus().reason;
        for (int i = 0; i < 40 && writeError.isEmpty(); ++i) {
            const kv::StoreStatus added = Records(store, "alice", "a1")
                                              .Add({{}, QStringLiteral("w%1").arg(i), "x", ""})
                                              .status;
            if (!added.ok())
                writeError = added.reason;
            QThread::msleep(20);
        }
        writing = false;
    });
    QStringList unexpected;
    int whole = 0;
    int syncing = 0;
    while (writing) {
        a.Scan();
        const kv::StoreOutcome<QList<kv::Record>> seen = Records(onB, "alice", "a1").List();
        if (seen.ok())
            ++whole;
        else if (seen.status.cause == kv::StoreStatus::Cause::Syncing ||
                 seen.status.cause == kv::StoreStatus::Cause::Busy)
            ++syncing;
        else
            unexpected << seen.status.reason;
    }
    writer.join();
    QVERIFY2(writeError.isEmpty(), qPrintable(writeError));
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join("; ")));
    QVERIFY(WaitSynced(a, b, folderA.path(), folderB.path(), 1));
    QCOMPARE(Records(onB, "alice", "a1").List()->size(), expected.size() + 40);
    QVERIFY(Records(onB, "alice", "a1").Add({{}, "after", "x", ""}).ok());
    QVERIFY(WaitSynced(a, b, folderA.path(), folderB.path(), 1));
    QCOMPARE(AliceTexts(folderA.path()).size(), expected.size() + 41);
    qInfo("B read %d whole versions and was told %d times the store was syncing", whole, syncing);
}

QTEST_GUILESS_MAIN(TstSyncthingPair)
#include "tst_syncthing_pair.moc"
