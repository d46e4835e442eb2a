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

} // namespace kv
