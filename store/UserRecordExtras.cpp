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
        WalkInside([&listed](const RecordUtf8& r) { listed.records.append(ToRecord(r)); });
    FieldsTable fields(connection_, User().name);
    if (status.ok() && !session_->Sealed() && fields.Usable().ok()) {
        const StoreOutcome<QHash<QString, QByteArray>> more = fields.AllMore(listed.records);
        status = more.status;
        if (more.ok()) {
            for (auto it = more->cbegin(); status.ok() && it != more->cend(); ++it) {
                std::optional<RecordExtras> extras = DecodeExtras(it.value());
                if (extras)
                    listed.extras.insert(it.key(), std::move(*extras));
                else
                    status = Damaged(it.key());
            }
        }
    }
    status = Finish(status);
    if (!status.ok())
        return status;
    return listed;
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
        return NotForSealedUsers();
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    FieldsTable fields(connection_, User().name);
    QHash<QString, RecordExtras> all;
    QList<FieldsTable::KeptMore> kept;
    StoreStatus status = fields.Usable();
    if (status.ok()) {
        const StoreOutcome<QList<FieldsTable::KeptMore>> read = fields.AllMore();
        status = read.status;
        if (read.ok())
            kept = *read;
    }
    // Only records that keep something are looked at; most logins have none, and then the
    // record table is not read at all.
    if (status.ok() && !kept.isEmpty()) {
        QHash<QString, const FieldsTable::KeptMore*> byId;
        for (const FieldsTable::KeptMore& row : kept)
            byId.insert(row.id, &row);
        const QString owner = User().name;
        status = WalkInside([&](const RecordUtf8& record) {
            const auto found = byId.constFind(QString::fromUtf8(record.id));
            if (found == byId.cend())
                return;
            QByteArrayView texts[kRecordFieldCount];
            for (std::size_t f = 0; f < kRecordFieldCount; ++f)
                texts[f] = record.*kRecordFields[f].utf8;
            if (FieldsTable::Checksum(owner, record.id, texts) != (*found)->sum)
                return;
            if (std::optional<RecordExtras> extras = DecodeExtras((*found)->more))
                all.insert(found.key(), std::move(*extras));
        });
    }
    status = Finish(status);
    if (!status.ok())
        return status;
    return all;
}

} // namespace kv
