#pragma once

#include "store/engine/StoreStatus.h"

#include <QString>

namespace kv {

class StoreConnection;

// Who logged in: the exact name, the password that was accepted, and the row of
// management that held them. Records are read and written only while that same row
// still holds that name and password.
struct LoginIdentity
{
    QString name;
    QString password;
    qint64 row = -1;
};

// Ok when the identity's row still holds its name (letter case included) and password;
// UserGone when not; Busy or Failed when the store could not be asked.
StoreStatus CheckSameUser(StoreConnection& connection, const LoginIdentity& identity);

} // namespace kv
