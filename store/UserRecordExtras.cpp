#include "store/UserRecords.h"

// A record's further fields, kept in the fields table beside the described one.

#include "store/FieldsTable.h"
#include "store/engine/StoreConnection.h"

namespace kv {
namespace {

using Kind = StoreStatus::Kind;

StoreStatus NotForSealedUsers()
{
    return StoreStatus::Failure(Kind::Failed, QStringLiteral("the further fields of a sealed "
                                                             "user's records are not kept yet"));
}

} // namespace

StoreOutcome<RecordExtras> UserRecords::Extras(const Record& seen)
{
    if (session_->Sealed())
        return NotForSealedUsers();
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
                    status = StoreStatus::Failure(
                        Kind::Failed, QStringLiteral("the further fields of record %1 are damaged "
                                                     "or from a later version")
                                          .arg(seen.id));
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
        return NotForSealedUsers();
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
