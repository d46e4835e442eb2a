/*
 * Reads and writes a sealed user's blocks of records, one row per block, and removes an owner's
 * block rows or chosen record rows. Every method first finds the owner's number through Owner. The
 * readers and deleters take a zero number as an owner with nothing kept and return empty or
 * success, while SetBlock passes true and writes under whatever number comes back. Blocks are
 * numbered from 0 to below kMostBlocks; outside that range Block reads empty and SetBlock fails.
 */
#include "store/FieldsTable.h"

// A sealed user's blocks of records (see SealedBlocks.h) in the owner's slot rows: block n
// in slot kFirstBlockSlot + n, its sealed value in the uid column.

#include "store/FieldsRows.h"
#include "store/engine/StoreConnection.h"

namespace kv {

using namespace fieldsrows;

namespace {

// The condition that picks every block row of the owner: their keys lie below the slots
// before kFirstBlockSlot, and carry the owner's number in their low bits.
QString BlockRowsOf(qint64 owner)
{
    return QStringLiteral(" where k<=") + QString::number(OwnerSlotKey(0, kFirstBlockSlot)) +
           QStringLiteral(" and (-k)%") + QString::number(kSlots) + u'=' + QString::number(owner);
}

} // namespace

StoreOutcome<QList<std::pair<qint64, QByteArray>>> FieldsTable::Blocks()
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    QList<std::pair<qint64, QByteArray>> blocks;
    if (*owner == 0)
        return blocks;
    // Cast to text, the sealed bytes come as stored, without a copy in hexadecimal.
    const bool walked = connection_.Walk(
        QStringLiteral("select -k, CAST(uid AS TEXT) from ") + kTable + BlockRowsOf(*owner),
        [&](RowView& row) {
            // The first column is the negated key. Divided by kSlots it gives the slot, the
            // remainder being the owner, so subtracting kFirstBlockSlot leaves the block number:
            // slot kFirstBlockSlot + 2 gives block 2.
            const qint64 k = row.Utf8(1).toLongLong();
            blocks.append({k / kSlots - kFirstBlockSlot, row.Utf8(2).toByteArray()});
            return true;
        });
    if (!walked)
        return connection_.LastStatus();
    return blocks;
}

StoreOutcome<QByteArray> FieldsTable::Block(qint64 block)
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    QByteArray sealed;
    if (*owner == 0 || block < 0 || block >= kMostBlocks)
        return sealed;
    const bool walked = connection_.Walk(
        QStringLiteral("select CAST(uid AS TEXT) from ") + kTable + QStringLiteral(" where k=") +
            QString::number(OwnerSlotKey(*owner, int(kFirstBlockSlot + block))),
        [&](RowView& row) {
            sealed = row.Utf8(1).toByteArray();
            // Returning false stops the walk after the one row a key can match.
            return false;
        });
    // Walk also reports false when the callback stops it, so only a failing status is an error;
    // finding no row leaves sealed empty.
    if (!walked && !connection_.LastStatus().ok())
        return connection_.LastStatus();
    return sealed;
}

StoreStatus FieldsTable::SetBlock(qint64 block, QByteArrayView sealed)
{
    if (block < 0 || block >= kMostBlocks)
        return StoreStatus::Failure(StoreStatus::Kind::Failed,
                                    QStringLiteral("no block %1").arg(block));
    const StoreOutcome<qint64> owner = Owner(true);
    if (!owner.ok())
        return owner.status;
    const QByteArray k = QByteArray::number(OwnerSlotKey(*owner, int(kFirstBlockSlot + block)));
    // An empty value removes the block's row instead of keeping an empty one; deleting a row that
    // is not there still succeeds.
    if (sealed.isEmpty()) {
        if (!connection_.Execute(QStringLiteral("delete from ") + kTable +
                                 QStringLiteral(" where k=") + QString::fromLatin1(k)))
            return connection_.LastStatus();
        return StoreStatus::Success();
    }
    // One statement run once: the changed column takes the current time, and the value goes in as
    // bytes, which the CAST to text in Block and Blocks reads back.
    if (!connection_.ExecuteForEachUtf8(
            QStringLiteral("insert or replace into ") + kTable +
                QStringLiteral("(k,uid,changed) values(?,CAST(? AS BLOB),?)"),
            1, [&](qsizetype, QList<QByteArrayView>& values) {
                values << k << sealed << QByteArray::number(Now());
            }))
        return connection_.LastStatus();
    return StoreStatus::Success();
}

StoreStatus FieldsTable::DropBlocks()
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    if (*owner != 0 &&
        !connection_.Execute(QStringLiteral("delete from ") + kTable + BlockRowsOf(*owner)))
        return connection_.LastStatus();
    return StoreStatus::Success();
}

StoreStatus FieldsTable::DropRecordRows(const QList<QByteArray>& ids)
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    if (*owner == 0 || ids.isEmpty())
        return StoreStatus::Success();
    QList<QByteArray> keys;
    // IDs that KeyOf gives no key for are skipped; if none has a key, the delete runs zero times.
    for (const QByteArray& id : ids)
        if (const std::optional<qint64> k = KeyOf(*owner, QString::fromLatin1(id)))
            keys << QByteArray::number(*k);
    if (!connection_.ExecuteForEachUtf8(
            QStringLiteral("delete from ") + kTable + QStringLiteral(" where k=?"), keys.size(),
            [&keys](qsizetype i, QList<QByteArrayView>& values) { values << keys[i]; }))
        return connection_.LastStatus();
    return StoreStatus::Success();
}

} // namespace kv
