#include "store/FieldsTable.h"

// The fields table's rows as a merge reads and writes them: every record row with its
// identity at once, and a row put in place with an identity from another copy.

#include "store/FieldsRows.h"
#include "store/engine/StoreConnection.h"

namespace kv {

using namespace fieldsrows;

StoreStatus FieldsTable::WalkRecordRows(const std::function<void(const RecordRowView&)>& visit)
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    if (*owner == 0)
        return StoreStatus::Success();
    // One pass, each value read as the table keeps it: a merge reads every row of a large
    // table, so nothing is formatted or copied a row.
    const bool walked =
        connection_.Walk(QStringLiteral("select k, sum, uid, made, changed, more from ") + kTable +
                             RecordRowsOf(*owner),
                         [&](RowView& found) {
                             RecordRowView row;
                             row.number = found.Int64(1) / kOwners;
                             row.sum = found.Int64(2);
                             row.uid = found.Bytes(3);
                             row.made = found.Int64(4);
                             row.changed = found.Int64(5);
                             row.more = found.Bytes(6);
                             visit(row);
                             return true;
                         });
    return walked ? StoreStatus::Success() : connection_.LastStatus();
}

StoreOutcome<QList<FieldsTable::RecordRow>> FieldsTable::AllRecordRows()
{
    QList<RecordRow> rows;
    const StoreStatus walked = WalkRecordRows([&rows](const RecordRowView& view) {
        RecordRow row;
        row.number = view.number;
        row.id = QString::number(view.number);
        row.sum = view.sum;
        row.identity.uid = view.uid.toByteArray();
        row.identity.made = view.made;
        row.identity.changed = view.changed;
        row.identity.givenLater = view.made == 0;
        row.more = view.more.toByteArray();
        rows.append(std::move(row));
    });
    if (!walked.ok())
        return walked;
    return rows;
}

StoreStatus FieldsTable::Keep(const Record& stored, const RecordIdentity& identity,
                              const QByteArray& more)
{
    return Keep({{stored, identity, more}});
}

StoreStatus FieldsTable::Keep(const QList<Kept>& kept)
{
    const StoreOutcome<qint64> owner = Owner(true);
    if (!owner.ok())
        return owner.status;
    if (*owner >= kOwners)
        return StoreStatus::Success();
    struct Values
    {
        QByteArray key, made, changed, sum;
        const Kept* kept;
    };
    std::vector<Values> rows;
    rows.reserve(std::size_t(kept.size()));
    for (const Kept& one : kept) {
        const std::optional<qint64> k = KeyOf(*owner, one.stored.id);
        if (!k || one.identity.uid.size() != 16)
            continue; // an ID that keeps no row, or a record without identity
        rows.push_back({QByteArray::number(*k),
                        QByteArray::number(one.identity.givenLater ? 0 : one.identity.made),
                        QByteArray::number(one.identity.changed),
                        QByteArray::number(Checksum(owner_, one.stored)), &one});
    }
    if (rows.empty())
        return StoreStatus::Success();
    if (!connection_.ExecuteForEachUtf8(
            QStringLiteral("insert or replace into ") + kTable +
                QStringLiteral("(k,uid,made,changed,sum,more) values(?,CAST(? AS BLOB),?,?,?,"
                               "CAST(nullif(?,'') AS BLOB))"),
            qsizetype(rows.size()), [&](qsizetype i, QList<QByteArrayView>& values) {
                const Values& row = rows[std::size_t(i)];
                values << row.key << row.kept->identity.uid << row.made << row.changed << row.sum
                       << row.kept->more;
            }))
        return connection_.LastStatus();
    return StoreStatus::Success();
}

} // namespace kv
