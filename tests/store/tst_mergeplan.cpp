// The merge of two copies of a login user's records, worked out on the records alone: each
// case gives both copies, what this copy holds afterwards and how many versions go to
// history; every case is also merged the other way round (the same records must come out)
// and again (nothing more may change).

#include "store/MergePlan.h"

#include <QTest>

#include <algorithm>

using namespace kv;

namespace {

// oldMarkersAreDropped counts back from this same value, so a marker is dropped or kept by its age
// against kNow and not by the machine's clock.
constexpr qint64 kNow = 1000; // every marker of the cases is within the time they are kept

// A copy written as "ID:user:password:remark:uid:made:changed[:later][:more]" records and
// "-uid@when" markers, separated by ";". A uid is one letter standing for 16 bytes of it, "."
// for none; "later" marks an identity given later.
MergeSide Side(const QString& written)
{
    MergeSide side;
    for (const QString& part : written.split(u';', Qt::SkipEmptyParts)) {
        if (part.startsWith(u'-')) {
            // A marker such as "-B@200" becomes mid(1) "B@200", split into ["B", "200"]: a uid of
            // sixteen 'B' bytes deleted at 200.
            const QStringList marker = part.mid(1).split(u'@');
            side.deleted.append(
                {QByteArray(16, marker[0].at(0).toLatin1()), marker[1].toLongLong()});
            continue;
        }
        // Fields 0 to 3 are the record's ID, user, password and remark; an empty remark is written
        // as "::", as in "2:b:q::B:150:0".
        const QStringList f = part.split(u':');
        MergeItem item;
        item.record = Record(f[0], f[1], f[2], f[3]);
        if (f[4] != u".")
            item.identity.uid = QByteArray(16, f[4].at(0).toLatin1());
        item.identity.made = f[5].toLongLong();
        item.identity.changed = f[6].toLongLong();
        // Only an eighth field reading "later" sets this: in "1:a:p:r:A:100:150:own:url" f[7] is
        // "own", so the record keeps its own identity and "url" becomes its further fields.
        item.identity.givenLater = f.size() > 7 && f[7] == u"later";
        item.more = f.size() > 8 ? f[8].toUtf8() : QByteArray();
        side.records.append(item);
    }
    return side;
}

// This copy with the plan carried out; a record that needs an ID gets the next free number.
MergeSide Apply(const MergeSide& mine, const MergePlan& plan)
{
    MergeSide result;
    // Counts every record of this copy, deleted ones included, so a fresh number never takes the
    // ID of a record the plan removes; IDs that are not numbers read as 0.
    qint64 highest = 0;
    for (const MergeItem& item : mine.records) {
        highest = qMax(highest, item.record.id.toLongLong());
        // Deletions and changes are matched to this copy's records by ID alone, which is why IDs
        // appear in the plan but not in the compared lines.
        if (std::any_of(plan.deleted.cbegin(), plan.deleted.cend(),
                        [&](const MergeItem& gone) { return gone.record.id == item.record.id; }))
            continue;
        MergeItem kept = item;
        // The loop does not stop at a match, so if two changes named one ID the later in
        // plan.changed would be the one kept.
        for (const MergePlan::Change& change : plan.changed)
            if (change.before.record.id == item.record.id)
                kept = change.after;
        result.records.append(kept);
    }
    // Taken by value so that numbering an added record leaves the plan as it was.
    for (MergeItem added : plan.added) {
        // With this copy holding only ID 1, a record added without an ID gets "2".
        if (added.record.id.isEmpty())
            added.record.id = QString::number(++highest);
        result.records.append(added);
    }
    // The plan's markers replace this copy's list outright, so the plan must carry the markers of
    // both copies.
    result.deleted = plan.markers;
    return result;
}

// A copy as a sorted list, IDs left out (each copy numbers its own records).
QStringList Canonical(const MergeSide& side)
{
    QStringList lines;
    // Gives the same shape as the "after" column, e.g. "a:p:r:A:100:150:url": the uid is shown by
    // its first byte, and ":later" and the further fields only when present.
    for (const MergeItem& item : side.records)
        lines << QStringLiteral("%1:%2:%3:%4:%5:%6%7%8")
                     .arg(item.record.user, item.record.password, item.record.remark,
                          item.identity.uid.isEmpty() ? QStringLiteral(".")
                                                      : QString(QChar(item.identity.uid[0])))
                     .arg(item.identity.made)
                     .arg(item.identity.changed)
                     .arg(item.identity.givenLater ? QStringLiteral(":later") : QString())
                     .arg(item.more.isEmpty() ? QString() : u':' + QString::fromUtf8(item.more));
    for (const DeletionMarker& marker : side.deleted)
        lines << QStringLiteral("-%1@%2").arg(QChar(marker.uid[0])).arg(marker.when);
    // Sorting makes the comparison blind to the order of records and markers; merge() sorts the
    // expected lines the same way.
    lines.sort();
    return lines;
}

} // namespace

class MergePlanTest : public QObject
{
    Q_OBJECT
private slots:
    void merge_data();
    void merge();
    void losingVersionGoesToHistory();
    void freshIdForATakenOne();
    void oldMarkersAreDropped();
};

void MergePlanTest::merge_data()
{
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<QString>("after"); // canonical lines of this copy, joined by " "
    // The number of planned changes whose losing version is kept as an earlier version.
    QTest::addColumn<int>("toHistory");

    QTest::newRow("the same copy") << "1:a:p:r:A:100:0"
                                   << "1:a:p:r:A:100:0"
                                   << "a:p:r:A:100:0" << 0;
    QTest::newRow("only in theirs: added") << "1:a:p:r:A:100:0"
                                           << "1:a:p:r:A:100:0;2:b:q::B:150:0"
                                           << "a:p:r:A:100:0 b:q::B:150:0" << 0;
    // The marker at 200 is later than the last change at 170, so the deletion holds.
    QTest::newRow("only in theirs, deleted here after its last change: stays deleted")
        << "-B@200"
        << "2:b:q::B:150:170"
        << "-B@200" << 0;
    // The change at 170 is later than the deletion at 160, so the record comes back with its
    // identity.
    QTest::newRow("only in theirs, changed there after it was deleted here: back")
        << "-B@160"
        << "2:b:q::B:150:170"
        << "b:q::B:150:170" << 0;
    QTest::newRow("only here, deleted there after its last change: deleted") << "1:a:p:r:A:100:120"
                                                                             << "-A@130"
                                                                             << "-A@130" << 0;
    QTest::newRow("a deletion at the very second of the change wins") << "1:a:p:r:A:100:130"
                                                                      << "-A@130"
                                                                      << "-A@130" << 0;
    QTest::newRow("only here, changed after the deletion there: kept") << "1:a:p:r:A:100:140"
                                                                       << "-A@130"
                                                                       << "a:p:r:A:100:140" << 0;
    // Matched by identity A despite IDs 1 and 7; mine at 200 loses to theirs at 300, so one
    // version goes to history.
    QTest::newRow("changed on both sides, theirs later: theirs, mine to history")
        << "1:a:p1:r:A:100:200"
        << "7:a:p2:r:A:100:300"
        << "a:p2:r:A:100:300" << 1;
    QTest::newRow("changed on both sides, mine later: mine") << "1:a:p1:r:A:100:300"
                                                             << "7:a:p2:r:A:100:200"
                                                             << "a:p1:r:A:100:300" << 0;
    // Their change at 150 is later than mine at 0, so their further fields "url" come with it and
    // the older version goes to history.
    QTest::newRow("further fields changed there") << "1:a:p:r:A:100:0"
                                                  << "1:a:p:r:A:100:150:own:url"
                                                  << "a:p:r:A:100:150:url" << 1;
    // The reverse merge in merge() must choose the same winner, so a tie on time is settled by the
    // contents, p2 over p1.
    QTest::newRow("changed at the same second: the greater contents win on both sides")
        << "1:a:p1:r:A:100:200"
        << "1:a:p2:r:A:100:200"
        << "a:p2:r:A:100:200" << 1;
    QTest::newRow("two records with the same texts and identities of their own stay two")
        << "1:a:p:r:A:100:0"
        << "1:a:p:r:B:100:0"
        << "a:p:r:A:100:0 a:p:r:B:100:0" << 0;
    // Both identities were given later, so the texts match them and both copies settle on B, the
    // smaller.
    QTest::newRow("given later on both sides: matched by texts, the smaller identity")
        << "1:a:p:r:C:0:0:later"
        << "1:a:p:r:B:0:0:later"
        << "a:p:r:B:0:0:later" << 0;
    QTest::newRow("given later here, its own there: matched by texts, its own identity")
        << "1:a:p:r:A:0:0:later"
        << "4:a:p:r:Z:90:0"
        << "a:p:r:Z:90:0" << 0;
    QTest::newRow("no identity here: matched by texts") << "1:a:p:r:.:0:0"
                                                        << "1:a:p:r:B:90:0"
                                                        << "a:p:r:B:90:0" << 0;
    // Texts differ, so matching by texts fails and both records are kept, each with its own
    // identity.
    QTest::newRow("given later, texts changed on one side: not the same record")
        << "1:a:p:r:A:0:0:later"
        << "1:a:p2:r:B:0:50:later"
        << "a:p2:r:B:0:50:later a:p:r:A:0:0:later" << 0;
    // The one record of theirs matches one of mine; mine's second equal record is neither doubled
    // nor removed.
    QTest::newRow("two equal records without identities against one")
        << "1:a:p:r:.:0:0;2:a:p:r:.:0:0"
        << "1:a:p:r:.:0:0"
        << "a:p:r:.:0:0 a:p:r:.:0:0" << 0;
    // Y is held by both copies; 450 beats 400. X and Z come from one copy each and are kept as
    // they are.
    QTest::newRow("markers of both copies kept, the later of one identity")
        << "1:a:p:r:A:100:0;-X@500;-Y@400"
        << "1:a:p:r:A:100:0;-Y@450;-Z@300"
        << "-X@500 -Y@450 -Z@300 a:p:r:A:100:0" << 0;
}

void MergePlanTest::merge()
{
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    QFETCH(QString, after);
    QFETCH(int, toHistory);
    const MergeSide a = Side(mine);
    const MergeSide b = Side(theirs);
    const MergePlan plan = PlanMerge(a, b, kNow);
    const MergeSide merged = Apply(a, plan);
    QStringList expected = after.split(u' ');
    expected.sort();
    QCOMPARE(Canonical(merged), expected);
    // Counts only changes marked for history, not all changes.
    QCOMPARE(int(std::count_if(plan.changed.cbegin(), plan.changed.cend(),
                               [](const MergePlan::Change& change) { return change.toHistory; })),
             toHistory);
    // The other way round gives the same records, and merging again changes nothing.
    QCOMPARE(Canonical(Apply(b, PlanMerge(b, a, kNow))), Canonical(merged));
    // After one merge the copies agree, so planning again must find nothing to add, change, delete
    // or mark.
    QVERIFY(PlanMerge(merged, b, kNow).IsEmpty());
    QCOMPARE(Canonical(Apply(merged, PlanMerge(merged, b, kNow))), Canonical(merged));
}

void MergePlanTest::losingVersionGoesToHistory()
{
    MergeSide a = Side("1:a:p1:r:A:100:200");
    MergeSide b = Side("1:a:p2:r:A:100:300");
    // Earlier versions on both sides and the one that loses, twelve in all: the latest ten
    // stay.
    for (int i = 0; i < 6; ++i)
        a.records[0].history.append({10 + i, {"a", QStringLiteral("a%1").arg(i), "r"}, {}});
    for (int i = 0; i < 5; ++i)
        b.records[0].history.append({30 + i, {"a", QStringLiteral("b%1").arg(i), "r"}, {}});
    const MergeSide intoA = Apply(a, PlanMerge(a, b, kNow));
    const MergeSide intoB = Apply(b, PlanMerge(b, a, kNow));
    const QList<RecordVersion>& history = intoA.records[0].history;
    QCOMPARE(history.size(), kHistoryVersions);
    QCOMPARE(history.last(), (RecordVersion{200, {"a", "p1", "r"}, {}}));
    QCOMPARE(history.first().when, qint64(12));
    // Both directions must keep the same history, so the two copies stay alike after merging.
    QCOMPARE(intoB.records[0].history, history);
    QCOMPARE(intoA.records[0].record.password, QStringLiteral("p2"));
    QVERIFY(PlanMerge(intoA, intoB, kNow).IsEmpty());
    QVERIFY(PlanMerge(intoB, intoA, kNow).IsEmpty());
}

void MergePlanTest::freshIdForATakenOne()
{
    // Their record 1 is another record than mine: it comes with a fresh ID; their record 2
    // keeps its ID, which is free here.
    const MergePlan plan =
        PlanMerge(Side("1:a:p:r:A:100:0"), Side("1:b:q::B:100:0;2:c:s::C:100:0"), kNow);
    // Their B record clashes with mine's ID 1 under another identity, so it comes without an ID
    // and Apply numbers it; C's ID 2 is free here and is kept.
    QCOMPARE(plan.added.size(), 2);
    QVERIFY(plan.added[0].record.id.isEmpty());
    QCOMPARE(plan.added[1].record.id, QStringLiteral("2"));
    QVERIFY(plan.changed.isEmpty() && plan.deleted.isEmpty());
}

void MergePlanTest::oldMarkersAreDropped()
{
    // One second beyond the time markers are kept, while recent sits exactly at that limit and
    // still counts as kept.
    const qint64 old = kNow - kDeletionMarkerSeconds - 1;
    const qint64 recent = kNow - kDeletionMarkerSeconds;
    const MergePlan plan = PlanMerge(Side(QStringLiteral("-A@%1").arg(old)),
                                     Side(QStringLiteral("-B@%1").arg(recent)), kNow);
    // Only B's marker survives; A's is dropped although it is this copy's own.
    QCOMPARE(plan.markers, (QList<DeletionMarker>{{QByteArray(16, 'B'), recent}}));
}

QTEST_GUILESS_MAIN(MergePlanTest)
#include "tst_mergeplan.moc"
