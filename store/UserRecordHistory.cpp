/*
 * Keeps a record's earlier versions in its further fields whenever its texts change in the fields
 * table. It can also put a chosen version back by way of Change. It reads and sets the login
 * user's choice of hiding passwords. Reads and writes are wrapped in Prepare and Finish, and
 * writes reopen the connection afterwards.
 */
#include "store/UserRecords.h"

// A record's earlier versions: kept at each change of its texts, and put back; and the
// login user's choices kept with their records.

#include "store/FieldsTable.h"
#include "store/engine/StoreConnection.h"

namespace kv {

using Kind = StoreStatus::Kind;

StoreStatus UserRecords::ChangedKeepingEarlier(FieldsTable& table, const Record& before,
                                               const Record& after, const RecordExtras* fields)
{
    // Identity and further fields are read before the change, so they describe the record as it
    // was.
    const StoreOutcome<std::optional<RecordIdentity>> identity = table.IdentityOf(before);
    const StoreOutcome<QByteArray> more = table.More(before);
    if (!identity.ok() || !more.ok())
        return identity.ok() ? more.status : identity.status;
    if (StoreStatus changed = table.Changed(before, after); !changed.ok())
        return changed;
    // With no new fields and unchanged texts, nothing is added to the history.
    if (!fields && FieldTexts(before) == FieldTexts(after))
        return StoreStatus::Success();
    // A record whose ID keeps no row has no history; further fields that cannot be read
    // are left as they are rather than lost to a history.
    const StoreOutcome<std::optional<RecordIdentity>> kept = table.IdentityOf(after);
    const std::optional<RecordExtras> earlier = DecodeExtras(*more);
    if (!kept.ok())
        return kept.status;
    // If either is missing, an explicit change of fields fails, while a plain text change succeeds
    // without adding history.
    if (!kept->has_value() || !earlier)
        return fields ? StoreStatus::Failure(Kind::Failed,
                                             QStringLiteral("record %1 keeps no further fields "
                                                            "that can be read")
                                                 .arg(after.id))
                      : StoreStatus::Success();
    // Example: made 100 and changed 0 dates the version 100; changed 250 dates it 250; no identity
    // at all dates it 0.
    const qint64 when = !identity->has_value()      ? 0
                        : (*identity)->changed != 0 ? (*identity)->changed
                                                    : (*identity)->made;
    RecordExtras now = WithEarlierVersion(*earlier, FieldTexts(before), when);
    if (fields) {
        const QList<RecordVersion> history = now.history;
        now = *fields;
        now.history = history;
    }
    return table.SetMore(after, EncodeExtras(now));
}

StoreStatus UserRecords::PutBack(const Record& seen, qsizetype version)
{
    const StoreOutcome<RecordExtras> extras = Extras(seen);
    if (!extras.ok())
        return extras.status;
    // Versions are counted from 0, and any index outside the kept list fails as Changed.
    if (version < 0 || version >= extras->history.size())
        return StoreStatus::Failure(Kind::Changed,
                                    QStringLiteral("that earlier version is not kept any more"));
    const RecordVersion& earlier = extras->history[version];
    const std::optional<RecordExtras> fields = DecodeExtras(earlier.more);
    // A version must hold exactly kRecordFieldCount texts, and its further fields must decode.
    if (!fields || earlier.texts.size() != qsizetype(kRecordFieldCount))
        return StoreStatus::Failure(Kind::Failed,
                                    QStringLiteral("that earlier version is damaged"));
    // Change is given the version's own further fields along with its texts.
    return Change(seen, MakeRecord(seen.id, earlier.texts), &*fields);
}

StoreOutcome<bool> UserRecords::PasswordsHidden()
{
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    FieldsTable fields(connection_, User().name);
    // Without a usable fields table, passwords count as not hidden.
    const StoreOutcome<bool> hidden = fields.Usable().ok() ? fields.PasswordsHidden() : false;
    if (StoreStatus done = Finish(hidden.status); !done.ok())
        return done;
    return hidden;
}

StoreStatus UserRecords::SetPasswordsHidden(bool hidden)
{
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    FieldsTable fields(connection_, User().name);
    StoreStatus status = fields.Usable();
    if (status.ok())
        status = fields.SetPasswordsHidden(hidden);
    status = Finish(status);
    // The connection is reopened after Finish, whether or not the write succeeded.
    connection_.Reopen();
    return status;
}

} // namespace kv
