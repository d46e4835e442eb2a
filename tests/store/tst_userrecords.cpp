// The record and login-user classes on a real store, with a second connection playing
// another copy of the program (or another program holding the store's lock).

#include "StoreFixture.h"
#include "store/FieldsTable.h"
#include "store/KeyCost.h"
#include "store/MergePlan.h"
#include "store/StoreCheck.h"
#include "support/StoredRecords.h"

#include "store/LoginUsers.h"
#include "store/RecordStatements.h"
#include "store/UserRecords.h"
#include "store/engine/Engine.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreHost.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTest>

#include <thread>

using namespace kv;
using namespace kvtest;

Q_DECLARE_METATYPE(kv::StoreStatus::Kind)

namespace {

constexpr int kBusyMs = 600;

class CountingHost : public StoreHost
{
public:
    int unopenable = 0;
    bool OfferToCreateStore(const QString&) override { return false; }
    void ReportStoreUnopenable(const QString&, const QString&) override { ++unopenable; }
    [[noreturn]] void StopOnTypeMismatch() override { qFatal("unexpected type mismatch"); }
};

// A store with the login user bob (password "pw") and a second connection on it.
struct TwoCopies
{
    TempStore store;
    StoreConnection mine;
    StoreConnection other;
    LoginIdentity bob;

    bool Make()
    {
        if (!store.CreateAndOpen(mine) || !other.Open(store.path, kPassword))
            return false;
        if (!LoginUsers(other).Create("bob", "pw", "pw").ok())
            return false;
        const auto who = LoginUsers(mine).Identify("bob", "pw");
        if (!who.ok())
            return false;
        bob = *who;
        return true;
    }
    // The records of bob's table, as the other copy reads them.
    QList<Record> Rows(const QString& table = QStringLiteral("bob"))
    {
        return StoredRecords(other, table);
    }
};

} // namespace

class UserRecordsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        engine::SetBusyMilliseconds(kBusyMs);
        sealing::UseCost(sealing::LowestCost());
    }
    // First, while no key has been confirmed in this process yet.
    void lockedStoreIsBusyNotDamaged();
    void idsFollowTheHighest();
    void handMadeIdsNeverRepeat_data();
    void handMadeIdsNeverRepeat();
    void idThatCannotBeChosenRefusesTheAdd();
    void addWaitsForTheLockThenSaysBusy();
    void twoCopiesAddingNeverShareAnId();
    void staleRecordIsNotTouched_data();
    void staleRecordIsNotTouched();
    void twinIdsDeleteOnlyTheOneSeen();
    void replacedUserIsNotServed_data();
    void replacedUserIsNotServed();
    void unreadableListIsAFailure();
    void valueNotTextIsReported();
    void exactNameOnly_data();
    void exactNameOnly();
    void loginRulesInOrder_data();
    void loginRulesInOrder();
    void closedConnectionIsOpenedAgain();
    void userCreateAndDeleteTogether();
    void nulTextIsNeverSent();
    void recordWithoutANeededFieldIsRefused_data();
    void recordWithoutANeededFieldIsRefused();
    void identityKeptAcrossChanges();
    void recordFromBeforeGetsItsIdentityLater();
    void deletionsLeaveMarkers();
    void leftoverRowIsNeverAnotherRecords();
    void userNamedLikeTheFieldsTable();
    void tableOfThatNameNotOurs();
    void extrasKeptWithTheRecord();
    void extrasStoredForm_data();
    void extrasStoredForm();
    void allExtrasOnlyOfTheirOwnRecords();
    void historyKeptAndPutBack_data();
    void historyKeptAndPutBack();
};

void UserRecordsTest::lockedStoreIsBusyNotDamaged()
{
    TempStore store;
    QVERIFY(CreateEmptyStore(store.path, kPassword));
    CountingHost host;
    SetStoreHost(&host);
    ResetStoreDialogs();
    StoreConnection locker;
    QVERIFY(locker.Open(store.path, kPassword));
    QVERIFY(locker.Execute("BEGIN EXCLUSIVE"));

    // A long wait here, so that one wait and two stay far apart on a loaded machine.
    constexpr int kLongBusyMs = 1500;
    engine::SetBusyMilliseconds(kLongBusyMs);
    StoreConnection connection;
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!connection.Open(store.path, kPassword));
    const qint64 elapsed = waited.elapsed();
    engine::SetBusyMilliseconds(kBusyMs);
    QCOMPARE(connection.LastStatus().kind, StoreStatus::Kind::Busy);
    QVERIFY(!connection.LastStatus().reason.isEmpty());
    QCOMPARE(host.unopenable, 0);
    // One wait of the busy timeout, not one per form of the key.
    QVERIFY2(elapsed >= kLongBusyMs - 50 && elapsed < 2 * kLongBusyMs - 100,
             qPrintable(QString::number(elapsed)));

    // A login attempt meets the same, and opens once the lock is gone.
    LoginUsers users(connection);
    QCOMPARE(users.LookUp("bob").status.kind, StoreStatus::Kind::Busy);
    QVERIFY(locker.Execute("ROLLBACK"));
    QVERIFY(users.LookUp("bob").ok());
    QVERIFY(connection.IsOpen());
    SetStoreHost(nullptr);
}

void UserRecordsTest::idsFollowTheHighest()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    UserRecords records(copies.mine, copies.bob);
    QCOMPARE(*records.NextId(), QStringLiteral("1"));
    for (const char* user : {"a", "b", "c"})
        QVERIFY(records.Add({{}, user, "p", ""}).ok());
    QCOMPARE(copies.Rows(), QList<Record>({Record("1", "a", "p", ""), Record("2", "b", "p", ""),
                                           Record("3", "c", "p", "")}));
    QVERIFY(records.Delete({"3", "c", "p", ""}).ok());
    QCOMPARE(records.Add({{}, "d", "p", "r"})->id, QStringLiteral("3"));
    QVERIFY(records.Delete({"2", "b", "p", ""}).ok());
    QCOMPARE(records.Add({{}, "e", "p", "r"})->id, QStringLiteral("4"));
    QVERIFY(records.DeleteAll().ok());
    QCOMPARE(records.Add({{}, "f", "p", "r"})->id, QStringLiteral("1"));
    const auto listed = records.List();
    QVERIFY(listed.ok());
    QCOMPARE(*listed, QList<Record>({{"1", "f", "p", "r"}}));
}

void UserRecordsTest::handMadeIdsNeverRepeat_data()
{
    QTest::addColumn<QStringList>("ids"); // values as SQL literals
    QTest::addColumn<QString>("next");
    QTest::newRow("text beside numbers") << QStringList{"1", "'abc'", "2"} << "3";
    QTest::newRow("text only") << QStringList{"'abc'"} << "1";
    QTest::newRow("null beside a number") << QStringList{"NULL", "4"} << "5";
    QTest::newRow("huge") << QStringList{"9999999999999"} << "10000000000000";
    QTest::newRow("beyond 13 digits") << QStringList{"10000000000000"} << "10000000000001";
    QTest::newRow("fraction") << QStringList{"2.5"} << "3";
    QTest::newRow("negative") << QStringList{"-7"} << "-6";
}

void UserRecordsTest::handMadeIdsNeverRepeat()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, next);
    TwoCopies copies;
    QVERIFY(copies.Make());
    for (const QString& id : ids)
        QVERIFY(copies.other.Execute("insert into bob values(" + id + ",'u','p','')"));
    UserRecords records(copies.mine, copies.bob);
    const auto added = records.Add({{}, "new", "p", ""});
    QVERIFY2(added.ok(), qPrintable(added.status.reason));
    QCOMPARE(added->id, next);
    // Twice more: every ID stays unique among the numeric ones.
    QVERIFY(records.Add({{}, "new2", "p", ""}).ok());
    const QStringList numericIds =
        Column(copies.other, "select ID from bob where typeof(ID)='integer'");
    QCOMPARE(QSet<QString>(numericIds.begin(), numericIds.end()).size(), numericIds.size());
}

void UserRecordsTest::idThatCannotBeChosenRefusesTheAdd()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    QVERIFY(copies.other.Execute("insert into bob values(9223372036854775807,'u','p','')"));
    UserRecords records(copies.mine, copies.bob);
    const auto added = records.Add({{}, "x", "p", ""});
    QCOMPARE(added.status.kind, StoreStatus::Kind::NoId);
    QVERIFY(!added.status.reason.isEmpty());
    QCOMPARE(copies.Rows().size(), 1);

    // A record table that is gone: refused with the engine's reason, never stored as 1.
    QVERIFY(copies.other.Execute("drop table bob"));
    const auto again = UserRecords(copies.mine, copies.bob).Add({{}, "x", "p", ""});
    QCOMPARE(again.status.kind, StoreStatus::Kind::NoId);
    QVERIFY2(again.status.reason.contains("no such table"), qPrintable(again.status.reason));
}

void UserRecordsTest::addWaitsForTheLockThenSaysBusy()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    UserRecords records(copies.mine, copies.bob);
    QVERIFY(records.Add({{}, "first", "p", ""}).ok());
    // Another program holds the write lock: the add waits once, then says busy and
    // stores nothing (before, it stored ID 1 next to the existing record 1).
    QVERIFY(copies.other.Execute("BEGIN IMMEDIATE"));
    const auto added = records.Add({{}, "second", "p", ""});
    QCOMPARE(added.status.kind, StoreStatus::Kind::Busy);
    QVERIFY(copies.other.Execute("COMMIT"));
    QCOMPARE(copies.Rows(), QList<Record>({Record("1", "first", "p", "")}));
    QCOMPARE(records.Add({{}, "second", "p", ""})->id, QStringLiteral("2"));
}

void UserRecordsTest::twoCopiesAddingNeverShareAnId()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    // Two copies add at the same moments, each on its own thread and connection.
    constexpr int kEach = 25;
    const LoginIdentity bob = copies.bob;
    int failedInThread = 0;
    std::thread theirs([&] {
        UserRecords records(copies.other, bob);
        for (int i = 0; i < kEach; ++i)
            failedInThread += records.Add({{}, "theirs", "p", ""}).ok() ? 0 : 1;
    });
    UserRecords mine(copies.mine, bob);
    int failedHere = 0;
    for (int i = 0; i < kEach; ++i)
        failedHere += mine.Add({{}, "mine", "p", ""}).ok() ? 0 : 1;
    theirs.join();
    QCOMPARE(failedHere + failedInThread, 0);
    const QStringList ids = Column(copies.mine, "select ID from bob");
    QCOMPARE(ids.size(), 2 * kEach);
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 2 * kEach);
}

void UserRecordsTest::staleRecordIsNotTouched_data()
{
    QTest::addColumn<bool>("change");
    QTest::newRow("delete") << false;
    QTest::newRow("change") << true;
}

void UserRecordsTest::staleRecordIsNotTouched()
{
    QFETCH(bool, change);
    TwoCopies copies;
    QVERIFY(copies.Make());
    UserRecords mine(copies.mine, copies.bob);
    UserRecords theirs(copies.other, copies.bob);
    QVERIFY(mine.Add({{}, "a", "1", ""}).ok());
    QVERIFY(mine.Add({{}, "b", "2", ""}).ok());
    const QList<Record> seen = *mine.List();
    // Copy B deletes record 2 and adds a new one, which gets ID 2 again.
    QVERIFY(theirs.Delete(seen[1]).ok());
    QCOMPARE(theirs.Add({{}, "bnew", "9", ""})->id, QStringLiteral("2"));

    const StoreStatus status =
        change ? mine.Change(seen[1], {{}, "x", "x", "x"}) : mine.Delete(seen[1]);
    QCOMPARE(status.kind, StoreStatus::Kind::Changed);
    QCOMPARE(copies.Rows(),
             QList<Record>({Record("1", "a", "1", ""), Record("2", "bnew", "9", "")}));

    // A record changed meanwhile under the same ID is not touched either.
    QVERIFY(theirs.Change(seen[0], {{}, "a", "changed", ""}).ok());
    QCOMPARE(mine.Delete(seen[0]).kind, StoreStatus::Kind::Changed);
    // What is listed now acts as seen.
    const QList<Record> now = *mine.List();
    QVERIFY(change ? mine.Change(now[0], {{}, "a2", "p2", "r2"}).ok() : mine.Delete(now[0]).ok());
    QCOMPARE(copies.Rows(),
             change ? QList<Record>({Record("1", "a2", "p2", "r2"), Record("2", "bnew", "9", "")})
                    : QList<Record>({Record("2", "bnew", "9", "")}));
}

void UserRecordsTest::twinIdsDeleteOnlyTheOneSeen()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    QVERIFY(copies.other.Execute("insert into bob values(1,'one','p1','')"));
    QVERIFY(copies.other.Execute("insert into bob values(1,'twin','p2','')"));
    QVERIFY(copies.other.Execute("insert into bob values(NULL,'nul','p3','')"));
    UserRecords records(copies.mine, copies.bob);
    QVERIFY(records.Change({"1", "twin", "p2", ""}, {{}, "twin", "new", ""}).ok());
    QVERIFY(records.Delete({"1", "one", "p1", ""}).ok());
    QCOMPARE(copies.Rows(),
             QList<Record>({Record("1", "twin", "new", ""), Record("0", "nul", "p3", "")}));
    // A missing ID lists as 0 and is deleted all the same.
    QVERIFY(records.Delete({"0", "nul", "p3", ""}).ok());
    QCOMPARE(copies.Rows(), QList<Record>({Record("1", "twin", "new", "")}));
}

void UserRecordsTest::replacedUserIsNotServed_data()
{
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<bool>("otherUserFirst"); // the new bob lands on another row
    QTest::newRow("new password") << "other" << false;
    QTest::newRow("same password, other row") << "pw" << true;
    QTest::newRow("password changed") << QString() << false;
}

void UserRecordsTest::replacedUserIsNotServed()
{
    QFETCH(QString, newPassword);
    QFETCH(bool, otherUserFirst);
    TwoCopies copies;
    QVERIFY(copies.Make());
    UserRecords records(copies.mine, copies.bob);
    QVERIFY(records.Add({{}, "mine", "p", ""}).ok());
    LoginUsers users(copies.other);
    if (newPassword.isEmpty()) {
        QVERIFY(users.ChangePassword("bob", "changed", "changed").ok());
    } else {
        if (otherUserFirst)
            QVERIFY(users.Create("carol", "c", "c").ok());
        QVERIFY(users.Delete("bob").ok());
        QVERIFY(users.Create("bob", newPassword, newPassword).ok());
        QVERIFY(UserRecords(copies.other, *LoginUsers(copies.other).Identify("bob", newPassword))
                    .Add({{}, "his", "p", ""})
                    .ok());
    }
    const QList<Record> before = copies.Rows();
    QCOMPARE(records.List().status.kind, StoreStatus::Kind::UserGone);
    QCOMPARE(records.Add({{}, "x", "p", ""}).status.kind, StoreStatus::Kind::UserGone);
    QCOMPARE(records.Delete({"1", "his", "p", ""}).kind, StoreStatus::Kind::UserGone);
    QCOMPARE(records.DeleteAll().kind, StoreStatus::Kind::UserGone);
    QCOMPARE(records.NextId().status.kind, StoreStatus::Kind::UserGone);
    QCOMPARE(copies.Rows(), before);
}

void UserRecordsTest::unreadableListIsAFailure()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    UserRecords records(copies.mine, copies.bob);
    // Another program holds an exclusive lock: busy, not an empty list.
    QVERIFY(copies.other.Execute("BEGIN EXCLUSIVE"));
    QCOMPARE(records.List().status.kind, StoreStatus::Kind::Busy);
    QVERIFY(copies.other.Execute("ROLLBACK"));
    // The table is gone: failed with the engine's reason.
    QVERIFY(copies.other.Execute("drop table bob"));
    const auto listed = records.List();
    QCOMPARE(listed.status.kind, StoreStatus::Kind::Failed);
    QVERIFY(listed.status.reason.contains("no such table"));
}

void UserRecordsTest::valueNotTextIsReported()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    QVERIFY(copies.other.Execute("create table t2 (ID INT, a INT, b TEXT, c TEXT)"));
    QVERIFY(copies.other.Execute(statements::UserInsert("t2", "p", "p")));
    QVERIFY(copies.other.Execute("insert into t2 values(1, 5, 'x', 'y')"));
    const auto who = LoginUsers(copies.mine).Identify("t2", "p");
    QVERIFY(who.ok());
    QCOMPARE(UserRecords(copies.mine, *who).List().status.kind, StoreStatus::Kind::TypeMismatch);
}

void UserRecordsTest::exactNameOnly_data()
{
    QTest::addColumn<bool>("upperFirst");
    QTest::newRow("exact row first") << false;
    QTest::newRow("other case first") << true;
}

void UserRecordsTest::exactNameOnly()
{
    QFETCH(bool, upperFirst);
    TwoCopies copies;
    QVERIFY(copies.Make());
    // A store made by hand: two rows the store finds equal.
    const Statement alice = statements::UserInsert("alice", "a1", "a1");
    const Statement upper = statements::UserInsert("ALICE", "A1", "A1");
    QVERIFY(copies.other.Execute(upperFirst ? upper : alice));
    QVERIFY(copies.other.Execute(upperFirst ? alice : upper));
    LoginUsers users(copies.mine);
    QCOMPARE(users.LookUp("alice")->password, QStringLiteral("a1"));
    QCOMPARE(users.LookUp("ALICE")->password, QStringLiteral("A1"));
    QCOMPARE(users.LookUp("Alice")->name.compare("alice", Qt::CaseInsensitive), 0);

    QVERIFY(users.ChangePassword("alice", "n1", "n2").ok());
    QCOMPARE(Column(copies.other, "select password1||password2 from management where "
                                  "username='alice' collate binary"),
             QStringList{"n1n2"});
    QCOMPARE(Column(copies.other, "select password1||password2 from management where "
                                  "username='ALICE' collate binary"),
             QStringList{"A1A1"});
    QCOMPARE(users.ChangePassword("Alice", "x", "x").kind, StoreStatus::Kind::UserGone);
    QCOMPARE(Column(copies.other, "select count(*) from management where password1='x'"),
             QStringList{"0"});
}

void UserRecordsTest::loginRulesInOrder_data()
{
    QTest::addColumn<QString>("storedName"); // empty: no such user
    QTest::addColumn<QString>("storedPassword");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("verdict");
    const auto row = [](const char* what, const char* storedName, const char* storedPassword,
                        const char* name, const char* password, LoginVerdict verdict) {
        QTest::newRow(what) << QString::fromUtf8(storedName) << QString::fromUtf8(storedPassword)
                            << QString::fromUtf8(name) << QString::fromUtf8(password)
                            << int(verdict);
    };
    row("accepted", "alice", "pw", "alice", "pw", LoginVerdict::Accepted);
    row("accepted in Chinese", "张三", "口令", "张三", "口令", LoginVerdict::Accepted);
    row("no such user", "", "", "bob", "pw", LoginVerdict::NotCreated);
    row("other letter case", "alice", "pw", "Alice", "pw", LoginVerdict::NotCreated);
    row("nothing typed", "", "", "", "", LoginVerdict::NoName);
    row("no name, a password", "", "", "", "pw", LoginVerdict::NoName);
    row("wrong password", "alice", "pw", "alice", "PW", LoginVerdict::WrongPassword);
    row("no password typed", "alice", "pw", "alice", "", LoginVerdict::WrongPassword);
    row("stored without password", "carol", "", "carol", "", LoginVerdict::NoPassword);
    row("password for none stored", "carol", "", "carol", "x", LoginVerdict::WrongPassword);
}

void UserRecordsTest::loginRulesInOrder()
{
    QFETCH(QString, storedName);
    QFETCH(QString, storedPassword);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(int, verdict);
    QCOMPARE(int(JudgeAgainst(FoundUser{storedName, storedPassword}, name, password)), verdict);
}

void UserRecordsTest::closedConnectionIsOpenedAgain()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    copies.mine.Close();
    QCOMPARE(LoginUsers(copies.mine).LookUp("bob")->password, QStringLiteral("pw"));
    copies.mine.Close();
    QVERIFY(UserRecords(copies.mine, copies.bob).Add({{}, "a", "b", "c"}).ok());
    // Never opened: said so.
    StoreConnection never;
    QCOMPARE(LoginUsers(never).LookUp("bob").status.kind, StoreStatus::Kind::NotOpen);
}

void UserRecordsTest::userCreateAndDeleteTogether()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    LoginUsers users(copies.mine);
    QCOMPARE(*users.CheckNewName("BOB"), NewUserName::Taken);
    QCOMPARE(*users.CheckNewName("dave"), NewUserName::Usable);
    QVERIFY(users.Create("dave", "d", "d").ok());
    QCOMPARE(*users.List(), QStringList({"bob", "dave"}));
    // A record table of that name exists already: neither row nor table is made.
    QVERIFY(copies.other.Execute("create table erin (x)"));
    const StoreStatus failed = users.Create("erin", "e", "e");
    QCOMPARE(failed.kind, StoreStatus::Kind::Failed);
    QVERIFY(failed.reason.contains("already exists"));
    QCOMPARE(*users.List(), QStringList({"bob", "dave"}));
    QVERIFY(users.Delete("dave").ok());
    QCOMPARE(*users.List(), QStringList({"bob"}));
    QCOMPARE(Column(copies.other, "select count(*) from sqlite_master where name='dave'"),
             QStringList{"0"});
    QCOMPARE(users.Delete("dave").kind, StoreStatus::Kind::UserGone);
}

// A text holding NUL is refused before anything is sent: the statement would end there.
void UserRecordsTest::nulTextIsNeverSent()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    const QString nul = QStringLiteral("x") + QChar(u'\0') + QStringLiteral("y");
    constexpr auto kUnstorable = StoreStatus::Kind::Unstorable;
    UserRecords records(copies.mine, copies.bob);
    QCOMPARE(records.Add({{}, "web", "pw", nul}).status.kind, kUnstorable);
    const auto added = records.Add({{}, "web", "pw", ""});
    QVERIFY(added.ok());
    QCOMPARE(records.Change(*added, {{}, nul, "pw", ""}).kind, kUnstorable);
    LoginUsers users(copies.mine);
    QCOMPARE(users.Create("carol", nul, nul).kind, kUnstorable);
    QCOMPARE(users.ChangePassword("bob", nul, nul).kind, kUnstorable);
    QCOMPARE(copies.Rows(), QList<Record>{Record("1", "web", "pw", "")});
    QCOMPARE(*users.List(), QStringList{"bob"});
    QVERIFY(users.Identify("bob", "pw").ok());
}

void UserRecordsTest::recordWithoutANeededFieldIsRefused_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("no account user name") << ""
                                          << "pw";
    QTest::newRow("no password") << "web"
                                 << "";
    QTest::newRow("neither") << ""
                             << "";
}

// Add, Change and AddMissing keep the rule themselves: nothing is stored, all or nothing.
void UserRecordsTest::recordWithoutANeededFieldIsRefused()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    TwoCopies copies;
    QVERIFY(copies.Make());
    constexpr auto kIncomplete = StoreStatus::Kind::Incomplete;
    UserRecords records(copies.mine, copies.bob);
    QCOMPARE(records.Add({{}, user, password, "r"}).status.kind, kIncomplete);
    const auto added = records.Add({{}, "kept", "pw", ""});
    QVERIFY(added.ok());
    QCOMPARE(records.Change(*added, {{}, user, password, "r"}).kind, kIncomplete);
    QCOMPARE(records.AddMissing({{{}, "fine", "p", ""}, {{}, user, password, ""}}).status.kind,
             kIncomplete);
    QCOMPARE(copies.Rows(), QList<Record>{Record("1", "kept", "pw", "")});
}

namespace {

std::optional<RecordIdentity> IdentityOf(StoreConnection& connection, const Record& record)
{
    const auto found = FieldsTable(connection, "bob").IdentityOf(record);
    return found.ok() ? *found : std::nullopt;
}

} // namespace

// A record added gets a random identity and its time; a change keeps both and notes its
// own time; the row goes with the record. The store's check knows the table.
void UserRecordsTest::identityKeptAcrossChanges()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    UserRecords records(copies.mine, copies.bob);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const auto added = records.Add({{}, "web", "pw", "note"});
    QVERIFY(added.ok());
    const std::optional<RecordIdentity> made = IdentityOf(copies.other, *added);
    QVERIFY(made);
    QCOMPARE(made->uid.size(), 16);
    QVERIFY(made->made >= before && made->made <= QDateTime::currentSecsSinceEpoch());
    QCOMPARE(made->changed, qint64(0));
    QVERIFY(!made->givenLater);
    const auto second = records.Add({{}, "mail", "pw2", ""});
    QVERIFY(second.ok() && IdentityOf(copies.other, *second)->uid != made->uid);

    const Record changed("1", "web", "new", "note");
    QVERIFY(records.Change(*added, changed).ok());
    const std::optional<RecordIdentity> after = IdentityOf(copies.other, changed);
    QVERIFY(after);
    QCOMPARE(after->uid, made->uid);
    QCOMPARE(after->made, made->made);
    QVERIFY(after->changed >= made->made);
    // The old texts no longer name the row.
    QVERIFY(!IdentityOf(copies.other, *added));

    QVERIFY(records.Delete(changed).ok());
    QCOMPARE(Column(copies.other, "select count(*) from keyvora_fields where k>=0"),
             QStringList{"1"});
    QVERIFY(records.DeleteAll().ok());
    QCOMPARE(Column(copies.other, "select count(*) from keyvora_fields where k>=0"),
             QStringList{"0"});
    const StoreReport report = CheckStore(copies.store.path, kPassword);
    QVERIFY2(report.intact && report.problems.isEmpty(), qPrintable(report.problems.join("; ")));

    // The user deleted: their rows and number go too; the store-wide times keep when (for
    // merging another copy), in a row of no login user's.
    QVERIFY(records.Add({{}, "web", "pw", ""}).ok());
    QVERIFY(LoginUsers(copies.mine).Delete("bob").ok());
    QCOMPARE(Column(copies.other, "select k from keyvora_fields"),
             QStringList{QString::number(-4 * (qint64(1) << 40))});
    const QList<LoginUserTime> times = *FieldsTable(copies.other, {}).LoginUserTimes();
    QCOMPARE(times.size(), 1);
    QCOMPARE(times[0].name, QString("bob"));
    QVERIFY(times[0].deleted >= times[0].made && times[0].deleted > 0);
}

// A record the described statements made has no identity; its first change gives it one,
// marked as given later, with no time made.
void UserRecordsTest::recordFromBeforeGetsItsIdentityLater()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    QVERIFY(copies.other.Execute(statements::RecordInsert("bob", {"1", "old", "p", ""})));
    UserRecords records(copies.mine, copies.bob);
    const Record old("1", "old", "p", "");
    QVERIFY(!IdentityOf(copies.other, old));
    const Record now("1", "old", "p", "changed");
    QVERIFY(records.Change(old, now).ok());
    const std::optional<RecordIdentity> given = IdentityOf(copies.other, now);
    QVERIFY(given);
    QVERIFY(given->givenLater);
    QCOMPARE(given->made, qint64(0));
    QVERIFY(given->changed > 0);
    // An ID that is not a whole number gets none, and nothing fails.
    QVERIFY(copies.other.Execute("insert into bob values('x7','t','p','')"));
    QVERIFY(records.Change(Record("x7", "t", "p", ""), Record({}, "t", "p2", "")).ok());
    QVERIFY(!IdentityOf(copies.other, Record("x7", "t", "p2", "")));
}

// Deleting a record keeps its identity with the time, for merging; the markers stay 90
// days, outside the records' rows, and go with the login user.
void UserRecordsTest::deletionsLeaveMarkers()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    UserRecords records(copies.mine, copies.bob);
    QList<QByteArray> uids;
    for (const char* user : {"a", "b", "c"}) {
        const auto added = records.Add({{}, user, "pw", ""});
        QVERIFY(added.ok());
        uids << IdentityOf(copies.other, *added)->uid;
    }
    FieldsTable table(copies.other, "bob");
    QCOMPARE(table.DeletionMarkers()->size(), 0);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    QVERIFY(records.Delete(Record("2", "b", "pw", "")).ok());
    QList<DeletionMarker> markers = *table.DeletionMarkers();
    QCOMPARE(markers.size(), 1);
    QCOMPARE(markers[0].uid, uids[1]);
    QVERIFY(markers[0].when >= before && markers[0].when <= QDateTime::currentSecsSinceEpoch());
    // A record without an identity of its own leaves none.
    QVERIFY(copies.other.Execute(statements::RecordInsert("bob", {"9", "hand", "made", ""})));
    QVERIFY(records.Delete(Record("9", "hand", "made", "")).ok());
    QCOMPARE(table.DeletionMarkers()->size(), 1);
    QVERIFY(records.DeleteAll().ok());
    markers = *table.DeletionMarkers();
    QCOMPARE(markers.size(), 3);
    QCOMPARE((QList<QByteArray>{markers[1].uid, markers[2].uid}),
             (QList<QByteArray>{uids[0], uids[2]}));
    QCOMPARE(Column(copies.other, "select count(*) from keyvora_fields where k>=0"),
             QStringList{"0"});

    // Kept 90 days; an older one goes at the next write.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVERIFY(table
                .SetDeletionMarkers({{QByteArray(16, 'o'), now - kDeletionMarkerSeconds - 60},
                                     {QByteArray(16, 'r'), now - kDeletionMarkerSeconds + 60}})
                .ok());
    QCOMPARE(*table.DeletionMarkers(),
             (QList<DeletionMarker>{{QByteArray(16, 'r'), now - kDeletionMarkerSeconds + 60}}));
    const StoreReport report = CheckStore(copies.store.path, kPassword);
    QVERIFY2(report.intact && report.problems.isEmpty(), qPrintable(report.problems.join("; ")));
    // A new login user is numbered after bob, whatever rows bob's markers take.
    QVERIFY(LoginUsers(copies.other).Create("carol", "pw", "pw").ok());
    UserRecords carols(copies.mine, *LoginUsers(copies.mine).Identify("carol", "pw"));
    QVERIFY(carols.Add({{}, "x", "pw", ""}).ok());
    QCOMPARE(Column(copies.other, "select min(k) from keyvora_fields where k>-1024"),
             QStringList{"-2"});
    QVERIFY(LoginUsers(copies.mine).Delete("bob").ok());
    QCOMPARE(
        Column(copies.other, "select count(*) from keyvora_fields where k<-1024 and k%1024<>0"),
        QStringList{"0"});
}

// IDs are reused, and the described statements delete behind the program's back: a row
// left by a deleted record is never taken for the next record with that ID.
void UserRecordsTest::leftoverRowIsNeverAnotherRecords()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    UserRecords records(copies.mine, copies.bob);
    const auto first = records.Add({{}, "gone", "p", ""});
    QVERIFY(first.ok());
    const QByteArray firstUid = IdentityOf(copies.other, *first)->uid;
    QVERIFY(copies.other.Execute(statements::RecordDelete("bob", "1")));
    // Put back by hand under the same ID: no identity of its own.
    QVERIFY(copies.other.Execute(statements::RecordInsert("bob", {"1", "hand", "made", ""})));
    QVERIFY(!IdentityOf(copies.other, Record("1", "hand", "made", "")));
    QVERIFY(records.Change(Record("1", "hand", "made", ""), Record({}, "hand", "made2", "")).ok());
    const std::optional<RecordIdentity> given =
        IdentityOf(copies.other, Record("1", "hand", "made2", ""));
    QVERIFY(given && given->givenLater && given->uid != firstUid);
    // Deleted by hand again, then the ID chosen anew by the program: a fresh identity.
    QVERIFY(copies.other.Execute(statements::RecordDeleteAll("bob")));
    const auto reused = records.Add({{}, "new", "p", ""});
    QVERIFY(reused.ok());
    QCOMPARE(reused->id, QStringLiteral("1"));
    const std::optional<RecordIdentity> fresh = IdentityOf(copies.other, *reused);
    QVERIFY(fresh && !fresh->givenLater && fresh->uid != given->uid && fresh->uid != firstUid);
}

// A store whose login user already has the table's name: every user works as described,
// and no identity is kept, with the reason said.
void UserRecordsTest::userNamedLikeTheFieldsTable()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    QVERIFY(copies.other.ExecuteTogether({statements::UserInsert("Keyvora_Fields", "k", "k"),
                                          statements::RecordTableCreate("Keyvora_Fields")}));
    UserRecords records(copies.mine, copies.bob);
    QVERIFY(records.Add({{}, "web", "pw", ""}).ok());
    const StoreStatus usable = FieldsTable(copies.mine, "bob").Usable();
    QVERIFY(!usable.ok());
    QVERIFY2(usable.reason.contains("Keyvora_Fields", Qt::CaseInsensitive),
             qPrintable(usable.reason));
    QCOMPARE(Column(copies.other, "select count(*) from Keyvora_Fields"), QStringList{"0"});
    const auto theirs = LoginUsers(copies.mine).Identify("Keyvora_Fields", "k");
    QVERIFY(theirs.ok());
    QVERIFY(UserRecords(copies.mine, *theirs).Add({{}, "own", "o", ""}).ok());
    QCOMPARE(StoredRecords(copies.other, "Keyvora_Fields"),
             QList<Record>{Record("1", "own", "o", "")});
}

// A table of that name made by someone else is left alone; everything described works.
void UserRecordsTest::tableOfThatNameNotOurs()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    QVERIFY(copies.other.Execute("create table KEYVORA_FIELDS (x)"));
    UserRecords records(copies.mine, copies.bob);
    const auto added = records.Add({{}, "web", "pw", ""});
    QVERIFY(added.ok());
    QVERIFY(records.Change(*added, {{}, "web", "pw2", ""}).ok());
    const StoreStatus usable = FieldsTable(copies.mine, "bob").Usable();
    QVERIFY2(!usable.ok() && usable.reason.contains("not Keyvora's own"),
             qPrintable(usable.reason));
    QCOMPARE(Column(copies.other, "select count(*) from keyvora_fields"), QStringList{"0"});
    QCOMPARE(copies.Rows(), QList<Record>{Record("1", "web", "pw2", "")});
}

// A record's further fields are kept for exactly that record, across a change of its
// texts; a record from before gets its identity with them. Sealing seals them with the
// texts, bound to the record (a sealed value moved to another record does not open), and
// unsealing gives them back.
void UserRecordsTest::extrasKeptWithTheRecord()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    UserRecords records(copies.mine, copies.bob);
    const auto added = records.Add({{}, "web", "pw", ""});
    QVERIFY(added.ok());
    QVERIFY(records.Extras(*added)->IsEmpty());
    const RecordExtras extras{
        "https://例子.example/login",
        "otpauth://totp/A?secret=JBSWY3DPEHPK3PXP",
        {"工作", "bank"},
        {{"恢复码", "1234-5678", true}, {"", "", false}, {"PIN", "0000", true}}};
    QVERIFY(records.SetExtras(*added, extras).ok());
    QCOMPARE(*records.Extras(*added), extras);
    const Record changed("1", "web", "pw2", "");
    QVERIFY(records.Change(*added, changed).ok());
    RecordExtras withHistory = *records.Extras(changed);
    QCOMPARE(withHistory.history.size(), 1);
    QCOMPARE(withHistory.history[0].texts, FieldTexts(*added));
    RecordExtras fields = withHistory;
    fields.history.clear();
    QCOMPARE(fields, extras);
    // The record as it was is gone: nothing is read or written for it.
    QCOMPARE(records.Extras(*added).status.kind, StoreStatus::Kind::Changed);
    QCOMPARE(records.SetExtras(*added, {}).kind, StoreStatus::Kind::Changed);

    QVERIFY(copies.other.Execute(statements::RecordInsert("bob", {"2", "old", "p", ""})));
    const Record old("2", "old", "p", "");
    QVERIFY(records.SetExtras(old, {"a.example", {}, {}, {}}).ok());
    QCOMPARE(records.Extras(old)->address, QStringLiteral("a.example"));
    QVERIFY(IdentityOf(copies.other, old)->givenLater);

    const auto plainTextsStored = [&] {
        return Column(copies.other, "select count(*) from keyvora_fields where "
                                    "instr(more, '1234-5678') or instr(more, 'a.example')");
    };
    QCOMPARE(plainTextsStored(), QStringList{"2"});
    const std::shared_ptr<Session> login = LoginUsers(copies.mine).JudgeLogin("bob", "pw")->session;
    QVERIFY(UserRecords(copies.mine, login).Seal("pw").ok());
    QCOMPARE(plainTextsStored(), QStringList{"0"});
    UserRecords sealedRecords(copies.mine, login);
    QCOMPARE(*sealedRecords.Extras(changed), withHistory);
    QCOMPARE(sealedRecords.Extras(old)->address, QStringLiteral("a.example"));
    const RecordExtras later{{}, "otpauth://totp/B?secret=JBSWY3DPEHPK3PXP", {}, {}};
    QVERIFY(sealedRecords.SetExtras(old, later).ok());
    QCOMPARE(*sealedRecords.Extras(old), later);
    QCOMPARE(*sealedRecords.AllExtras(),
             (QHash<QString, RecordExtras>{{"1", withHistory}, {"2", later}}));
    // Imported into the sealed user with their fields: held with them in the block.
    const auto imported = sealedRecords.AddMissing({Record({}, "imp", "ip", "")}, false, {extras});
    QVERIFY(imported.ok() && imported->added.size() == 1);
    QCOMPARE(*sealedRecords.Extras(imported->added[0]), extras);
    QVERIFY(sealedRecords.Delete(imported->added[0]).ok());

    // The sealed block of both records damaged: their fields do not open.
    QVERIFY(copies.other.Execute("create table saved as select k, uid from keyvora_fields where "
                                 "k<-17592186044416"));
    QVERIFY(copies.other.Execute("update keyvora_fields set uid=substr(uid,1,30)||x'00'||"
                                 "substr(uid,32) where k<-17592186044416"));
    const StoreOutcome<RecordExtras> moved = sealedRecords.Extras(old);
    QVERIFY2(!moved.ok() && moved.status.reason.contains("do not open"),
             qPrintable(moved.status.reason));
    QVERIFY(copies.other.Execute("update keyvora_fields set uid=(select uid from saved where "
                                 "saved.k=keyvora_fields.k) where k<-17592186044416"));
    QVERIFY(copies.other.Execute("drop table saved"));

    QVERIFY(sealedRecords.Unseal("pw").ok());
    QCOMPARE(*records.Extras(changed), withHistory);
    QCOMPARE(plainTextsStored(), QStringList{"1"});
}

void UserRecordsTest::extrasStoredForm_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("read");
    QTest::newRow("nothing") << QByteArray() << true;
    QTest::newRow("version only") << QByteArray("\x01") << true;
    QTest::newRow("a later version") << QByteArray("\x02\x01\x01"
                                                   "a")
                                     << false;
    QTest::newRow("an entry of a later kind") << QByteArray("\x01\x09\x01"
                                                            "a")
                                              << false;
    QTest::newRow("a length past the end") << QByteArray("\x01\x01\x05"
                                                         "ab")
                                           << false;
    QTest::newRow("an endless length") << QByteArray("\x01\x01\xff\xff\xff\xff\xff\xff") << false;
    QTest::newRow("a custom field without its flags") << QByteArray("\x01\x04\x00", 3) << false;
    QTest::newRow("an earlier version without its whole time")
        << QByteArray("\x01\x05\x03\x00\x00\x01", 6) << false;
    QTest::newRow("an earlier version short of a text")
        << QByteArray("\x01\x05\x0a\x00\x00\x00\x00\x00\x00\x00\x01\x01"
                      "a",
                      13)
        << false;
}

// Stored forms that are not ours, or not ours yet, are never read as if they were.
void UserRecordsTest::extrasStoredForm()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, read);
    QCOMPARE(DecodeExtras(stored).has_value(), read);
    RecordExtras some{"x", "y", {"t"}, {{"n", "v", true}}};
    QCOMPARE(DecodeExtras(EncodeExtras(some)), std::optional<RecordExtras>(some));
    // With its history: each version's texts (empty ones too) and further fields.
    some.history = {{1'765'000'000, {"u", "", "备注"}, EncodeExtras({"old.example", {}, {}, {}})},
                    {1'765'000'100, {"u2", "p2", ""}, {}}};
    QCOMPARE(DecodeExtras(EncodeExtras(some)), std::optional<RecordExtras>(some));
}

// All further fields at once, by record ID: nothing is read while no record keeps any; a
// row left by a record deleted behind the program's back is not taken for the record that
// got its ID, plain or sealed.
void UserRecordsTest::allExtrasOnlyOfTheirOwnRecords()
{
    TwoCopies copies;
    QVERIFY(copies.Make());
    UserRecords records(copies.mine, copies.bob);
    QCOMPARE(*records.AllExtras(), (QHash<QString, RecordExtras>{}));
    const auto mail = records.Add({{}, "mail", "pw", ""});
    const auto bank = records.Add({{}, "bank", "pw", ""});
    const auto game = records.Add({{}, "game", "pw", ""});
    QVERIFY(mail.ok() && bank.ok() && game.ok());
    const RecordExtras mailExtras{"https://mail.example/in", {}, {"工作"}, {}};
    const RecordExtras bankExtras{{}, {}, {"money", "家"}, {{"PIN", "1", true}}};
    QVERIFY(records.SetExtras(*mail, mailExtras).ok());
    QVERIFY(records.SetExtras(*bank, bankExtras).ok());
    QVERIFY(records.SetExtras(*game, {"game.example", {}, {}, {}}).ok());
    QVERIFY(records.SetExtras(*game, {}).ok()); // kept nothing again
    QCOMPARE(*records.AllExtras(),
             (QHash<QString, RecordExtras>{{"1", mailExtras}, {"2", bankExtras}}));

    // The described statements delete bank and put another record under its ID.
    QVERIFY(copies.other.Execute(statements::RecordDelete("bob", "2")));
    QVERIFY(copies.other.Execute(statements::RecordInsert("bob", {"2", "new", "p", ""})));
    QCOMPARE(*records.AllExtras(), (QHash<QString, RecordExtras>{{"1", mailExtras}}));

    const std::shared_ptr<Session> login = LoginUsers(copies.mine).JudgeLogin("bob", "pw")->session;
    QVERIFY(UserRecords(copies.mine, login).Seal("pw").ok());
    QCOMPARE(*UserRecords(copies.mine, login).AllExtras(),
             (QHash<QString, RecordExtras>{{"1", mailExtras}}));
}

void UserRecordsTest::historyKeptAndPutBack_data()
{
    QTest::addColumn<bool>("sealed");
    QTest::newRow("plain") << false;
    QTest::newRow("sealed") << true;
}

// Each change of a record's texts keeps the version before it, the latest ten; putting one
// back is a change of its own, with that version's further fields.
void UserRecordsTest::historyKeptAndPutBack()
{
    QFETCH(bool, sealed);
    sealing::UseCost(sealing::LowestCost());
    TwoCopies copies;
    QVERIFY(copies.Make());
    std::shared_ptr<Session> session = LoginUsers(copies.mine).JudgeLogin("bob", "pw")->session;
    if (sealed)
        QVERIFY(UserRecords(copies.mine, session).Seal("pw").ok());
    UserRecords records(copies.mine, session);
    const auto added = records.Add({{}, "web", "pw0", "first"});
    QVERIFY(added.ok());
    QVERIFY(records.SetExtras(*added, {"a.example", {}, {}, {}}).ok());
    Record now = *added;
    for (int i = 1; i <= 12; ++i) {
        const Record next(now.id, "web", QStringLiteral("pw%1").arg(i), now.remark);
        QVERIFY(records.Change(now, next).ok());
        now = next;
    }
    // Fields alone keep no version; a change to the same texts keeps none either.
    RecordExtras extras = *records.Extras(now);
    QVERIFY(records.SetExtras(now, {"b.example", {}, {}, {}, extras.history}).ok());
    QVERIFY(records.Change(now, now).ok());
    extras = *records.Extras(now);
    QCOMPARE(extras.address, QStringLiteral("b.example"));
    QCOMPARE(extras.history.size(), kHistoryVersions);
    QCOMPARE(extras.history.first().texts, (QStringList{"web", "pw2", "first"}));
    QCOMPARE(extras.history.last().texts, (QStringList{"web", "pw11", "first"}));
    QCOMPARE(DecodeExtras(extras.history.last().more)->address, QStringLiteral("a.example"));
    QVERIFY(extras.history.first().when > 0);

    QVERIFY(records.PutBack(now, 0).ok());
    const Record back(now.id, "web", "pw2", "first");
    QCOMPARE(*records.List(), QList<Record>{back});
    extras = *records.Extras(back);
    QCOMPARE(extras.address, QStringLiteral("a.example"));
    QCOMPARE(extras.history.size(), kHistoryVersions);
    QCOMPARE(extras.history.last().texts, (QStringList{"web", "pw12", "first"}));
    QCOMPARE(DecodeExtras(extras.history.last().more)->address, QStringLiteral("b.example"));
    // A version seen from a record that changed meanwhile is not put back.
    QCOMPARE(records.PutBack(now, 0).kind, StoreStatus::Kind::Changed);
    QCOMPARE(records.PutBack(back, kHistoryVersions).kind, StoreStatus::Kind::Changed);
    if (sealed)
        QVERIFY(records.CheckRecordList()->IsEmpty());
}

QTEST_GUILESS_MAIN(UserRecordsTest)
#include "tst_userrecords.moc"
