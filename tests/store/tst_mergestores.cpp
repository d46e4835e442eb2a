// Two copies of one store, changed apart, merged into each other through UserRecords: both
// end with the same records, identities and deletion markers, in one transaction each, and
// a second merge changes nothing.

#include "StoreFixture.h"
#include "store/ConflictCopies.h"
#include "store/FieldsTable.h"
#include "store/KeyCost.h"
#include "store/LoginUsers.h"
#include "store/RecordStatements.h"
#include "store/StoreCheck.h"
#include "store/UserRecords.h"
#include "store/engine/Statements.h"
#include "support/StoredRecords.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;
using namespace kvtest;

namespace {

// One copy of the store: its file, a connection, and bob's records on it.
struct Copy
{
    QString path;
    StoreConnection connection;

    UserRecords Bob()
    {
        return UserRecords(connection, *LoginUsers(connection).Identify("bob", "pw"));
    }
    // Every record as "user|password|remark|uid", sorted: IDs are each copy's own.
    QStringList Records() { return MergedLines(Bob().ReadMergeSide()); }
    QList<DeletionMarker> Markers() { return *FieldsTable(connection, "bob").DeletionMarkers(); }
    // Moves a record's last change by `seconds`, as a clock of another machine would have.
    bool Shift(const Record& record, qint64 seconds)
    {
        const auto identity = FieldsTable(connection, "bob").IdentityOf(record);
        return identity.ok() && *identity &&
               connection.Execute(QStringLiteral("update keyvora_fields set changed=%1 where "
                                                 "uid=x'%2'")
                                      .arg((*identity)->changed + seconds)
                                      .arg(QString::fromLatin1((*identity)->uid.toHex())));
    }
};

// Merges `from` into `into`; the plan, or an empty one on failure (which the test reports).
MergePlan MergeInto(Copy& into, Copy& from)
{
    const StoreOutcome<MergeSide> theirs = from.Bob().ReadMergeSide();
    if (!theirs.ok())
        return {};
    const StoreOutcome<MergePlan> plan = into.Bob().Merge(*theirs);
    return plan.ok() ? *plan : MergePlan();
}

// Apart: A changes web, deletes mail and adds shop; B changes bank and adds game, both
// new records under the ID `next`, the next one on both copies.
void ChangeApart(Copy& a, Copy& b, const QString& next)
{
    QVERIFY(a.Bob().Change({"1", "web", "pw1", ""}, {"1", "web", "pw1a", ""}).ok());
    QVERIFY(a.Bob().Delete({"2", "mail", "pw2", ""}).ok());
    QCOMPARE(a.Bob().Add({{}, "shop", "pw-shop", ""})->id, next);
    QVERIFY(b.Bob().Change({"3", "bank", "pw3", ""}, {"3", "bank", "pw3b", ""}).ok());
    QCOMPARE(b.Bob().Add({{}, "game", "pw-game", ""})->id, next);
}

// A plan in words, for comparing two: each part's records with their identities, further
// fields and history.
QStringList Described(const MergePlan& plan)
{
    const auto item = [](const MergeItem& i) {
        QStringList history;
        for (const RecordVersion& v : i.history)
            history << QString::number(v.when) + u':' + v.texts.join(u'|');
        return QStringList{i.record.id,
                           FieldTexts(i.record).join(u'|'),
                           QString::fromLatin1(i.identity.uid.toHex()),
                           QString::number(i.identity.made),
                           QString::number(i.identity.changed),
                           QString::fromLatin1(i.more.toHex()),
                           history.join(u';')}
            .join(u',');
    };
    QStringList lines;
    for (const MergeItem& added : plan.added)
        lines << "added " + item(added);
    for (const MergePlan::Change& change : plan.changed)
        lines << "changed " + item(change.before) + " to " + item(change.after) +
                     (change.toHistory ? " with history" : "");
    for (const MergeItem& deleted : plan.deleted)
        lines << "deleted " + item(deleted);
    for (const DeletionMarker& marker : plan.markers)
        lines << "marker " + marker.uid.toHex() + u' ' + QString::number(marker.when);
    return lines;
}

// The same copy with every record as a merge item: the plan looks at each of them.
MergeSide Whole(const MergeSide& side)
{
    return MergeSide{side.Items(), nullptr, side.deleted, side.sealed};
}

} // namespace

class MergeStoresTest : public QObject
{
    Q_OBJECT
private slots:
    void copiesChangedApartEndAlike();
    void recordsFromBeforeAreNotDoubled();
    void passingOverAlikeRecordsKeepsThePlan_data();
    void passingOverAlikeRecordsKeepsThePlan();
    void sealedCopiesMergeSealed();
    void conflictCopyOfASealedUser();
    void mergeThroughTheTool();

private:
    // A store with bob and `records`, and a copy of its file beside it.
    bool MakeCopies(QTemporaryDir& dir, Copy& a, Copy& b, const QList<Record>& records)
    {
        // A as the store of a run folder, B as a copy beside it.
        a.path = StorePath(dir.filePath("a"));
        b.path = dir.filePath("b.mdb");
        if (!QDir().mkdir(dir.filePath("a")))
            return false;
        if (!CreateEmptyStore(a.path, kPassword) || !a.connection.Open(a.path, kPassword) ||
            !LoginUsers(a.connection).Create("bob", "pw", "pw").ok())
            return false;
        for (const Record& record : records)
            if (!a.Bob().Add(record).ok())
                return false;
        a.connection.Close();
        return QFile::copy(a.path, b.path) && a.connection.Open(a.path, kPassword) &&
               b.connection.Open(b.path, kPassword);
    }
};

void MergeStoresTest::copiesChangedApartEndAlike()
{
    QTemporaryDir dir;
    Copy a;
    Copy b;
    QVERIFY(MakeCopies(dir, a, b,
                       {{{}, "web", "pw1", ""},
                        {{}, "mail", "pw2", ""},
                        {{}, "bank", "pw3", ""},
                        {{}, "both", "old", ""}}));
    // Both change "both", B a minute later by its clock.
    ChangeApart(a, b, "5");
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(a.Bob().Change({"4", "both", "old", ""}, {"4", "both", "on A", ""}).ok());
    QVERIFY(b.Bob().Change({"4", "both", "old", ""}, {"4", "both", "on B", ""}).ok());
    QVERIFY(b.Shift({"4", "both", "on B", ""}, 60));

    // MergeFrom reads both copies at once, on two threads: never through one connection.
    const QStringList before = a.Records();
    QVERIFY(!a.Bob().MergeFrom(a.Bob()).ok());
    QCOMPARE(a.Records(), before);

    const MergePlan intoA = MergeInto(a, b);
    QCOMPARE(intoA.added.size(), 1);
    QVERIFY(intoA.added[0].record.id.isEmpty()); // 5 is shop's here: game gets a fresh ID
    const MergePlan intoB = MergeInto(b, a);
    QCOMPARE(intoB.deleted.size(), 1);
    QCOMPARE(a.Records(), b.Records());
    QStringList texts;
    for (const QString& line : a.Records())
        texts << line.section(u'|', 0, 2);
    QCOMPARE(texts, (QStringList{"bank|pw3b|", "both|on B|", "game|pw-game|", "shop|pw-shop|",
                                 "web|pw1a|"}));
    QCOMPARE(a.Bob().List()->size(), 5);
    // A's version of "both" lost and is kept in the history, on both sides, after the
    // version both changed from.
    for (Copy* copy : {&a, &b}) {
        const StoreOutcome<RecordExtras> extras = copy->Bob().Extras({"4", "both", "on B", ""});
        QVERIFY(extras.ok());
        QCOMPARE(extras->history.size(), 2);
        QCOMPARE(extras->history[0].texts, (QStringList{"both", "old", ""}));
        QCOMPARE(extras->history[1].texts, (QStringList{"both", "on A", ""}));
    }
    QCOMPARE(a.Markers(), b.Markers());
    QCOMPARE(a.Markers().size(), 1);

    // Again, either way: nothing changes.
    QVERIFY(MergeInto(a, b).IsEmpty());
    QVERIFY(MergeInto(b, a).IsEmpty());
    for (Copy* copy : {&a, &b}) {
        const StoreReport report = CheckStore(copy->path, kPassword);
        QVERIFY2(report.intact && report.problems.isEmpty(),
                 qPrintable(report.problems.join("; ")));
    }
}

// Records the described statements made on both copies have no identities: matched by
// their texts, so a merge never doubles them, and they share one identity afterwards.
void MergeStoresTest::recordsFromBeforeAreNotDoubled()
{
    QTemporaryDir dir;
    Copy a;
    Copy b;
    QVERIFY(MakeCopies(dir, a, b, {}));
    for (Copy* copy : {&a, &b})
        QVERIFY(copy->connection.Execute(statements::RecordInsert("bob", {"1", "old", "p", ""})));
    // A gives it a web address (and so an identity, given later); B keeps it as it was.
    QVERIFY(a.Bob().SetExtras({"1", "old", "p", ""}, {"a.example", {}, {}, {}}).ok());
    QVERIFY(a.Bob().Add({{}, "new", "q", ""}).ok());
    MergeInto(b, a);
    MergeInto(a, b);
    QCOMPARE(a.Records(), b.Records());
    QCOMPARE(b.Bob().List()->size(), 2);
    QCOMPARE(b.Bob().Extras({"1", "old", "p", ""})->address, QStringLiteral("a.example"));
    QVERIFY(MergeInto(a, b).IsEmpty());
    QVERIFY(MergeInto(b, a).IsEmpty());
}

// A merge passes over the records both copies hold alike before it plans: whatever the
// copies hold, the plan is the one made over every record, either way round.
void MergeStoresTest::passingOverAlikeRecordsKeepsThePlan_data()
{
    QTest::addColumn<QString>("tweak");
    QTest::newRow("changed apart") << "";
    QTest::newRow("an identity held twice in A") << "twice A";
    QTest::newRow("an identity held twice in B") << "twice B";
    QTest::newRow("a marker of a record alike in both") << "marker";
    QTest::newRow("a record without identity in A") << "none";
    QTest::newRow("merged once before, histories alike") << "merged";
}

void MergeStoresTest::passingOverAlikeRecordsKeepsThePlan()
{
    QFETCH(QString, tweak);
    QTemporaryDir dir;
    Copy a;
    Copy b;
    QVERIFY(MakeCopies(dir, a, b,
                       {{{}, "web", "pw1", ""},
                        {{}, "mail", "pw2", ""},
                        {{}, "bank", "pw3", ""},
                        {{}, "same", "pw4", ""},
                        {{}, "also", "pw5", ""}}));
    ChangeApart(a, b, "6");
    QVERIFY(!QTest::currentTestFailed());
    const auto hexOf = [](Copy& copy, const Record& record) {
        const auto identity = FieldsTable(copy.connection, "bob").IdentityOf(record);
        return identity.ok() && *identity ? QString::fromLatin1((*identity)->uid.toHex())
                                          : QString();
    };
    const Record same{"4", "same", "pw4", ""};
    const Record also{"5", "also", "pw5", ""};
    if (tweak.startsWith("twice")) {
        Copy& copy = tweak.endsWith('A') ? a : b;
        QVERIFY(copy.connection.Execute(
            QStringLiteral("update keyvora_fields set uid=x'%1' where uid=x'%2'")
                .arg(hexOf(copy, same), hexOf(copy, also))));
    } else if (tweak == "marker") {
        QList<DeletionMarker> markers = a.Markers();
        markers.append({QByteArray::fromHex(hexOf(a, same).toLatin1()),
                        QDateTime::currentSecsSinceEpoch() + 60});
        QVERIFY(FieldsTable(a.connection, "bob").SetDeletionMarkers(markers).ok());
    } else if (tweak == "none") {
        QVERIFY(a.connection.Execute(
            QStringLiteral("delete from keyvora_fields where uid=x'%1'").arg(hexOf(a, same))));
    } else if (tweak == "merged") {
        MergeInto(b, a);
        QVERIFY(a.Bob().Change({"4", "same", "pw4", ""}, {"4", "same", "pw4a", ""}).ok());
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (auto [into, from] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        const StoreOutcome<MergeSide> mine = into->Bob().ReadMergeSide();
        const StoreOutcome<MergeSide> theirs = from->Bob().ReadMergeSide();
        QVERIFY(mine.ok() && theirs.ok() && mine->stored && theirs->stored);
        const MergePlan passing = PlanMerge(*mine, *theirs, now);
        QVERIFY(!passing.IsEmpty());
        QCOMPARE(Described(passing), Described(PlanMerge(Whole(*mine), Whole(*theirs), now)));
    }
}

// Copies sealed apart (each its own key) merge sealed: nothing is ever written plain, both
// end alike, each still opens with its own key and holds its list; a plain copy refuses a
// sealed copy's records rather than write them plain.
void MergeStoresTest::sealedCopiesMergeSealed()
{
    sealing::UseCost(sealing::LowestCost());
    QTemporaryDir dir;
    Copy a;
    Copy b;
    QVERIFY(MakeCopies(dir, a, b,
                       {{{}, "web", "pw1", ""}, {{}, "mail", "pw2", ""}, {{}, "bank", "pw3", ""}}));
    const auto sealedBob = [](Copy& copy) {
        return UserRecords(copy.connection,
                           LoginUsers(copy.connection).JudgeLogin("bob", "pw")->session);
    };
    // Still plain: a sealed copy's records are refused, and nothing changes.
    QVERIFY(sealedBob(b).Seal("pw").ok());
    const StoreOutcome<MergeSide> sealedSide = sealedBob(b).ReadMergeSide();
    QVERIFY(sealedSide.ok() && sealedSide->sealed && sealedSide->Items().size() == 3);
    const StoreOutcome<MergePlan> refused = a.Bob().Merge(*sealedSide);
    QVERIFY(!refused.ok() && refused.status.reason.contains("sealed"));
    QVERIFY(sealedBob(a).Seal("pw").ok());

    QVERIFY(sealedBob(a).Change({"1", "web", "pw1", ""}, {"1", "web", "pw1a", ""}).ok());
    QVERIFY(sealedBob(a).Delete({"2", "mail", "pw2", ""}).ok());
    QVERIFY(sealedBob(b).Change({"3", "bank", "pw3", ""}, {"3", "bank", "pw3b", ""}).ok());
    QCOMPARE(sealedBob(b).Add({{}, "game", "pw4", ""})->id, QStringLiteral("4"));
    const auto merge = [&](Copy& into, Copy& from) {
        const StoreOutcome<MergeSide> theirs = sealedBob(from).ReadMergeSide();
        return theirs.ok() ? sealedBob(into).Merge(*theirs)
                           : StoreOutcome<MergePlan>(theirs.status);
    };
    QVERIFY(merge(a, b).ok());
    QVERIFY(merge(b, a).ok());
    const auto records = [&](Copy& copy) { return MergedLines(sealedBob(copy).ReadMergeSide()); };
    QCOMPARE(records(a), records(b));
    QCOMPARE(records(a).size(), 3);
    QVERIFY(records(a).join(u'\n').contains("bank|pw3b|"));
    QVERIFY(records(a).join(u'\n').contains("web|pw1a|"));
    QVERIFY(records(a).join(u'\n').contains("game|pw4|"));
    for (Copy* copy : {&a, &b}) {
        for (const Record& row : StoredRecords(copy->connection, "bob"))
            QCOMPARE(FieldTexts(row), (QStringList{{}, {}, {}}));
        QCOMPARE(Column(copy->connection, "select count(*) from keyvora_fields where "
                                          "instr(uid, 'pw3b') or instr(more, 'pw3b')"),
                 QStringList{"0"});
        QVERIFY(sealedBob(*copy).CheckRecordList()->IsEmpty());
    }
    QCOMPARE(a.Markers(), b.Markers());
    QVERIFY(merge(a, b)->IsEmpty());
    QVERIFY(merge(b, a)->IsEmpty());
}

// A sealed user's conflict copy (the same key text, as the sync engine copied it) merges
// with the session's key, and goes once its only login user is merged.
void MergeStoresTest::conflictCopyOfASealedUser()
{
    sealing::UseCost(sealing::LowestCost());
    QTemporaryDir dir;
    Copy a;
    Copy b;
    QVERIFY(MakeCopies(dir, a, b, {{{}, "web", "pw1", ""}}));
    const auto login = [](Copy& copy) {
        return LoginUsers(copy.connection).JudgeLogin("bob", "pw")->session;
    };
    QVERIFY(UserRecords(a.connection, login(a)).Seal("pw").ok());
    b.connection.Close();
    const QString conflict =
        QFileInfo(a.path).dir().filePath("management.sync-conflict-20261213-120000-ABCDEF2.mdb");
    QVERIFY(QFile::copy(a.path, conflict));
    {
        Copy c;
        QVERIFY(c.connection.Open(conflict, kPassword));
        QVERIFY(UserRecords(c.connection, login(c))
                    .Change({"1", "web", "pw1", ""}, {"1", "web", "pw1c", ""})
                    .ok());
    }
    QCOMPARE(ConflictCopies(a.path), QStringList{conflict});
    UserRecords records(a.connection, login(a));
    const QList<ConflictCopyMerge> merged = MergeConflictCopies(a.connection, records, a.path);
    QCOMPARE(merged.size(), 1);
    QVERIFY2(merged[0].status.ok(), qPrintable(merged[0].status.reason));
    QVERIFY(merged[0].merged && merged[0].removed);
    QCOMPARE(merged[0].plan.changed.size(), 1);
    QVERIFY(!QFile::exists(conflict));
    QCOMPARE(*records.List(), QList<Record>{Record("1", "web", "pw1c", "")});
}

void MergeStoresTest::mergeThroughTheTool()
{
    QTemporaryDir dir;
    Copy a;
    Copy b;
    QVERIFY(MakeCopies(dir, a, b, {{{}, "web", "pw1", ""}}));
    QVERIFY(b.Bob().Add({{}, "mail", "pw2", ""}).ok());
    QVERIFY(b.Bob().Change({"1", "web", "pw1", ""}, {"1", "web", "pw1b", ""}).ok());
    const QString tool = QStringLiteral(KV_BINARY_DIR "/tools/keyvora-store");
    const QString folder = dir.filePath("a");
    const QByteArray otherBefore = FileBytes(b.path);
    QByteArray output;
    QCOMPARE(RunTool(tool, {"merge", folder, b.path, "bob", "--password-stdin"}, "pw\n", &output),
             0);
    QVERIFY2(output.contains("merged the records of bob from " + b.path.toUtf8() +
                             ": 1 added, 1 changed (1 earlier versions kept in their history), "
                             "0 deleted"),
             output.constData());
    QCOMPARE(a.Records(), b.Records());
    QCOMPARE(FileBytes(b.path), otherBefore); // the other copy is only read
    // Refused, with nothing changed: a wrong password, a user the other copy lacks, no file.
    QCOMPARE(RunTool(tool, {"merge", folder, b.path, "bob", "--password-stdin"}, "no\n", &output),
             4);
    QVERIFY(LoginUsers(a.connection).Create("carol", "pw", "pw").ok());
    QCOMPARE(RunTool(tool, {"merge", folder, b.path, "carol", "--password-stdin"}, "pw\n", &output),
             4);
    QVERIFY2(output.contains("the other copy does not let carol in") &&
                 output.contains("Nothing was changed."),
             output.constData());
    QCOMPARE(RunTool(tool, {"merge", folder, dir.filePath("none.mdb"), "bob", "--password-stdin"},
                     "pw\n", &output),
             2);
    QCOMPARE(RunTool(tool, {"merge", folder, b.path}, {}, &output), 1);

    // The other copy's password changed since: asked for on the next line, never skipped.
    QVERIFY(LoginUsers(b.connection).ChangePassword("bob", "pw-b", "pw-b").ok());
    QCOMPARE(RunTool(tool, {"merge", folder, b.path, "bob", "--password-stdin"}, "pw\n", &output),
             4);
    QVERIFY2(output.contains("the other copy does not let bob in") &&
                 output.contains("Nothing was changed."),
             output.constData());
    QCOMPARE(
        RunTool(tool, {"merge", folder, b.path, "bob", "--password-stdin"}, "pw\nwrong\n", &output),
        4);
    QCOMPARE(
        RunTool(tool, {"merge", folder, b.path, "bob", "--password-stdin"}, "pw\npw-b\n", &output),
        0);
    QVERIFY2(output.contains("0 added, 0 changed"), output.constData());
    // Then the login users: the password changed later on the other copy is taken here.
    QVERIFY2(output.contains("passwords taken from the other copy (changed later there): bob"),
             output.constData());
    QCOMPARE(LoginUsers(a.connection).LookUp("bob")->password, QString("pw-b"));
}

QTEST_GUILESS_MAIN(MergeStoresTest)
#include "tst_mergestores.moc"
