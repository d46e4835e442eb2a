/*
 * Confirms that a logged-in identity still matches the store by scanning the management rows for
 * its name. The first row whose row number, exact name and password all match gives success, a
 * failed query returns its status, and no match gives UserGone.
 */
#include "store/LoginIdentity.h"

#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

namespace kv {

StoreStatus CheckSameUser(StoreConnection& connection, const LoginIdentity& identity)
{
    const ScopedResult rows(connection, connection.Query(statements::UserRows(identity.name)));
    if (!connection.LastStatus().ok())
        return connection.LastStatus();
    for (; !connection.AtEnd(rows); connection.MoveNext(rows)) {
        // The name is compared here as well, so its letter case must match exactly.
        if (connection.ReadText(rows, 1).toLongLong() == identity.row &&
            connection.ReadText(rows, 2) == identity.name &&
            connection.ReadText(rows, 3) == identity.password)
            return StoreStatus::Success();
    }
    return StoreStatus::Failure(
        StoreStatus::Kind::UserGone,
        QStringLiteral("the login user %1 was deleted or changed").arg(identity.name));
}

} // namespace kv
