#include "store/UserRecords.h"

// A record's further fields, kept in the fields table beside the described one.

#include "store/FieldsTable.h"
#include "store/engine/StoreConnection.h"

namespace kv {
namespace {

using Kind = StoreStatus::Kind;

StoreStatus Damaged(const QString& id)
{
    return StoreStatus::Failure(
        Kind::Failed,
        QStringLiteral("the further fields of record %1 are damaged or from a later version")
            .arg(id));
}

} // namespace

StoreStatus UserRecords::FurtherFieldsNotSealed()
{
    return StoreStatus::Failure(Kind::Failed, QStringLiteral("the further fields of a sealed "
                                                             "user's records are not kept yet"));
}

StoreStatus UserRecords::AddedWithExtras(const QList<Record>& stored, const QList<int>& from,
                                         const QList<RecordExtras>& extras)
{
    FieldsTable fields(connection_, User().name);
    // Without the table nothing beyond the texts can be kept: say so rather than drop it.
    if (StoreStatus usable = fields.Usable(); !usable.ok())
        return usable;
    QList<QByteArray> more;
    more.reserve(stored.size());
    for (const int i : from)
        more << EncodeExtras(extras.value(i));
    return fields.Added(stored, more);
}

StoreOutcome<UserRecords::Listed> UserRecords::ListWithExtras()
{
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    Listed listed;
    StoreStatus status =
        session_->Sealed()
            ? WalkInside([&listed](const RecordUtf8& r) { listed.records.append(ToRecord(r)); })
            : ReadExtras(listed.extras, &listed.records);
    status = Finish(status);
    if (!status.ok())
        return status;
    return listed;
}

StoreStatus UserRecords::ReadExtras(QHash<QString, RecordExtras>& all, QList<Record>* records)
{
    FieldsTable fields(connection_, User().name);
    QList<FieldsTable::KeptMore> kept;
    if (fields.Usable().ok()) {
        const StoreOutcome<QList<FieldsTable::KeptMore>> read = fields.AllMore();
        if (!read.ok())
            return read.status;
        kept = *read;
    }
    // Without records to give, the record table is read only when something is kept; most
    // logins keep nothing.
    if (!records && kept.isEmpty())
        return StoreStatus::Success();
    QHash<QString, const FieldsTable::KeptMore*> byId;
    for (const FieldsTable::KeptMore& row : kept)
        byId.insert(row.id, &row);
    const QString owner = User().name;
    QString damaged;
    StoreStatus status = WalkInside([&](const RecordUtf8& record) {
        if (records)
            records->append(ToRecord(record));
        const auto found = byId.constFind(QString::fromUtf8(record.id));
        if (found == byId.cend())
            return;
        // A row is the record's only while its checksum fits the record as it stands.
        QByteArrayView texts[kRecordFieldCount];
        for (std::size_t f = 0; f < kRecordFieldCount; ++f)
            texts[f] = record.*kRecordFields[f].utf8;
        if (FieldsTable::Checksum(owner, record.id, texts) != (*found)->sum)
            return;
        if (std::optional<RecordExtras> extras = DecodeExtras((*found)->more))
            all.insert(found.key(), std::move(*extras));
        else if (damaged.isEmpty())
            damaged = found.key();
    });
    if (status.ok() && !damaged.isEmpty())
        status = Damaged(damaged);
    return status;
}

StoreOutcome<RecordExtras> UserRecords::Extras(const Record& seen)
{
    if (session_->Sealed())
        return FurtherFieldsNotSealed();
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    FieldsTable fields(connection_, User().name);
    StoreStatus status = fields.Usable();
    std::optional<RecordExtras> extras;
    if (status.ok()) {
        const StoreOutcome<Match> found = FindSeen(seen);
        status = found.status;
        if (found.ok()) {
            const StoreOutcome<QByteArray> more = fields.More(found->stored);
            status = more.status;
            if (more.ok()) {
                extras = DecodeExtras(*more);
                if (!extras)
                    status = Damaged(seen.id);
            }
        }
    }
    status = Finish(status);
    if (!status.ok())
        return status;
    return *extras;
}

StoreStatus UserRecords::SetExtras(const Record& seen, const RecordExtras& extras)
{
    if (session_->Sealed())
        return FurtherFieldsNotSealed();
    const QByteArray more = EncodeExtras(extras);
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    FieldsTable fields(connection_, User().name);
    StoreStatus status = fields.Usable();
    if (status.ok()) {
        const StoreOutcome<Match> found = FindSeen(seen);
        status = found.ok() ? fields.SetMore(found->stored, more) : found.status;
    }
    status = Finish(status);
    connection_.Reopen();
    return status;
}

StoreOutcome<QHash<QString, RecordExtras>> UserRecords::AllExtras()
{
    if (session_->Sealed())
        return FurtherFieldsNotSealed();
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    QHash<QString, RecordExtras> all;
    const StoreStatus status = Finish(ReadExtras(all, nullptr));
    if (!status.ok())
        return status;
    return all;
}

} // namespace kv
