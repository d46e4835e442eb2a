#pragma once

// Conflict copies a sync engine (Syncthing) leaves beside the store when the store changed
// on two machines before they met: management.sync-conflict-<date>-<time>-<device>.mdb.
// At anyone's login the login users themselves are merged from each copy (LoginUserMerge.h),
// then the records of every plain login user both copies hold, and the logged-in user's
// (UserRecords::Merge); a sealed user's records wait for their own login, which has their
// key. The copy's name is kept with each user merged from it. A copy every login user of
// which has been merged from is removed; until then it stays, and the login users still
// waiting for it are named.

#include "store/LoginUserMerge.h"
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
    QString file;         // the copy's path
    LoginUserMerge users; // what merging the login users themselves changed
    bool merged = false;  // the logged-in user's records were merged from it now
    MergePlan plan;       // what that changed
    QList<std::pair<QString, MergePlan>> others; // other plain login users' records merged
    StoreStatus status;  // why the login user's records could not be merged from it
    QStringList waiting; // login users of the copy not merged from it yet
    bool removed = false;
};

// The conflict copies beside the store file, oldest name first.
QStringList ConflictCopies(const QString& storePath);
// Merges from each conflict copy beside the store, for the login of `records` (on the store
// `mine`), and removes each copy nobody waits for any more.
QList<ConflictCopyMerge> MergeConflictCopies(StoreConnection& mine, UserRecords& records,
                                             const QString& storePath);

} // namespace kv
