#include "store/FieldsTable.h"

// Values the fields table keeps for a login user rather than for one of their records, in
// rows of the owner's own (see FieldsRows.h).

#include "store/FieldsRows.h"
#include "store/engine/StoreConnection.h"

namespace kv {

using namespace fieldsrows;

StoreOutcome<QByteArray> FieldsTable::OwnerSlot(int slot)
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    if (*owner == 0)
        return QByteArray();
    // Owner rows have no use for a record's identity column: the value is kept there.
    const ScopedResult row(connection_,
                           connection_.Query(QStringLiteral("select hex(uid) from ") + kTable +
                                             QStringLiteral(" where k=") +
                                             QString::number(OwnerSlotKey(*owner, slot))));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    return connection_.AtEnd(row) ? QByteArray()
                                  : QByteArray::fromHex(connection_.ReadText(row, 1).toLatin1());
}

StoreStatus FieldsTable::SetOwnerSlot(int slot, const QByteArray& value)
{
    const StoreOutcome<qint64> owner = Owner(true);
    if (!owner.ok())
        return owner.status;
    const qint64 k = OwnerSlotKey(*owner, slot);
    if (slot != 0 &&
        !connection_.Execute(QStringLiteral("insert or ignore into ") + kTable +
                             QStringLiteral("(k) values(") + QString::number(k) + u')'))
        return connection_.LastStatus();
    // Markers and choices are changes of the owner's a merge of login users weighs (LastChange);
    // a block's own row says when it changed.
    if ((slot == kMarkersSlot || slot == kChoicesSlot) &&
        !connection_.Execute(QStringLiteral("update ") + kTable + QStringLiteral(" set changed=") +
                             QString::number(Now()) + QStringLiteral(" where k=") +
                             QString::number(k)))
        return connection_.LastStatus();
    return SetBlob("uid", k, value);
}

StoreOutcome<QByteArray> FieldsTable::OwnerValue()
{
    return OwnerSlot(0);
}

StoreStatus FieldsTable::SetOwnerValue(const QByteArray& value)
{
    return SetOwnerSlot(0, value);
}

StoreOutcome<QStringList> FieldsTable::MergedCopies()
{
    const StoreOutcome<QByteArray> kept = OwnerSlot(kMergedCopiesSlot);
    if (!kept.ok())
        return kept.status;
    return QString::fromUtf8(*kept).split(u'\n', Qt::SkipEmptyParts);
}

StoreStatus FieldsTable::SetMergedCopies(const QStringList& names)
{
    return SetOwnerSlot(kMergedCopiesSlot, names.join(u'\n').toUtf8());
}

StoreOutcome<bool> FieldsTable::PasswordsHidden()
{
    const StoreOutcome<QByteArray> kept = OwnerSlot(kChoicesSlot);
    if (!kept.ok())
        return kept.status;
    return kept->contains('h');
}

StoreStatus FieldsTable::SetPasswordsHidden(bool hidden)
{
    return SetOwnerSlot(kChoicesSlot, hidden ? QByteArray("h") : QByteArray());
}

} // namespace kv
