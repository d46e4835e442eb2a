#include "store/MergePlan.h"

#include "store/MergeNarrow.h"
#include "store/MergeRecords.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <optional>

namespace kv {
namespace {

bool HasOwnIdentity(const RecordIdentity& identity)
{
    return !identity.uid.isEmpty() && !identity.givenLater;
}

qint64 LastChange(const RecordIdentity& identity)
{
    return identity.changed ? identity.changed : identity.made;
}

// A version's contents (texts and further fields) in one form, for telling versions apart
// and for breaking equal times the same way on both sides.
QByteArray Contents(const MergeItem& item)
{
    QByteArray contents;
    for (const QString& text : FieldTexts(item.record)) {
        const QByteArray utf8 = text.toUtf8();
        contents += QByteArray::number(utf8.size()) + ':' + utf8;
    }
    return contents + item.more;
}

// The identity a record matched in both copies has in both afterwards: an identity of its
// own over one given later, else the smaller; made at the earliest, changed at the latest.
RecordIdentity SharedIdentity(const RecordIdentity& a, const RecordIdentity& b)
{
    RecordIdentity shared = a;
    if (HasOwnIdentity(a) != HasOwnIdentity(b))
        shared = HasOwnIdentity(a) ? a : b;
    else if (a.uid.isEmpty() || (!b.uid.isEmpty() && b.uid < a.uid))
        shared = b;
    shared.made = a.made && b.made ? qMin(a.made, b.made) : qMax(a.made, b.made);
    shared.changed = qMax(a.changed, b.changed);
    return shared;
}

RecordVersion VersionOf(const MergeItem& item)
{
    return {LastChange(item.identity), FieldTexts(item.record), item.more};
}

// Both copies' earlier versions and the one that lost, each once, the latest kept.
QList<RecordVersion> SharedHistory(const MergeItem& a, const MergeItem& b,
                                   const std::optional<RecordVersion>& lost)
{
    QList<RecordVersion> all = a.history + b.history;
    if (lost)
        all.append(*lost);
    const auto key = [](const RecordVersion& v) {
        return std::make_pair(v.when, v.texts.join(QChar(0)).toUtf8() + '\0' + v.more);
    };
    std::sort(all.begin(), all.end(),
              [&](const RecordVersion& x, const RecordVersion& y) { return key(x) < key(y); });
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all.mid(qMax<qsizetype>(0, all.size() - kHistoryVersions));
}

void PlanPair(const MergeItem& mine, const MergeItem& theirs, MergePlan& plan)
{
    // The same record the same way in both copies, as most are: nothing to work out.
    if (mine.identity == theirs.identity && mine.more == theirs.more && mine.history.isEmpty() &&
        theirs.history.isEmpty() &&
        std::all_of(kRecordFields.cbegin(), kRecordFields.cend(), [&](const RecordField& f) {
            return mine.record.*f.text == theirs.record.*f.text;
        }))
        return;
    MergeItem after = mine;
    after.identity = SharedIdentity(mine.identity, theirs.identity);
    const QByteArray mineContents = Contents(mine);
    const QByteArray theirContents = Contents(theirs);
    const qint64 mineTime = LastChange(mine.identity);
    const qint64 theirTime = LastChange(theirs.identity);
    std::optional<RecordVersion> lost;
    if (mineContents != theirContents) {
        const bool theirsWins =
            theirTime > mineTime || (theirTime == mineTime && theirContents > mineContents);
        lost = VersionOf(theirsWins ? mine : theirs);
        if (theirsWins) {
            after.record = theirs.record;
            after.record.id = mine.record.id;
            after.more = theirs.more;
        }
    }
    after.history = SharedHistory(mine, theirs, lost);
    if (after.record == mine.record && after.more == mine.more && after.identity == mine.identity &&
        after.history == mine.history)
        return;
    plan.changed.append({mine, after, Contents(after) != mineContents});
}

// The latest deletion of each identity.
QHash<QByteArray, qint64> LatestDeletions(const QList<DeletionMarker>& markers)
{
    QHash<QByteArray, qint64> latest;
    for (const DeletionMarker& marker : markers)
        latest[marker.uid] = qMax(latest.value(marker.uid, marker.when), marker.when);
    return latest;
}

// Whether a record, not in the other copy, was deleted there after its last change.
bool DeletedAfter(const MergeItem& item, const QHash<QByteArray, qint64>& deletions)
{
    const auto found = deletions.constFind(item.identity.uid);
    return !item.identity.uid.isEmpty() && found != deletions.cend() &&
           *found >= LastChange(item.identity);
}

} // namespace

QList<MergeItem> MergeSide::Items() const
{
    if (!stored)
        return records;
    QList<MergeItem> items;
    items.reserve(stored->Size());
    for (qsizetype i = 0; i < stored->Size(); ++i)
        items.append(stored->Item(i));
    return items;
}

MergePlan PlanMerge(const MergeSide& mineSide, const MergeSide& theirSide, qint64 now)
{
    const Narrowed narrowed = Narrow(mineSide, theirSide);
    const QList<MergeItem>& mine = narrowed.mine;
    const QList<MergeItem>& theirs = narrowed.theirs;
    MergePlan plan;
    QList<qsizetype> partner(mine.size(), -1); // theirs matched to each of mine
    QList<bool> theirsMatched(theirs.size(), false);

    // By identity: the same uid is the same record, however it came by it.
    QHash<QByteArray, qsizetype> theirsByUid;
    theirsByUid.reserve(theirs.size());
    for (qsizetype t = 0; t < theirs.size(); ++t)
        if (!theirs[t].identity.uid.isEmpty())
            theirsByUid.insert(theirs[t].identity.uid, t);
    for (qsizetype m = 0; m < mine.size(); ++m) {
        const auto found = theirsByUid.constFind(mine[m].identity.uid);
        if (mine[m].identity.uid.isEmpty() || found == theirsByUid.cend() || theirsMatched[*found])
            continue;
        partner[m] = *found;
        theirsMatched[*found] = true;
    }
    // By the three texts, where either side has no identity of its own.
    QMultiHash<Record, qsizetype> theirsByTexts;
    for (qsizetype t = theirs.size() - 1; t >= 0; --t)
        if (!theirsMatched[t])
            theirsByTexts.insert(WithoutId(theirs[t].record), t);
    for (qsizetype m = 0; m < mine.size(); ++m) {
        if (partner[m] >= 0)
            continue;
        const MergeItem& item = mine[m];
        for (auto it = theirsByTexts.find(WithoutId(item.record));
             it != theirsByTexts.end() && it.key() == WithoutId(item.record); ++it) {
            const qsizetype t = it.value();
            if (theirsMatched[t] ||
                (HasOwnIdentity(item.identity) && HasOwnIdentity(theirs[t].identity)))
                continue;
            partner[m] = t;
            theirsMatched[t] = true;
            break;
        }
    }

    const QHash<QByteArray, qint64> theirDeletions = LatestDeletions(theirSide.deleted);
    const QHash<QByteArray, qint64> myDeletions = LatestDeletions(mineSide.deleted);
    QSet<QString> takenIds;
    QSet<QByteArray> alive;
    takenIds.reserve(mine.size() + theirs.size());
    alive.reserve(mine.size() + theirs.size());
    for (qsizetype m = 0; m < mine.size(); ++m) {
        const MergeItem& item = mine[m];
        takenIds.insert(item.record.id);
        if (partner[m] >= 0) {
            const qsizetype changes = plan.changed.size();
            PlanPair(item, theirs[partner[m]], plan);
            alive.insert(plan.changed.size() > changes ? plan.changed.last().after.identity.uid
                                                       : item.identity.uid);
        } else if (DeletedAfter(item, theirDeletions)) {
            plan.deleted.append(item);
        } else {
            alive.insert(item.identity.uid);
        }
    }
    for (qsizetype t = 0; t < theirs.size(); ++t) {
        if (theirsMatched[t] || DeletedAfter(theirs[t], myDeletions))
            continue;
        MergeItem added = theirs[t];
        if (takenIds.contains(added.record.id) || narrowed.passed.HoldsId(added.record.id.toUtf8()))
            added.record.id.clear();
        else
            takenIds.insert(added.record.id);
        alive.insert(added.identity.uid);
        plan.added.append(added);
    }

    // Markers of both copies, the latest of each identity, while its record is gone and
    // for the time they are kept.
    QHash<QByteArray, qint64> deletions = myDeletions;
    for (auto it = theirDeletions.cbegin(); it != theirDeletions.cend(); ++it)
        deletions[it.key()] = qMax(deletions.value(it.key(), it.value()), it.value());
    QMap<QByteArray, qint64> kept;
    for (auto it = deletions.cbegin(); it != deletions.cend(); ++it)
        if (!alive.contains(it.key()) && !narrowed.passed.HoldsUid(it.key()) &&
            it.value() >= now - kDeletionMarkerSeconds)
            kept.insert(it.key(), it.value());
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        plan.markers.append({it.key(), it.value()});
    return plan;
}

} // namespace kv
