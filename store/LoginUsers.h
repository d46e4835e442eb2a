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
