#pragma once

// Conflict copies a sync engine (Syncthing) leaves beside the store when the store changed
// on two machines before they met: management.sync-conflict-<date>-<time>-<device>.mdb.
// At a login the logged-in user's records are merged from each copy (UserRecords::Merge),
// and the copy's name is kept with the user. A copy every login user of which has been
// merged from is removed; until then it stays, and the login users still waiting for it are
// named. A login user only in the copy waits until login users themselves can be merged.

#include "store/MergePlan.h"
#include "store/engine/StoreStatus.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

class StoreConnection;
class UserRecords;

struct ConflictCopyMerge
{
    QString file;        // the copy's path
    bool merged = false; // the login user's records were merged from it now
    MergePlan plan;      // what that changed
    StoreStatus status;  // why the login user's records could not be merged from it
    QStringList waiting; // login users of the copy not merged from it yet
    bool removed = false;
};

// The conflict copies beside the store file, oldest name first.
QStringList ConflictCopies(const QString& storePath);
// Merges the logged-in user's records (`records`, on the store `mine`) from each conflict
// copy beside the store, and removes each copy nobody waits for any more.
QList<ConflictCopyMerge> MergeConflictCopies(StoreConnection& mine, UserRecords& records,
                                             const QString& storePath);

} // namespace kv
