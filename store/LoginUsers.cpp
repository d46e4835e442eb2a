/*
 * Keeps the store's login users: finding a user's row, judging a typed password, starting a
 * session, re-checking a login, and creating, deleting or re-passwording a user. A plain user's
 * password is compared as text; a sealed user's stored password is a key text, and a password is
 * right only when it opens that key. Every change runs between BeginWrite and EndWrite on the
 * shared connection, with the status passed in deciding whether it is kept, and the connection is
 * reopened afterwards. CheckPassword keeps a sealed user's opened key, name and key text in the
 * object, and ChangePassword needs that kept key to wrap a new key text.
 */
#include "store/LoginUsers.h"

#include "store/FieldsTable.h"
#include "store/RecordStatements.h"
#include "store/SealedBlocks.h"
#include "store/Sealing.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

#include <thread>

namespace kv {
namespace {

using Kind = StoreStatus::Kind;

// The failure used by ExactRow and Identify when no row holds exactly the name (and, for Identify,
// the password).
StoreStatus NoSuchUser(const QString& name)
{
    return StoreStatus::Failure(Kind::UserGone, QStringLiteral("no login user named %1").arg(name));
}

// A sealed user's key text whose cost is above the ceiling is refused before anything is
// derived: the status says so, whatever password was typed.
StoreStatus RefuseCostlyKey(const FoundUser& stored, const QString& name)
{
    // Refuses only a name that matches a sealed stored user exactly and whose key text asks for
    // too much; every other case passes here and is left to JudgeAgainst, so a wrong or empty name
    // still gets its own verdict.
    if (name.isEmpty() || name != stored.name || !IsSealedPassword(stored.password) ||
        sealing::CostAllowed(stored.password))
        return StoreStatus::Success();
    return StoreStatus::Failure(Kind::KeyRefused,
                                QStringLiteral("the stored key of %1 asks for more than 10 passes "
                                               "or 1 GiB of memory; nothing was derived")
                                    .arg(name));
}

} // namespace

LoginUsers::LoginUsers(StoreConnection& connection) : connection_(connection) {}

// The query can return several rows that the store counts as equal to the name (letter case
// differs). The first row is taken, and an exact match replaces it and ends the walk. Example:
// rows "Ann" then "ann" and name "ann" give "ann". When no row comes back, the FoundUser stays
// empty.
StoreOutcome<FoundUser> LoginUsers::LookUp(const QString& name)
{
    if (!connection_.EnsureOpen())
        return connection_.LastStatus();
    const ScopedResult rows(connection_, connection_.Query(statements::UserLookup(name)));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    FoundUser found;
    bool first = true;
    for (; !connection_.AtEnd(rows); connection_.MoveNext(rows)) {
        const QString stored = connection_.ReadText(rows, QStringLiteral("username"));
        if (first || stored == name) {
            found = {stored, connection_.ReadText(rows, QStringLiteral("password1"))};
            first = false;
            if (stored == name)
                break;
        }
    }
    return found;
}

// Columns read here and below: 1 the row number, 2 the name, 3 and 4 the two passwords. Every
// returned row is counted for `sameNamed`, but only the first exact name gives the row; -1 means
// none was exact. There is no EnsureOpen here: Delete and ChangePassword open the connection and
// begin the write first.
StoreOutcome<qint64> LoginUsers::ExactRow(const QString& name, int* sameNamed)
{
    const ScopedResult rows(connection_, connection_.Query(statements::UserRows(name)));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    qint64 row = -1;
    int count = 0;
    for (; !connection_.AtEnd(rows); connection_.MoveNext(rows)) {
        ++count;
        if (row < 0 && connection_.ReadText(rows, 2) == name)
            row = connection_.ReadText(rows, 1).toLongLong();
    }
    if (sameNamed)
        *sameNamed = count;
    if (row < 0)
        return NoSuchUser(name);
    return row;
}

// Needs the name and the first password column both to match exactly, so a sealed user is
// identified by the key text, not by the typed password.
StoreOutcome<LoginIdentity> LoginUsers::Identify(const QString& name, const QString& password)
{
    if (!connection_.EnsureOpen())
        return connection_.LastStatus();
    const ScopedResult rows(connection_, connection_.Query(statements::UserRows(name)));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    for (; !connection_.AtEnd(rows); connection_.MoveNext(rows)) {
        if (connection_.ReadText(rows, 2) == name && connection_.ReadText(rows, 3) == password)
            return LoginIdentity{name, password, connection_.ReadText(rows, 1).toLongLong()};
    }
    return NoSuchUser(name);
}

bool IsSealedPassword(const QString& stored)
{
    return sealing::IsKeyText(stored);
}

// The order of the checks sets the verdict. An empty name with no user found passes the first
// check ("" equals "") and gives NoName. For a plain user a wrong password is checked before an
// empty one, so NoPassword comes only when both the typed and the stored password are empty.
LoginVerdict JudgeAgainst(const FoundUser& stored, const QString& name, const QString& password,
                          SecretKey* dataKey)
{
    if (name != stored.name)
        return LoginVerdict::NotCreated;
    if (name.isEmpty())
        return LoginVerdict::NoName;
    if (IsSealedPassword(stored.password)) {
        // The check is the unwrap: any other password opens nothing.
        SecretKey key = sealing::OpenKeyText(stored.password, stored.name, password);
        if (key.IsEmpty())
            return LoginVerdict::WrongPassword;
        if (dataKey)
            *dataKey = std::move(key);
        return LoginVerdict::Accepted;
    }
    if (password != stored.password)
        return LoginVerdict::WrongPassword;
    if (password.isEmpty())
        return LoginVerdict::NoPassword;
    return LoginVerdict::Accepted;
}

StoreOutcome<LoginAttempt> LoginUsers::LogIn(const FoundUser& stored, const QString& name,
                                             const QString& password)
{
    // Checked before any thread starts, so a key text that is too costly never begins a
    // derivation.
    if (StoreStatus refused = RefuseCostlyKey(stored, name); !refused.ok())
        return refused;
    SecretKey key;
    LoginAttempt attempt{LoginVerdict::NotCreated, {}, {}};
    std::optional<Session::ReadAhead> readAhead;
    if (name == stored.name && IsSealedPassword(stored.password)) {
        // The derivation keeps one core busy for a while: the user's sealed records are read
        // on this one meanwhile, for the first walk (they open only with the key).
        std::thread judge([&] { attempt.verdict = JudgeAgainst(stored, name, password, &key); });
        try {
            readAhead = ReadBlocksAhead(connection_, stored.name);
        } catch (...) {
            // A std::thread still joinable when destroyed calls std::terminate, so the judge is
            // joined before the exception goes on.
            judge.join();
            throw;
        }
        judge.join();
    } else {
        attempt.verdict = JudgeAgainst(stored, name, password, &key);
    }
    if (attempt.verdict == LoginVerdict::Accepted) {
        // Only a sealed acceptance opens a key, so an empty key means a plain user.
        const bool sealed = !key.IsEmpty();
        // The row's first password column holds the key text for a sealed user, hence the stored
        // password rather than the typed one.
        const StoreOutcome<LoginIdentity> who = Identify(name, sealed ? stored.password : password);
        if (!who.ok())
            return who.status;
        attempt.identity = *who;
        // Runs before Session::Start so that the session's identity holds any newly made key text.
        if (sealed)
            RaiseKeyCost(attempt.identity, password, key);
        attempt.session = Session::Start(attempt.identity, std::move(key));
        // The blocks read ahead are kept only for a sealed login; otherwise they are dropped.
        if (readAhead && sealed)
            attempt.session->KeepReadAhead(std::move(*readAhead));
    }
    return attempt;
}

void LoginUsers::RaiseKeyCost(LoginIdentity& user, const QString& password, const SecretKey& key)
{
    const std::optional<sealing::KdfCost> cost = sealing::CostOf(user.password);
    // Nothing happens when the cost cannot be read or is not below the current one.
    if (!cost || !sealing::BelowCurrentCost(*cost))
        return;
    // The derivation runs before the store is locked; only the key text changes.
    const QString raised = sealing::MakeKeyText(user.name, password, key);
    // When the write cannot begin, the old key text stays and no reopen follows.
    if (raised.isEmpty() || !connection_.BeginWrite())
        return;
    // Starts as a failure and becomes success only when the row still has the same number and both
    // password columns still hold the key text this login used, so a change made meanwhile is not
    // overwritten.
    StoreStatus status = StoreStatus::Failure(Kind::UserGone, QStringLiteral("changed meanwhile"));
    {
        const ScopedResult rows(connection_, connection_.Query(statements::UserRows(user.name)));
        for (; connection_.LastStatus().ok() && !connection_.AtEnd(rows);
             connection_.MoveNext(rows)) {
            if (connection_.ReadText(rows, 1).toLongLong() == user.row &&
                connection_.ReadText(rows, 3) == user.password &&
                connection_.ReadText(rows, 4) == user.password)
                status = StoreStatus::Success();
        }
    }
    // Exactly one row must change; any other count turns the status into a failure before
    // EndWrite.
    if (status.ok() &&
        (!connection_.Execute(statements::PasswordUpdateRow(raised, raised, user.row)) ||
         connection_.Changes() != 1))
        status = StoreStatus::Failure(Kind::Failed, QStringLiteral("not raised"));
    // A store that cannot be written keeps the old key text: the login goes on with it.
    if (connection_.EndWrite(std::move(status)).ok())
        user.password = raised;
    // The connection is reopened whether or not the new key text was saved.
    connection_.Reopen();
}

// A failed lookup returns its status; otherwise LogIn judges against what LookUp found.
StoreOutcome<LoginAttempt> LoginUsers::JudgeLogin(const QString& name, const QString& password)
{
    const StoreOutcome<FoundUser> found = LookUp(name);
    if (!found.ok())
        return found.status;
    return LogIn(*found, name, password);
}

StoreOutcome<LoginVerdict> LoginUsers::Recheck(const Session& session, const QString& typed)
{
    const QString& name = session.User().name;
    const StoreOutcome<FoundUser> found = LookUp(name);
    if (!found.ok())
        return found.status;
    if (StoreStatus refused = RefuseCostlyKey(*found, name); !refused.ok())
        return refused;
    SecretKey key;
    const LoginVerdict verdict = JudgeAgainst(*found, name, typed, &key);
    // A wrong or empty password comes back as a verdict, not a failure.
    if (verdict != LoginVerdict::Accepted)
        return verdict;
    // The same login: the session's row with the password (or key text) it logged in with,
    // and for a sealed user the key the session holds. The key opened here is wiped when it
    // goes out of scope.
    const StoreOutcome<LoginIdentity> who = Identify(name, found->password);
    if (!who.ok())
        return who.status;
    // For a sealed session the opened key must equal the session's data key; for a plain one no
    // key may have been opened. Each difference, including another row or another stored password,
    // makes the failure below.
    const bool same = who->row == session.User().row && who->password == session.User().password &&
                      (session.Sealed() ? key.Same(*session.DataKey()) : key.IsEmpty());
    if (!same)
        return StoreStatus::Failure(
            Kind::UserGone, QStringLiteral("%1 is no longer the user of this login").arg(name));
    return verdict;
}

StoreOutcome<bool> LoginUsers::CheckPassword(const QString& name, const QString& typed)
{
    // Cleared first, so a failed or refused check leaves no key from an earlier check behind.
    ForgetCheckedKey();
    const StoreOutcome<FoundUser> found = LookUp(name);
    if (!found.ok())
        return found.status;
    if (StoreStatus refused = RefuseCostlyKey(*found, name); !refused.ok())
        return refused;
    // A plain user is only compared; nothing is kept.
    if (!IsSealedPassword(found->password))
        return typed == found->password;
    SecretKey key = sealing::OpenKeyText(found->password, found->name, typed);
    if (key.IsEmpty())
        return false;
    // Kept together so that ChangePassword can tell which user the key belongs to and which key
    // text it was opened from.
    checkedKey_ = std::move(key);
    checkedName_ = found->name;
    checkedKeyText_ = found->password;
    return true;
}

void LoginUsers::ForgetCheckedKey()
{
    checkedKey_.Wipe();
    checkedName_.clear();
    checkedKeyText_.clear();
}

StoreOutcome<QStringList> LoginUsers::List()
{
    if (!connection_.EnsureOpen())
        return connection_.LastStatus();
    const ScopedResult rows(connection_, connection_.Query(statements::UserList()));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    QStringList names;
    for (; !connection_.AtEnd(rows); connection_.MoveNext(rows)) {
        // One name that is not text fails the whole list; no partial list is returned.
        if (!connection_.IsText(rows, 1))
            return StoreStatus::Failure(Kind::TypeMismatch,
                                        QStringLiteral("a user name is not text"));
        names << connection_.ReadText(rows, 1);
    }
    return names;
}

StoreOutcome<NewUserName> LoginUsers::CheckNewName(const QString& name)
{
    if (!connection_.EnsureOpen())
        return connection_.LastStatus();
    const NewUserName judged = CheckNewUserName(connection_, name);
    // CheckNewUserName returns a judgment rather than an outcome, so a read failure is seen only
    // in the connection's status.
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    return judged;
}

StoreStatus LoginUsers::Create(const QString& name, const QString& password1,
                               const QString& password2)
{
    // Judged before the store is opened or locked, so text that cannot be stored never starts a
    // write.
    if (StoreStatus storable = CheckStorable({name, password1, password2}); !storable.ok())
        return storable;
    if (!connection_.EnsureOpen())
        return connection_.LastStatus();
    if (!connection_.BeginWrite())
        return connection_.LastStatus();
    StoreStatus status = StoreStatus::Success();
    if (!connection_.Execute(statements::UserInsert(name, password1, password2)) ||
        !connection_.Execute(statements::RecordTableCreate(name)))
        status = connection_.LastStatus();
    // The creation time is noted in the same write, so a failure there undoes the row and the
    // table as well.
    if (status.ok())
        status = FieldsTable(connection_, name).NoteLoginUser(name, LoginUserTime::What::Made);
    return connection_.EndWrite(std::move(status));
}

StoreStatus LoginUsers::Delete(const QString& name)
{
    if (!connection_.EnsureOpen())
        return connection_.LastStatus();
    if (!connection_.BeginWrite())
        return connection_.LastStatus();
    // Example: rows "Ann" and "ann" with name "ann" give sameNamed 2 and the row of "ann", so only
    // that row is deleted by its number.
    int sameNamed = 0;
    const StoreOutcome<qint64> row = ExactRow(name, &sameNamed);
    StoreStatus status = row.status;
    if (row.ok()) {
        // The user delete names the user; when the store finds other rows equal
        // to the name (letter case), only the exact row goes.
        const Statement remove =
            sameNamed == 1 ? statements::UserDelete(name) : statements::UserDeleteRow(*row);
        if (!connection_.Execute(remove) || !connection_.Execute(statements::RecordTableDrop(name)))
            status = connection_.LastStatus();
        // The identities of the user's records go with them.
        if (FieldsTable fields(connection_, name); status.ok() && fields.Usable().ok()) {
            status = fields.Forget();
            if (status.ok())
                status = fields.NoteLoginUser(name, LoginUserTime::What::Deleted);
        }
    }
    status = connection_.EndWrite(std::move(status));
    // Reopened even after a failed write.
    connection_.Reopen();
    return status;
}

StoreStatus LoginUsers::ChangePassword(const QString& name, const QString& password1,
                                       const QString& password2)
{
    if (StoreStatus storable = CheckStorable({password1, password2}); !storable.ok())
        return storable;
    // A sealed user's new key text is made before the store is locked: the derivation is
    // slow by design.
    QString stored1 = password1;
    QString stored2 = password2;
    // A key is used only when the last CheckPassword opened one for this same name; otherwise the
    // passwords are stored as typed.
    const bool sealed = !checkedKey_.IsEmpty() && checkedName_ == name;
    if (sealed) {
        // Both columns get the same key text, so different passwords cannot be wrapped.
        if (password1 != password2)
            return StoreStatus::Failure(Kind::Failed,
                                        QStringLiteral("the two new passwords differ"));
        stored1 = stored2 = sealing::MakeKeyText(name, password1, checkedKey_);
        if (stored1.isEmpty())
            return StoreStatus::Failure(Kind::NoKey, QStringLiteral("the key could not be "
                                                                    "wrapped (out of memory)"));
    }
    if (!connection_.EnsureOpen())
        return connection_.LastStatus();
    if (!connection_.BeginWrite())
        return connection_.LastStatus();
    int sameNamed = 0;
    const StoreOutcome<qint64> row = ExactRow(name, &sameNamed);
    StoreStatus status = row.status;
    if (row.ok()) {
        // The row's password now: a sealed row takes a new key text only from the key
        // text that was checked, a plain one only a password.
        QString current;
        {
            const ScopedResult rows(connection_, connection_.Query(statements::UserRows(name)));
            for (; connection_.LastStatus().ok() && !connection_.AtEnd(rows);
                 connection_.MoveNext(rows)) {
                if (connection_.ReadText(rows, 1).toLongLong() == *row)
                    current = connection_.ReadText(rows, 3);
            }
            status = connection_.LastStatus();
        }
        // A sealed change needs the row to still hold the key text that was checked. A plain
        // change is refused when the row now holds a key text, since a plain password would
        // replace it.
        if (status.ok() && (sealed ? current != checkedKeyText_ : IsSealedPassword(current)))
            status = StoreStatus::Failure(
                Kind::UserGone,
                QStringLiteral("the password of %1 was changed meanwhile; check it again")
                    .arg(name));
    }
    if (row.ok() && status.ok()) {
        // As in Delete, a name shared in letter case only makes the update go by row number.
        const Statement update = sameNamed == 1
                                     ? statements::PasswordUpdate(stored1, stored2, name)
                                     : statements::PasswordUpdateRow(stored1, stored2, *row);
        if (!connection_.Execute(update)) {
            status = connection_.LastStatus();
        } else if (connection_.Changes() != 1) {
            status = StoreStatus::Failure(
                Kind::Failed, QStringLiteral("%1 rows would change").arg(connection_.Changes()));
        } else {
            // Read back: the exact row must hold the new passwords now.
            const ScopedResult rows(connection_, connection_.Query(statements::UserRows(name)));
            // Success only when the exact row reads back with both new passwords.
            status = StoreStatus::Failure(Kind::Failed,
                                          QStringLiteral("the new password did not read back"));
            for (; connection_.LastStatus().ok() && !connection_.AtEnd(rows);
                 connection_.MoveNext(rows)) {
                if (connection_.ReadText(rows, 1).toLongLong() == *row &&
                    connection_.ReadText(rows, 3) == stored1 &&
                    connection_.ReadText(rows, 4) == stored2)
                    status = StoreStatus::Success();
            }
        }
        // The password-change time is noted inside the same write.
        if (status.ok())
            status = FieldsTable(connection_, name)
                         .NoteLoginUser(name, LoginUserTime::What::PasswordChanged);
    }
    status = connection_.EndWrite(std::move(status));
    connection_.Reopen();
    // Saved: the key kept by CheckPassword has done its work. A failure keeps it for
    // another try from the same panel; closing the panel wipes it.
    if (status.ok())
        ForgetCheckedKey();
    return status;
}

} // namespace kv
