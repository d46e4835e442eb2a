/*
 * Merges the login users of another copy of the store into this one, inside one write transaction
 * on this copy. Each side is read into a UserSide: the first row of each name, the names in store
 * order, and the login users' time entries from the fields table. Apply then makes three passes.
 * The first takes users from the other copy, which are added, left deleted, reported as clashing,
 * or have a newer password taken. The second deletes users here that the other copy deleted later
 * than their last change. The third carries the other copy's deletions into the times list, which
 * is written back only when it differs.
 */
#include "store/LoginUserMerge.h"

#include "store/FieldsTable.h"
#include "store/LoginUsers.h"
#include "store/RecordRow.h"
#include "store/RecordStatements.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

#include <QHash>

#include <algorithm>

namespace kv {
namespace {

using Kind = StoreStatus::Kind;

// One login user's row of management.
struct UserRow
{
    // The management rowid, so that updates and deletions hit exactly this row even when names
    // repeat.
    qint64 row = 0;
    QString password1;
    QString password2;
};

// What one copy holds of its login users.
struct UserSide
{
    // ReadUsers skips later rows with a name already seen.
    QHash<QString, UserRow> users; // by exact name; the first row of a name
    QStringList names;             // in the store's order
    QList<LoginUserTime> times;

    // A linear search by exact name; nullptr when the copy has no time entry for it.
    const LoginUserTime* TimeOf(const QString& name) const
    {
        const auto found = std::find_if(times.cbegin(), times.cend(),
                                        [&name](const LoginUserTime& t) { return t.name == name; });
        return found == times.cend() ? nullptr : &*found;
    }
    qint64 DeletedAt(const QString& name) const
    {
        const LoginUserTime* time = TimeOf(name);
        return time ? time->deleted : 0;
    }
    // The later of the creation and password-change times. For example, made 100 and
    // passwordChanged 0 gives 100. A user with no entry gives 0.
    qint64 PasswordChangedAt(const QString& name) const
    {
        const LoginUserTime* time = TimeOf(name);
        return time ? std::max(time->passwordChanged, time->made) : 0;
    }
};

StoreOutcome<UserSide> ReadUsers(StoreConnection& connection)
{
    UserSide side;
    {
        const ScopedResult rows(connection,
                                connection.Query(QStringLiteral("select rowid,username,password1,"
                                                                "password2 from management")));
        // The loop stops at a failed step, and the status is checked after it.
        for (; connection.LastStatus().ok() && !connection.AtEnd(rows); connection.MoveNext(rows)) {
            const QString name = connection.ReadText(rows, 2);
            if (side.users.contains(name))
                continue;
            side.names << name;
            side.users.insert(name, {connection.ReadText(rows, 1).toLongLong(),
                                     connection.ReadText(rows, 3), connection.ReadText(rows, 4)});
        }
        if (!connection.LastStatus().ok())
            return connection.LastStatus();
    }
    // The braces above end the management result before the fields table is queried.
    const StoreOutcome<QList<LoginUserTime>> times = FieldsTable(connection, {}).LoginUserTimes();
    if (!times.ok())
        return times.status;
    side.times = *times;
    return side;
}

// The latest change the copy knows of the login user (asked only when a deletion is weighed:
// it reads the user's rows).
StoreOutcome<qint64> LastChange(StoreConnection& connection, const UserSide& side,
                                const QString& name)
{
    // Combines the user's rows' last change with their creation and password times. For example,
    // rows 150, made 100, password 180 gives 180.
    const StoreOutcome<qint64> latest = FieldsTable(connection, name).LastChange();
    if (!latest.ok())
        return latest.status;
    const LoginUserTime* time = side.TimeOf(name);
    return std::max({*latest, time ? time->made : 0, time ? time->passwordChanged : 0});
}

// Adds the login user with their records and their rows of the fields table as `other` holds
// them.
StoreStatus CopyUser(StoreConnection& mine, StoreConnection& other, const QString& name,
                     const UserRow& row, const QString& copyName)
{
    // Inserts the user and their record table, then copies the other copy's records as text (id
    // first, then every field), then their fields-table rows. If a copy name is given, it is
    // appended to the user's merged copies.
    if (!mine.Execute(statements::UserInsert(name, row.password1, row.password2)) ||
        !mine.Execute(statements::RecordTableCreate(name)))
        return mine.LastStatus();
    QList<QStringList> records;
    {
        const ScopedResult rows(other, other.Query(statements::RecordRows(name)));
        for (; other.LastStatus().ok() && !other.AtEnd(rows); other.MoveNext(rows)) {
            QStringList values{other.ReadText(rows, kRowsId)};
            for (int f = 0; f < int(kRecordFieldCount); ++f)
                values << other.ReadText(rows, kRowsFirstField + f);
            records << values;
        }
        if (!other.LastStatus().ok())
            return other.LastStatus();
    }
    // ExecuteForEach is skipped when there are no records.
    if (!records.isEmpty() &&
        !mine.ExecuteForEach(statements::RecordInsertParameters(name), records.size(),
                             [&records](qsizetype i, QStringList& values) { values = records[i]; }))
        return mine.LastStatus();
    const StoreOutcome<QList<FieldsTable::OwnRow>> rows = FieldsTable(other, name).OwnRows();
    if (!rows.ok())
        return rows.status;
    FieldsTable fields(mine, name);
    if (!rows->isEmpty())
        if (StoreStatus status = fields.PutOwnRows(*rows); !status.ok())
            return status;
    if (copyName.isEmpty())
        return StoreStatus::Success();
    const StoreOutcome<QStringList> merged = fields.MergedCopies();
    if (!merged.ok())
        return merged.status;
    return fields.SetMergedCopies(*merged + QStringList{copyName});
}

StoreStatus DeleteUser(StoreConnection& mine, const QString& name, const UserRow& row)
{
    // Removes the exact management row, drops the record table and forgets the user's fields-table
    // rows.
    if (!mine.Execute(statements::UserDeleteRow(row.row)) ||
        !mine.Execute(statements::RecordTableDrop(name)))
        return mine.LastStatus();
    return FieldsTable(mine, name).Forget();
}

// The times entry of `name` in `times`, made when there is none.
LoginUserTime& TimeEntry(QList<LoginUserTime>& times, const QString& name)
{
    const auto found = std::find_if(times.begin(), times.end(),
                                    [&name](const LoginUserTime& t) { return t.name == name; });
    if (found != times.end())
        return *found;
    // A new entry holds only the name, and its times keep their defaults.
    times.append({name});
    return times.last();
}

StoreStatus Apply(StoreConnection& mine, StoreConnection& other, const UserSide& here,
                  const UserSide& there, const QString& loggedIn, const QString& copyName,
                  LoginUserMerge& merge)
{
    // Edits a copy of the times, so that the fields table is written at most once, at the end.
    QList<LoginUserTime> times = here.times;
    for (const QString& name : there.names) {
        const UserRow& theirs = there.users[name];
        if (!here.users.contains(name)) {
            const qint64 deleted = here.DeletedAt(name);
            if (deleted != 0) {
                const StoreOutcome<qint64> changed = LastChange(other, there, name);
                if (!changed.ok())
                    return changed.status;
                // For example, deleted here at 200 and changed there at 150 means the user stays
                // deleted. Changed there at 250 means the user is brought back unless a name
                // clashes.
                if (deleted >= *changed) {
                    merge.staysDeleted << name;
                    continue;
                }
            }
            // A name here that differs only in letter case blocks the copy.
            const bool clash =
                std::any_of(here.names.cbegin(), here.names.cend(), [&name](const QString& n) {
                    return n.compare(name, Qt::CaseInsensitive) == 0;
                });
            if (clash) {
                merge.clashing << name;
                continue;
            }
            if (StoreStatus status = CopyUser(mine, other, name, theirs, copyName); !status.ok())
                return status;
            const LoginUserTime* time = there.TimeOf(name);
            // The new user takes the other copy's time entry whole, or a fresh one.
            TimeEntry(times, name) = time ? *time : LoginUserTime{name};
            merge.added << name;
            continue;
        }
        const UserRow& mineRow = here.users[name];
        // Sealed passwords are never exchanged, and equal password pairs need nothing.
        if (IsSealedPassword(mineRow.password1) || IsSealedPassword(theirs.password1) ||
            (mineRow.password1 == theirs.password1 && mineRow.password2 == theirs.password2))
            continue;
        const qint64 mineAt = here.PasswordChangedAt(name);
        const qint64 theirsAt = there.PasswordChangedAt(name);
        // The later change time wins. On equal times, the larger password pair wins, so merging in
        // either direction picks the same pair.
        const bool newer = theirsAt != mineAt ? theirsAt > mineAt
                                              : std::pair(theirs.password1, theirs.password2) >
                                                    std::pair(mineRow.password1, mineRow.password2);
        if (!newer)
            continue;
        if (!mine.Execute(
                statements::PasswordUpdateRow(theirs.password1, theirs.password2, mineRow.row)))
            return mine.LastStatus();
        TimeEntry(times, name).passwordChanged = theirsAt;
        merge.passwordTaken << name;
    }
    // Users here that the other copy deleted. The deletion applies only when it is at or after the
    // user's last change here, and never to the logged-in user.
    for (const QString& name : here.names) {
        const qint64 deleted = there.DeletedAt(name);
        if (there.users.contains(name) || deleted == 0)
            continue;
        const StoreOutcome<qint64> changed = LastChange(mine, here, name);
        if (!changed.ok())
            return changed.status;
        if (deleted < *changed)
            continue;
        if (name == loggedIn) {
            merge.kept << name;
            continue;
        }
        if (StoreStatus status = DeleteUser(mine, name, here.users[name]); !status.ok())
            return status;
        TimeEntry(times, name).deleted = deleted;
        merge.deleted << name;
    }
    // Deletions the copy knows of and this one does not travel on.
    for (const LoginUserTime& time : there.times) {
        if (time.deleted == 0 || there.users.contains(time.name))
            continue;
        LoginUserTime& entry = TimeEntry(times, time.name);
        // Recorded only for users absent here or just deleted here. The later deletion time is
        // kept.
        if (!here.users.contains(time.name) || merge.deleted.contains(time.name))
            entry.deleted = std::max(entry.deleted, time.deleted);
    }
    // Nothing is written when the times are unchanged.
    if (times == here.times)
        return StoreStatus::Success();
    return FieldsTable(mine, {}).SetLoginUserTimes(times);
}

} // namespace

StoreOutcome<LoginUserMerge> MergeLoginUsers(StoreConnection& mine, StoreConnection& other,
                                             const QString& loggedIn, const QString& copyName)
{
    // The other copy is read before the write transaction on this one begins.
    if (!mine.EnsureOpen())
        return mine.LastStatus();
    const StoreOutcome<UserSide> there = ReadUsers(other);
    if (!there.ok())
        return there.status;
    if (!mine.BeginWrite())
        return mine.LastStatus();
    LoginUserMerge merge;
    const StoreOutcome<UserSide> here = ReadUsers(mine);
    StoreStatus status = here.status;
    // When the other copy has no users and no time entries, nothing is checked or applied, and the
    // write just ends.
    if (status.ok() && there->names.size() + there->times.size() > 0) {
        // Login users kept whole need a store that keeps identities (their rows come along).
        status = FieldsTable(mine, {}).Usable();
        if (status.ok())
            status = Apply(mine, other, *here, *there, loggedIn, copyName, merge);
    }
    // The status so far goes through EndWrite, and its result decides what is returned.
    status = mine.EndWrite(std::move(status));
    // Any change listed in the merge is followed by a reopen, even when the status failed.
    if (!merge.IsEmpty())
        mine.Reopen();
    if (!status.ok())
        return status;
    return merge;
}

} // namespace kv
