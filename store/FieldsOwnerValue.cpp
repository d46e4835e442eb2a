#include "store/FieldsTable.h"

// A value the fields table keeps for a login user rather than for one of their records.

#include "store/engine/StoreConnection.h"

namespace kv {
namespace {

const QString kOwnersTable = QString::fromLatin1(kFieldsTable);

} // namespace

StoreOutcome<QByteArray> FieldsTable::OwnerValue()
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    if (*owner == 0)
        return QByteArray();
    // The owner's row has no use for a record's identity column: the value is kept there.
    const ScopedResult row(
        connection_, connection_.Query(QStringLiteral("select hex(uid) from ") + kOwnersTable +
                                       QStringLiteral(" where k=") + QString::number(-*owner)));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    return connection_.AtEnd(row) ? QByteArray()
                                  : QByteArray::fromHex(connection_.ReadText(row, 1).toLatin1());
}

StoreStatus FieldsTable::SetOwnerValue(const QByteArray& value)
{
    const StoreOutcome<qint64> owner = Owner(true);
    if (!owner.ok())
        return owner.status;
    return SetBlob("uid", -*owner, value);
}

} // namespace kv
