#include "store/ConflictCopies.h"

#include "store/FieldsTable.h"
#include "store/LoginUsers.h"
#include "store/UserRecords.h"
#include "store/engine/Provision.h"
#include "store/engine/StoreConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <cstring>

namespace kv {
namespace {

using Kind = StoreStatus::Kind;

// The session that opens the login user's records in the copy: a plain user's password as
// it is here; a sealed user's key when the copy holds the same key text (sealed apart, the
// copy is merged by hand with the password it takes).
StoreOutcome<std::shared_ptr<Session>> SessionInCopy(StoreConnection& other, const Session& here)
{
    LoginUsers users(other);
    const QString& name = here.User().name;
    if (!here.Sealed()) {
        const StoreOutcome<LoginAttempt> login = users.JudgeLogin(name, here.User().password);
        if (!login.ok())
            return login.status;
        if (login->verdict != LoginVerdict::Accepted)
            return StoreStatus::Failure(
                Kind::WrongPassword,
                QStringLiteral("the copy holds another password for %1").arg(name));
        return login->session;
    }
    const StoreOutcome<LoginIdentity> identity = users.Identify(name, here.User().password);
    if (!identity.ok())
        return StoreStatus::Failure(Kind::WrongPassword,
                                    QStringLiteral("the copy holds %1's records sealed with "
                                                   "another password")
                                        .arg(name));
    SecretKey key = SecretKey::Zeroed();
    if (key.IsEmpty())
        return StoreStatus::Failure(Kind::NoKey, QStringLiteral("out of memory"));
    std::memcpy(key.Data(), here.DataKey()->Data(), SecretKey::kBytes);
    return Session::Start(*identity, std::move(key));
}

// The login users of the copy that have not been merged from it here. One the copy holds and
// this store does not waits only when it was not deleted here (its name clashes).
StoreOutcome<QStringList> Waiting(StoreConnection& mine, StoreConnection& other,
                                  const QString& copyName)
{
    const StoreOutcome<QStringList> inCopy = LoginUsers(other).List();
    const StoreOutcome<QStringList> here = LoginUsers(mine).List();
    const StoreOutcome<QList<LoginUserTime>> times = FieldsTable(mine, {}).LoginUserTimes();
    for (const StoreStatus& status : {inCopy.status, here.status, times.status})
        if (!status.ok())
            return status;
    QStringList waiting;
    for (const QString& name : *inCopy) {
        if (!here->contains(name)) {
            if (std::none_of(times->cbegin(), times->cend(), [&name](const LoginUserTime& t) {
                    return t.name == name && t.deleted != 0;
                }))
                waiting << name;
            continue;
        }
        const StoreOutcome<QStringList> merged = FieldsTable(mine, name).MergedCopies();
        if (!merged.ok())
            return merged.status;
        if (!merged->contains(copyName))
            waiting << name;
    }
    return waiting;
}

// The session of a plain login user on one copy, with the password it holds; none for a
// sealed user or one who cannot log in.
std::shared_ptr<Session> PlainSession(StoreConnection& connection, const QString& name)
{
    LoginUsers users(connection);
    const StoreOutcome<FoundUser> found = users.LookUp(name);
    if (!found.ok() || IsSealedPassword(found->password))
        return nullptr;
    const StoreOutcome<LoginAttempt> login = users.JudgeLogin(name, found->password);
    return login.ok() && login->verdict == LoginVerdict::Accepted ? login->session : nullptr;
}

// Merges from one copy: the login users, the other plain users' records, and the logged-in
// user's records.
void MergeFromCopy(StoreConnection& mine, StoreConnection& other, UserRecords& records,
                   const QString& copyName, ConflictCopyMerge& merge)
{
    const QString& loggedIn = records.User().name;
    const StoreOutcome<LoginUserMerge> users = MergeLoginUsers(mine, other, loggedIn, copyName);
    if (!users.ok()) {
        merge.status = users.status;
        return;
    }
    merge.users = *users;
    const StoreOutcome<QStringList> waiting = Waiting(mine, other, copyName);
    if (!waiting.ok()) {
        merge.status = waiting.status;
        return;
    }
    for (const QString& name : *waiting) {
        if (name == loggedIn)
            continue;
        const std::shared_ptr<Session> here = PlainSession(mine, name);
        const std::shared_ptr<Session> there = here ? PlainSession(other, name) : nullptr;
        if (!there)
            continue; // sealed on either side: their own login merges them
        const StoreOutcome<MergePlan> plan =
            UserRecords(mine, here).MergeFrom(UserRecords(other, there), copyName);
        if (!plan.ok()) {
            merge.status = plan.status;
            return;
        }
        merge.others.append({name, *plan});
    }
    // A user the copy does not have, or one merged from it already, has nothing to do.
    if (!waiting->contains(loggedIn))
        return;
    const StoreOutcome<std::shared_ptr<Session>> session =
        SessionInCopy(other, *records.CurrentSession());
    const StoreOutcome<MergePlan> plan =
        session.ok() ? records.MergeFrom(UserRecords(other, *session), copyName)
                     : StoreOutcome<MergePlan>(session.status);
    merge.status = plan.status;
    merge.merged = plan.ok();
    if (plan.ok())
        merge.plan = *plan;
}

} // namespace

QStringList ConflictCopies(const QString& storePath)
{
    const QFileInfo store(storePath);
    static const QRegularExpression conflict(
        QStringLiteral("^\\.sync-conflict-[0-9]{8}-[0-9]{6}-[A-Z0-9]{7}$"));
    QStringList copies;
    const QString base = store.completeBaseName();
    const QString suffix = u'.' + store.suffix();
    const QStringList names = QDir(store.absolutePath())
                                  .entryList({base + QStringLiteral(".sync-conflict-*") + suffix},
                                             QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QString middle = name.mid(base.size(), name.size() - base.size() - suffix.size());
        if (conflict.match(middle).hasMatch())
            copies << store.absoluteDir().filePath(name);
    }
    return copies;
}

QList<ConflictCopyMerge> MergeConflictCopies(StoreConnection& mine, UserRecords& records,
                                             const QString& storePath)
{
    QList<ConflictCopyMerge> merges;
    for (const QString& path : ConflictCopies(storePath)) {
        ConflictCopyMerge merge;
        merge.file = path;
        const QString copyName = QFileInfo(path).fileName();
        {
            StoreConnection other;
            if (!other.OpenCopy(path, QString::fromLatin1(kStorePassword))) {
                merge.status = other.LastStatus();
                merges << merge;
                continue;
            }
            MergeFromCopy(mine, other, records, copyName, merge);
            const StoreOutcome<QStringList> waiting = Waiting(mine, other, copyName);
            if (waiting.ok())
                merge.waiting = *waiting;
            else if (merge.status.ok())
                merge.status = waiting.status;
        }
        if (merge.status.ok() && merge.waiting.isEmpty())
            merge.removed = QFile::remove(path);
        merges << merge;
    }
    return merges;
}

} // namespace kv
