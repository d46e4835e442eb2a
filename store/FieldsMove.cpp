/*
 * Exports one login user's rows, record rows and slot rows alike, keyed without the owner's
 * number, and writes such a list back under this copy's number. OwnRows uses the owner lookup that
 * creates nothing, so a copy lacking the table or the owner gets an empty list. PutOwnRows creates
 * both and writes with insert or replace.
 */
#include "store/FieldsTable.h"

// A login user's rows carried whole from one copy of the store to another (a merge of login
// users): the owner's number differs between copies, so rows travel keyed by record ID or
// slot and get this copy's keys.

#include "store/FieldsRows.h"
#include "store/engine/StoreConnection.h"

namespace kv {

using namespace fieldsrows;

StoreOutcome<QList<FieldsTable::OwnRow>> FieldsTable::OwnRows()
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    QList<OwnRow> rows;
    // Number 0 means the table or the owner's row is missing; reading creates neither.
    if (*owner == 0)
        return rows;
    const ScopedResult found(
        connection_,
        connection_.Query(QStringLiteral("select k,hex(uid),made,changed,sum,hex(more) from ") +
                          kTable + OwnerRowsOf(*owner)));
    // The walk also stops at the first engine error, which is returned instead of a partial list.
    for (; connection_.LastStatus().ok() && !connection_.AtEnd(found);
         connection_.MoveNext(found)) {
        const qint64 k = connection_.ReadText(found, 1).toLongLong();
        OwnRow row;
        row.slot = k < 0;
        // Reverses the key layouts, for example: owner 3 and ID 5 give record key 5123, and (5123
        // - 3) / 1024 = 5; owner 3 and slot 2 give -(3 + 2 * 2^40), and (-k - 3) / 2^40 = 2.
        row.key = row.slot ? (-k - *owner) / kSlots : (k - *owner) / kOwners;
        row.uidHex = connection_.ReadText(found, 2).toLatin1();
        row.made = connection_.ReadText(found, 3).toLatin1();
        row.changed = connection_.ReadText(found, 4).toLatin1();
        row.sum = connection_.ReadText(found, 5).toLatin1();
        row.moreHex = connection_.ReadText(found, 6).toLatin1();
        rows << row;
    }
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    return rows;
}

StoreStatus FieldsTable::PutOwnRows(const QList<OwnRow>& rows)
{
    const StoreOutcome<qint64> owner = Owner(true);
    if (!owner.ok())
        return owner.status;
    // RecordRowsOf picks k % kOwners equal to the owner, which no higher number can match.
    if (*owner >= kOwners)
        return StoreStatus::Failure(StoreStatus::Kind::Failed,
                                    QStringLiteral("the store keeps identities for no more login "
                                                   "users"));
    // These lists run in step with `moved`: index i of each belongs to the same row, which the
    // bind callback relies on.
    QList<QByteArray> keys, uids, mores;
    QList<const OwnRow*> moved;
    for (const OwnRow& row : rows) {
        // The owner's own row is this copy's (it holds the name); only its value comes along.
        if (row.slot && row.key == 0) {
            if (StoreStatus status =
                    SetBlob("uid", OwnerSlotKey(*owner, 0), QByteArray::fromHex(row.uidHex));
                !status.ok())
                return status;
            continue;
        }
        // Keys are rebuilt with this copy's owner number.
        keys << QByteArray::number(row.slot ? OwnerSlotKey(*owner, int(row.key))
                                            : row.key * kOwners + *owner);
        uids << QByteArray::fromHex(row.uidHex);
        mores << QByteArray::fromHex(row.moreHex);
        moved << &row;
    }
    // Empty texts pass through nullif, so a value that was NULL in the source copy becomes NULL
    // again. `moved` points into `rows`, which outlives the statement.
    if (!connection_.ExecuteForEachUtf8(
            QStringLiteral("insert or replace into ") + kTable +
                QStringLiteral("(k,uid,made,changed,sum,more) values(?,CAST(nullif(?,'') AS "
                               "BLOB),nullif(?,''),nullif(?,''),nullif(?,''),CAST(nullif(?,'') "
                               "AS BLOB))"),
            moved.size(), [&](qsizetype i, QList<QByteArrayView>& values) {
                values << keys[i] << uids[i] << moved[i]->made << moved[i]->changed << moved[i]->sum
                       << mores[i];
            }))
        return connection_.LastStatus();
    return StoreStatus::Success();
}

} // namespace kv
