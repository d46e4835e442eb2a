#include "store/FieldsTable.h"

// The fields table's rows as a merge reads and writes them: every record row with its
// identity at once, and a row put in place with an identity from another copy.

#include "store/FieldsRows.h"
#include "store/engine/StoreConnection.h"

namespace kv {

using namespace fieldsrows;

StoreOutcome<QList<FieldsTable::RecordRow>> FieldsTable::AllRecordRows()
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    QList<RecordRow> rows;
    if (*owner == 0)
        return rows;
    const ScopedResult found(connection_,
                             connection_.Query(QStringLiteral("select k, sum, hex(uid), made, "
                                                              "changed, hex(more) from ") +
                                               kTable + RecordRowsOf(*owner)));
    for (; connection_.LastStatus().ok() && !connection_.AtEnd(found);
         connection_.MoveNext(found)) {
        RecordRow row;
        row.id = QString::number(connection_.ReadText(found, 1).toLongLong() / kOwners);
        row.sum = connection_.ReadText(found, 2).toLongLong();
        row.identity.uid = QByteArray::fromHex(connection_.ReadText(found, 3).toLatin1());
        row.identity.made = connection_.ReadText(found, 4).toLongLong();
        row.identity.changed = connection_.ReadText(found, 5).toLongLong();
        row.identity.givenLater = row.identity.made == 0;
        row.more = QByteArray::fromHex(connection_.ReadText(found, 6).toLatin1());
        rows.append(row);
    }
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    return rows;
}

StoreStatus FieldsTable::Keep(const Record& stored, const RecordIdentity& identity,
                              const QByteArray& more)
{
    const StoreOutcome<qint64> owner = Owner(true);
    if (!owner.ok())
        return owner.status;
    const std::optional<qint64> k = KeyOf(*owner, stored.id);
    if (!k || *owner >= kOwners || identity.uid.size() != 16)
        return StoreStatus::Success(); // an ID that keeps no row, or a record without identity
    const QByteArray key = QByteArray::number(*k);
    const QByteArray made = QByteArray::number(identity.givenLater ? 0 : identity.made);
    const QByteArray changed = QByteArray::number(identity.changed);
    const QByteArray sum = QByteArray::number(Checksum(owner_, stored));
    if (!connection_.ExecuteForEachUtf8(
            QStringLiteral("insert or replace into ") + kTable +
                QStringLiteral("(k,uid,made,changed,sum,more) values(?,CAST(? AS BLOB),?,?,?,"
                               "CAST(nullif(?,'') AS BLOB))"),
            1, [&](qsizetype, QList<QByteArrayView>& values) {
                values << key << identity.uid << made << changed << sum << more;
            }))
        return connection_.LastStatus();
    return StoreStatus::Success();
}

} // namespace kv
