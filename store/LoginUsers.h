#pragma once

#include "store/LoginIdentity.h"
#include "store/NewUserName.h"
#include "store/StoreStatus.h"

#include <QString>
#include <QStringList>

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
    LoginIdentity identity; // set when Accepted
};

// The login rules themselves: the verdict for a typed name and password against the user
// that LookUp found for the name (an empty FoundUser when there is none). Accepted here
// still needs Identify for the identity.
LoginVerdict JudgeAgainst(const FoundUser& stored, const QString& name, const QString& password);

// The login users: the rows of management and their record tables. Opens the
// connection again when it is closed, changes the store only in transactions that do
// everything or nothing, and opens a fresh connection after a change.
class LoginUsers
{
public:
    explicit LoginUsers(StoreConnection& connection);

    StoreOutcome<FoundUser> LookUp(const QString& name);
    // The identity of a successful login: the row holding exactly this name and password.
    StoreOutcome<LoginIdentity> Identify(const QString& name, const QString& password);
    // The login window's decision for a name and a password, through LookUp and Identify.
    // A store that cannot be read is a failed outcome, never a verdict.
    StoreOutcome<LoginAttempt> JudgeLogin(const QString& name, const QString& password);
    // Every login user's name, in the order the store returns them.
    StoreOutcome<QStringList> List();
    // Judges a name for a new login user (see CheckNewUserName).
    StoreOutcome<NewUserName> CheckNewName(const QString& name);
    // The user row and its empty record table, together.
    StoreStatus Create(const QString& name, const QString& password1, const QString& password2);
    // The user row whose name is exactly the name, and its record table, together.
    StoreStatus Delete(const QString& name);
    // Sets both passwords of exactly the one row whose name is exactly the name; Ok only
    // when reading the row back gives the new passwords.
    StoreStatus ChangePassword(const QString& name, const QString& password1,
                               const QString& password2);

private:
    StoreOutcome<qint64> ExactRow(const QString& name, int* sameNamed = nullptr);

    StoreConnection& connection_;
};

} // namespace kv
