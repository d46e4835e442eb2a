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

// The login users of the copy that have not been merged from it here.
StoreOutcome<QStringList> Waiting(StoreConnection& mine, StoreConnection& other,
                                  const QString& copyName)
{
    const StoreOutcome<QStringList> inCopy = LoginUsers(other).List();
    if (!inCopy.ok())
        return inCopy.status;
    QStringList waiting;
    for (const QString& name : *inCopy) {
        const StoreOutcome<QStringList> merged = FieldsTable(mine, name).MergedCopies();
        if (!merged.ok())
            return merged.status;
        if (!merged->contains(copyName))
            waiting << name;
    }
    return waiting;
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
            const StoreOutcome<QStringList> waitingBefore = Waiting(mine, other, copyName);
            if (!waitingBefore.ok()) {
                merge.status = waitingBefore.status;
                merges << merge;
                continue;
            }
            // A user the copy does not have, or one merged from it already, has nothing to do.
            if (waitingBefore->contains(records.User().name)) {
                const StoreOutcome<std::shared_ptr<Session>> session =
                    SessionInCopy(other, *records.CurrentSession());
                const StoreOutcome<MergeSide> theirs =
                    session.ok() ? UserRecords(other, *session).ReadMergeSide()
                                 : StoreOutcome<MergeSide>(session.status);
                const StoreOutcome<MergePlan> plan = theirs.ok()
                                                         ? records.Merge(*theirs, copyName)
                                                         : StoreOutcome<MergePlan>(theirs.status);
                merge.status = plan.status;
                merge.merged = plan.ok();
                if (plan.ok())
                    merge.plan = *plan;
            }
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
