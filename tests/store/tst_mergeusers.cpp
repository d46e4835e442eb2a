// The login users themselves merged between two copies of a store: added with their records,
// deleted by a newer deletion, a newer password taken, the same way in both directions and
// only once; and a sync engine's conflict copy bringing login users of its own.

#include "StoreFixture.h"
#include "store/ConflictCopies.h"
#include "store/FieldsTable.h"
#include "store/KeyCost.h"
#include "store/LoginUserMerge.h"
#include "store/LoginUsers.h"
#include "store/UserRecords.h"

#include <QDateTime>
#include <QTest>

using namespace kv;
using namespace kvtest;

namespace {

// One copy of the store in its own folder.
struct Copy
{
    QTemporaryDir dir;
    QString path = StorePath(dir.path());
    StoreConnection connection;

    bool Make()
    {
        return CreateEmptyStore(path, kPassword) && connection.Open(path, kPassword) &&
               AddUser("bob", "pw", 0);
    }
    // A login user with one record (the fields table keeps times from then on).
    bool AddUser(const QString& name, const QString& password, qint64 made)
    {
        if (!LoginUsers(connection).Create(name, password, password).ok() ||
            !Records(name, password).Add({{}, name + "-site", "secret", ""}).ok())
            return false;
        return made == 0 || SetTimes(name, {name, made, made, 0});
    }
    UserRecords Records(const QString& name, const QString& password)
    {
        return UserRecords(connection, *LoginUsers(connection).Identify(name, password));
    }
    bool SetTimes(const QString& name, const LoginUserTime& time)
    {
        FieldsTable fields(connection, {});
        QList<LoginUserTime> times = *fields.LoginUserTimes();
        times.removeIf([&name](const LoginUserTime& t) { return t.name == name; });
        times << time;
        // The user's rows changed no later than the user did, unless a test says so.
        return fields.SetLoginUserTimes(times).ok() && RowsChangedAt(name, time.made);
    }
    bool RowsChangedAt(const QString& name, qint64 when)
    {
        return connection.Execute(
            {QStringLiteral("update keyvora_fields set made=%1,changed=%1 where k>=0 and "
                            "k%1024=(select -k from keyvora_fields where k<0 and k>-1099511627776 "
                            "and more=?)")
                 .arg(when),
             {name}});
    }
    // "name:password" of every login user, sorted.
    QStringList Users()
    {
        QStringList users;
        const QStringList names = LoginUsers(connection).List().value.value_or(QStringList());
        for (const QString& name : names)
            users << name + u':' + LoginUsers(connection).LookUp(name)->password;
        users.sort();
        return users;
    }
};

} // namespace

class MergeUsersTest : public QObject
{
    Q_OBJECT
private slots:
    void loginUsersMerge_data();
    void loginUsersMerge();
    void conflictCopyBringsLoginUsers();
    void timesFollowTheLoginUsers();
};

void MergeUsersTest::loginUsersMerge_data()
{
    // Times relative to now, in seconds; 0 is "none". The user "u" is made on each side
    // given at `madeHere` / `madeThere`, deleted at `deletedHere` / `deletedThere`.
    QTest::addColumn<qint64>("madeHere");
    QTest::addColumn<qint64>("madeThere");
    QTest::addColumn<qint64>("deletedHere");
    QTest::addColumn<qint64>("deletedThere");
    QTest::addColumn<QString>("passwordThere");
    QTest::addColumn<qint64>("recordChangedHere"); // a record of u's changed here then
    QTest::addColumn<bool>("loggedIn");            // u is logged in here during the merge
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("users"); // both copies' login users afterwards

    const QStringList withU{"bob:pw", "u:pw"};
    const QStringList withoutU{"bob:pw"};
    QTest::newRow("only there: added")
        << 0LL << -100LL << 0LL << 0LL << "pw" << 0LL << false << "added" << withU;
    QTest::newRow("only there, deleted here later: stays deleted")
        << 0LL << -100LL << -50LL << 0LL << "pw" << 0LL << false << "staysDeleted" << withoutU;
    QTest::newRow("only there, deleted here in the same second: stays deleted")
        << 0LL << -100LL << -100LL << 0LL << "pw" << 0LL << false << "staysDeleted" << withoutU;
    QTest::newRow("only there, deleted here earlier: added")
        << 0LL << -50LL << -100LL << 0LL << "pw" << 0LL << false << "added" << withU;
    QTest::newRow("only here, deleted there later: deleted")
        << -100LL << 0LL << 0LL << -50LL << "pw" << 0LL << false << "deleted" << withoutU;
    QTest::newRow("only here, made again after the deletion there: kept")
        << -50LL << 0LL << 0LL << -100LL << "pw" << 0LL << false << "" << withU;
    QTest::newRow("only here, a record changed after the deletion there: kept")
        << -200LL << 0LL << 0LL << -100LL << "pw" << -50LL << false << "" << withU;
    QTest::newRow("only here and logged in, deleted there later: kept")
        << -100LL << 0LL << 0LL << -50LL << "pw" << 0LL << true << "kept" << withU;
    QTest::newRow("in both, the password changed there later: taken")
        << -100LL << -50LL << 0LL << 0LL << "pw2" << 0LL << false << "passwordTaken"
        << QStringList{"bob:pw", "u:pw2"};
    QTest::newRow("in both, the password changed here later: kept")
        << -50LL << -100LL << 0LL << 0LL << "pw2" << 0LL << false << "" << withU;
    QTest::newRow("in both, changed in the same second: the greater password")
        << -50LL << -50LL << 0LL << 0LL << "pw2" << 0LL << false << "passwordTaken"
        << QStringList{"bob:pw", "u:pw2"};
}

void MergeUsersTest::loginUsersMerge()
{
    QFETCH(qint64, madeHere);
    QFETCH(qint64, madeThere);
    QFETCH(qint64, deletedHere);
    QFETCH(qint64, deletedThere);
    QFETCH(QString, passwordThere);
    QFETCH(qint64, recordChangedHere);
    QFETCH(bool, loggedIn);
    QFETCH(QString, outcome);
    QFETCH(QStringList, users);

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    Copy here;
    Copy there;
    QVERIFY(here.Make() && there.Make());
    for (auto [copy, made, deleted, password] :
         {std::tuple(&here, madeHere, deletedHere, QString("pw")),
          std::tuple(&there, madeThere, deletedThere, passwordThere)}) {
        if (made != 0)
            QVERIFY(copy->AddUser("u", password, now + made));
        if (deleted != 0)
            QVERIFY(copy->SetTimes("u", {"u", 0, 0, now + deleted}));
    }
    if (recordChangedHere != 0)
        QVERIFY(here.RowsChangedAt("u", now + recordChangedHere));
    // The other direction starts from this copy as it was.
    here.connection.Close();
    Copy hereBefore;
    QVERIFY(QFile::remove(hereBefore.path) || !QFile::exists(hereBefore.path));
    QVERIFY(QFile::copy(here.path, hereBefore.path));
    QVERIFY(here.connection.Open(here.path, kPassword) &&
            hereBefore.connection.Open(hereBefore.path, kPassword));

    const StoreOutcome<LoginUserMerge> merge =
        MergeLoginUsers(here.connection, there.connection, loggedIn ? "u" : "bob");
    QVERIFY2(merge.ok(), qPrintable(merge.status.reason));
    const QMap<QString, QStringList> lists{{"added", merge->added},
                                           {"deleted", merge->deleted},
                                           {"passwordTaken", merge->passwordTaken},
                                           {"staysDeleted", merge->staysDeleted},
                                           {"kept", merge->kept}};
    for (auto it = lists.cbegin(); it != lists.cend(); ++it)
        QCOMPARE(it.value(), it.key() == outcome ? QStringList{"u"} : QStringList());
    QCOMPARE(here.Users(), users);
    if (outcome == "added") {
        // With their records and identities, and able to log in.
        const StoreOutcome<MergeSide> mine = here.Records("u", "pw").ReadMergeSide();
        const StoreOutcome<MergeSide> theirs = there.Records("u", "pw").ReadMergeSide();
        const QList<MergeItem> mineItems = mine->Items(), theirItems = theirs->Items();
        QCOMPARE(mineItems.size(), 1);
        QCOMPARE(mineItems[0].record, theirItems[0].record);
        QCOMPARE(mineItems[0].identity, theirItems[0].identity);
        QCOMPARE(LoginUsers(here.connection).JudgeLogin("u", "pw")->verdict,
                 LoginVerdict::Accepted);
    }
    // Once is enough: the same copy again changes nothing.
    QVERIFY(MergeLoginUsers(here.connection, there.connection, loggedIn ? "u" : "bob")->IsEmpty());
    // And the other way round ends with the same login users (the logged-in user aside).
    if (!loggedIn) {
        QVERIFY(MergeLoginUsers(there.connection, hereBefore.connection, "bob").ok());
        QCOMPARE(there.Users(), users);
    }
}

// A conflict copy with a plain and a sealed login user of its own, and a plain user both
// copies hold: all merged at bob's login, and the copy goes. The sealed user stays sealed.
void MergeUsersTest::conflictCopyBringsLoginUsers()
{
    sealing::UseCost(sealing::LowestCost());
    Copy here;
    QVERIFY(here.Make());
    QVERIFY(here.AddUser("carol", "cpw", 0));
    here.connection.Close();
    const QString copy =
        QFileInfo(here.path).dir().filePath("management.sync-conflict-20261214-010000-ABCDEF2.mdb");
    QVERIFY(QFile::copy(here.path, copy));
    {
        StoreConnection other;
        QVERIFY(other.Open(copy, kPassword));
        LoginUsers users(other);
        QVERIFY(users.Create("dave", "dpw", "dpw").ok());
        QVERIFY(users.Create("erin", "epw", "epw").ok());
        const auto session = [&](const QString& name, const QString& password) {
            return UserRecords(other, users.JudgeLogin(name, password)->session);
        };
        QVERIFY(session("dave", "dpw").Add({{}, "bank", "d-secret", ""}).ok());
        QVERIFY(session("erin", "epw").Add({{}, "mail", "e-secret", ""}).ok());
        QVERIFY(session("erin", "epw").Seal("epw").ok());
        QVERIFY(session("carol", "cpw").Add({{}, "shop", "c-secret", ""}).ok());
    }
    QVERIFY(here.connection.Open(here.path, kPassword));
    UserRecords bob(here.connection, LoginUsers(here.connection).JudgeLogin("bob", "pw")->session);
    const QList<ConflictCopyMerge> merged = MergeConflictCopies(here.connection, bob, here.path);
    QCOMPARE(merged.size(), 1);
    QVERIFY2(merged[0].status.ok(), qPrintable(merged[0].status.reason));
    QCOMPARE(merged[0].users.added, QStringList({"dave", "erin"}));
    QCOMPARE(merged[0].others.size(), 1);
    QCOMPARE(merged[0].others[0].first, QString("carol"));
    QCOMPARE(merged[0].others[0].second.added.size(), 1);
    QVERIFY(merged[0].waiting.isEmpty() && merged[0].removed);
    QVERIFY(!QFile::exists(copy));

    LoginUsers users(here.connection);
    QCOMPARE(users.List()->size(), 4);
    QVERIFY(IsSealedPassword(users.LookUp("erin")->password));
    const StoreOutcome<LoginAttempt> erin = users.JudgeLogin("erin", "epw");
    QCOMPARE(erin->verdict, LoginVerdict::Accepted);
    const StoreOutcome<QList<Record>> erinsRecords =
        UserRecords(here.connection, erin->session).List();
    QVERIFY2(erinsRecords.ok(), qPrintable(erinsRecords.status.reason));
    QCOMPARE(erinsRecords->size(), 1);
    QCOMPARE(erinsRecords->at(0).password, QString("e-secret"));
    // Nothing of erin's is readable plain in the store.
    here.connection.Close();
    QVERIFY(!FileBytes(here.path).contains("e-secret"));
    QVERIFY(here.connection.Open(here.path, kPassword));
    QCOMPARE(UserRecords(here.connection, users.JudgeLogin("carol", "cpw")->session).List()->size(),
             2);
}

// Each login user's times follow what happens to them, in a store that keeps identities; a
// store used as described (no fields table) is given none.
void MergeUsersTest::timesFollowTheLoginUsers()
{
    TempStore plain;
    StoreConnection described;
    QVERIFY(plain.CreateAndOpen(described));
    QVERIFY(LoginUsers(described).Create("amy", "pw", "pw").ok());
    QVERIFY(LoginUsers(described).Delete("amy").ok());
    QVERIFY(FieldsTable(described, {}).LoginUserTimes()->isEmpty());
    QCOMPARE(*LoginUsers(described).List(), QStringList());

    Copy copy;
    QVERIFY(copy.Make()); // bob, with a record: the table is there
    const qint64 start = QDateTime::currentSecsSinceEpoch();
    const auto timeOf = [&](const QString& name) {
        const QList<LoginUserTime> times = FieldsTable(copy.connection, {})
                                               .LoginUserTimes()
                                               .value.value_or(QList<LoginUserTime>());
        for (const LoginUserTime& time : times)
            if (time.name == name)
                return time;
        return LoginUserTime{};
    };
    QVERIFY(LoginUsers(copy.connection).Create("carol", "pw", "pw").ok());
    QVERIFY(timeOf("carol").made >= start && timeOf("carol").deleted == 0);
    LoginUsers users(copy.connection);
    QVERIFY(*users.CheckPassword("carol", "pw"));
    QVERIFY(users.ChangePassword("carol", "pw2", "pw2").ok());
    QVERIFY(timeOf("carol").passwordChanged >= timeOf("carol").made);
    QVERIFY(LoginUsers(copy.connection).Delete("carol").ok());
    QVERIFY(timeOf("carol").deleted >= start);
    // Made again under the name: it starts afresh.
    QVERIFY(LoginUsers(copy.connection).Create("carol", "pw", "pw").ok());
    QCOMPARE(timeOf("carol").deleted, 0);
}

QTEST_GUILESS_MAIN(MergeUsersTest)
#include "tst_mergeusers.moc"
