#pragma once

// What merging another copy of a login user's records into this one changes, worked out on
// the records as the two copies hold them, before anything is written. Records are matched
// by identity; a record without one, or with one given later (it was there before
// identities, so each copy gave it its own), is matched by its three texts. Per record:
// - only in the other copy: added, unless this copy deleted it after its last change;
// - only here: deleted, when the other copy deleted it after its last change;
// - in both and different: the newer change wins, and this copy's version goes to the
//   record's history when it loses. Equal times are broken by the versions' contents
//   (the greater wins), the same way on both sides, so merging A into B and B into A
//   gives the same records on both, and merging the same copy twice changes nothing.
// Times are the machines' clocks: a clock that runs minutes behind makes its changes lose
// against changes made on the other machine in those minutes.

#include "store/FieldsTable.h"
#include "store/Record.h"
#include "store/RecordExtras.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>

namespace kv {

class MergeRecords;

// One record as a merge sees it: ID and texts (a sealed user's opened), further fields in
// their stored form (EncodeExtras) without the history, its identity (an empty uid: none),
// and its earlier versions.
struct MergeItem
{
    Record record;
    QByteArray more;
    RecordIdentity identity;
    QList<RecordVersion> history = {};
    std::optional<qint64> row = {}; // its row in the table of the copy it was read from
};

// Deletion markers are kept this long at least; one older is dropped at a merge. A copy
// merged after longer than that may bring back a record deleted meanwhile.
inline constexpr qint64 kDeletionMarkerSeconds = 90LL * 24 * 60 * 60;

// One copy of a login user's records.
struct MergeSide
{
    QList<MergeItem> records;
    // A copy read from its store keeps its records here instead, as stored (MergeRecords.h).
    std::shared_ptr<const MergeRecords> stored = {};
    QList<DeletionMarker> deleted;
    bool sealed = false; // the copy holds them sealed (opened here with the password)

    // Every record, whichever way the copy keeps them.
    QList<MergeItem> Items() const;
};

struct MergePlan
{
    // Records of the other copy this one gains. An empty ID: the other copy's ID is taken
    // here by another record, so the record needs a fresh one.
    QList<MergeItem> added;
    // Records of this copy that change: to the other copy's newer version, to an identity
    // both copies share now, or to the history of both. The version that loses goes to the
    // history (`toHistory`), which keeps the latest kHistoryVersions of both copies.
    struct Change
    {
        MergeItem before;
        MergeItem after;
        bool toHistory = false;
    };
    QList<Change> changed;
    // Records of this copy the other copy deleted after their last change.
    QList<MergeItem> deleted;
    // The deletion markers this copy holds afterwards.
    QList<DeletionMarker> markers;

    bool IsEmpty() const { return added.isEmpty() && changed.isEmpty() && deleted.isEmpty(); }
};

// The plan for merging `theirs` into `mine`, at the time `now` (seconds since 1970, UTC).
// Where both copies were read from their stores, records held alike in both under an
// identity each holds once are passed over: no merge changes them.
MergePlan PlanMerge(const MergeSide& mine, const MergeSide& theirs, qint64 now);

} // namespace kv
