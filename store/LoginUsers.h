#pragma once

#include "store/LoginIdentity.h"
#include "store/NewUserName.h"
#include "store/SecretKey.h"
#include "store/Session.h"
#include "store/engine/StoreStatus.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace kv {

class StoreConnection;

// What the user lookup found for a name: the stored name and password of the row whose
// name is exactly the one asked for (letter case included), or of the first row the
// store found equal when none is exact; both empty when no row matched.
struct FoundUser
{
    QString name;
    QString password;
};

// How a login with a name and a password ends, decided in the login window's order:
// the name must be the stored one exactly, not empty, and the password the stored one
// exactly, not empty.
enum class LoginVerdict
{
    Accepted,
    NotCreated,    // no login user has exactly this name
    NoName,        // the name is empty
    WrongPassword, // the password is not the user's
    NoPassword,    // the password is empty (and so is the stored one)
};

struct LoginAttempt
{
    LoginVerdict verdict = LoginVerdict::NotCreated;
    LoginIdentity identity;           // set when Accepted
    std::shared_ptr<Session> session; // set when Accepted: the login, with its key if sealed
};

// The login rules themselves: the verdict for a typed name and password against the user
// that LookUp found for the name (an empty FoundUser when there is none). For a sealed
// user the password check is opening its key text; the key opened goes to *dataKey when
// asked for. Accepted here still needs Identify for the identity.
LoginVerdict JudgeAgainst(const FoundUser& stored, const QString& name, const QString& password,
                          SecretKey* dataKey = nullptr);
// Whether a stored password is a sealed user's key text.
bool IsSealedPassword(const QString& stored);

// The login users: the rows of management and their record tables. Opens the
// connection again when it is closed, changes the store only in transactions that do
// everything or nothing, and opens a fresh connection after a change.
class LoginUsers
{
public:
    explicit LoginUsers(StoreConnection& connection);

    StoreOutcome<FoundUser> LookUp(const QString& name);
    // The identity of a successful login: the row holding exactly this name and password.
    // (For a sealed user the password is the stored key text.)
    StoreOutcome<LoginIdentity> Identify(const QString& name, const QString& password);
    // The decision for a typed name and password against what LookUp found, and on
    // Accepted the identity and the session that starts with it.
    StoreOutcome<LoginAttempt> LogIn(const FoundUser& stored, const QString& name,
                                     const QString& password);
    // The login window's decision for a name and a password, through LookUp and LogIn.
    // A store that cannot be read is a failed outcome, never a verdict; so is a sealed
    // user's key text whose cost is above the ceiling (KeyRefused: nothing is derived). A
    // sealed user whose key text was made at a lower cost than the current one gets it made
    // again at the current cost (only the key text changes, and only when the store can be
    // written).
    StoreOutcome<LoginAttempt> JudgeLogin(const QString& name, const QString& password);
    // The password typed again during a login (before an export, say), judged as the login
    // window judges it against the store, and for the same login: the session's row and,
    // for a sealed user, the same data key (the key opened for the check is compared and
    // wiped; no second session starts). A different user is UserGone.
    StoreOutcome<LoginVerdict> Recheck(const Session& session, const QString& typed);
    // Whether the typed password is the current password of the user LookUp finds under
    // the name. For a sealed user the data key it opens is kept in this object until
    // ChangePassword or ForgetCheckedKey, so that a password change re-wraps it.
    StoreOutcome<bool> CheckPassword(const QString& name, const QString& typed);
    // Wipes a key kept by CheckPassword.
    void ForgetCheckedKey();
    // Every login user's name, in the order the store returns them.
    StoreOutcome<QStringList> List();
    // Judges a name for a new login user (see CheckNewUserName).
    StoreOutcome<NewUserName> CheckNewName(const QString& name);
    // The user row and its empty record table, together.
    StoreStatus Create(const QString& name, const QString& password1, const QString& password2);
    // The user row whose name is exactly the name, and its record table, together.
    StoreStatus Delete(const QString& name);
    // Sets both passwords of exactly the one row whose name is exactly the name; Ok only
    // when reading the row back gives the new passwords. For a sealed user both hold a new
    // key text wrapping the data key CheckPassword kept (no record is touched); the key is
    // wiped once the change is saved.
    StoreStatus ChangePassword(const QString& name, const QString& password1,
                               const QString& password2);

private:
    StoreOutcome<qint64> ExactRow(const QString& name, int* sameNamed = nullptr);
    // Makes a sealed user's key text again at the current cost when it was made at a lower
    // one; on success the identity holds the new key text.
    void RaiseKeyCost(LoginIdentity& user, const QString& password, const SecretKey& key);

    StoreConnection& connection_;
    // The data key a CheckPassword of a sealed user opened, with the name and key text.
    SecretKey checkedKey_;
    QString checkedName_;
    QString checkedKeyText_;
};

} // namespace kv
