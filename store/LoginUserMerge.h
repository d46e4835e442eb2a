#pragma once

// Merging the login users themselves from another copy of the store, as a sync engine's
// conflict copy or a copy merged by hand brings them. Decided by the times each copy keeps
// (LoginUserTimes.h) and the latest change of each user's records (FieldsTable::LastChange):
// - a login user only in the copy is added with their records as the copy holds them (a
//   sealed one stays sealed: their blocks are bound to their name, not to the copy), unless
//   this copy deleted them after their last change there;
// - a login user deleted in the copy is deleted here when the deletion is not older than
//   every change of theirs here; the login user logged in here now is never deleted under
//   them (the copy waits for another login);
// - a plain login user's password changed on one side is kept by the newer change (equal
//   times: the greater text), the same way on both sides. A sealed user's password is their
//   key text; it is merged with their records, by hand, with the copy's password.
// Everything happens in one write transaction, or nothing does.

#include "store/engine/StoreStatus.h"

#include <QString>
#include <QStringList>

namespace kv {

class StoreConnection;

struct LoginUserMerge
{
    QStringList added;         // only in the copy: added here with their records
    QStringList deleted;       // deleted in the copy after their last change here
    QStringList passwordTaken; // the copy holds the newer password
    QStringList staysDeleted;  // only in the copy, deleted here after their last change there
    QStringList clashing;      // only in the copy, and a login user here has the name but for
                               // letter case: not added
    QStringList kept;          // deleted in the copy, but logged in here now

    bool IsEmpty() const { return added.isEmpty() && deleted.isEmpty() && passwordTaken.isEmpty(); }
};

// Merges the login users of `other` into `mine`. `loggedIn`: the login user logged in on
// `mine` now, if any. `copyName`: the conflict copy merged from; a login user added from it
// counts as merged from it.
StoreOutcome<LoginUserMerge> MergeLoginUsers(StoreConnection& mine, StoreConnection& other,
                                             const QString& loggedIn, const QString& copyName = {});

} // namespace kv
