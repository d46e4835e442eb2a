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
    // One pass, every value cast to text so that the engine hands over its bytes as they
    // are (a blob's unchanged, a number's digits) with nothing formatted per row: a merge
    // reads every row of a large table.
    const auto number = [](QByteArrayView text) { return text.toLongLong(); };
    const bool walked = connection_.Walk(
        QStringLiteral("select cast(k as text), cast(sum as text), cast(uid as text), "
                       "cast(made as text), cast(changed as text), cast(more as text) from ") +
            kTable + RecordRowsOf(*owner),
        [&](RowView& found) {
            RecordRow row;
            row.number = number(found.Utf8(1)) / kOwners;
            row.id = QString::number(row.number);
            row.sum = number(found.Utf8(2));
            row.identity.uid = found.Utf8(3).toByteArray();
            row.identity.made = number(found.Utf8(4));
            row.identity.changed = number(found.Utf8(5));
            row.identity.givenLater = row.identity.made == 0;
            row.more = found.Utf8(6).toByteArray();
            rows.append(std::move(row));
            return true;
        });
    if (!walked)
        return connection_.LastStatus();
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
