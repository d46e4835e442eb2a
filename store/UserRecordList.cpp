#include "store/UserRecords.h"

// A sealed user's list of records, kept with their key and followed by every change.

#include "store/FieldsTable.h"
#include "store/engine/StoreConnection.h"

namespace kv {

StoreStatus UserRecords::FollowRecordList(const QList<Record>& stored, const QStringList& gone,
                                          bool allGone)
{
    const SecretKey* key = session_->DataKey();
    if (!key || !FieldsTable(connection_, User().name).Usable().ok())
        return StoreStatus::Success();
    SealedRecordList list(connection_, User().name, *key);
    const StoreOutcome<std::optional<RecordSums>> kept = list.Read();
    if (!kept.ok())
        return kept.status;
    if (!*kept)
        return list.Rebuild();
    RecordSums sums = allGone ? RecordSums() : **kept;
    for (const QString& id : gone)
        sums.remove(id);
    for (const Record& record : stored)
        sums.insert(record.id, FieldsTable::Checksum(User().name, record));
    return list.Write(sums);
}

StoreOutcome<RecordListFindings> UserRecords::CheckRecordList(const RecordSums* walked)
{
    const SecretKey* key = session_->DataKey();
    if (!key)
        return RecordListFindings();
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    StoreOutcome<RecordListFindings> findings = RecordListFindings();
    if (FieldsTable(connection_, User().name).Usable().ok())
        findings = SealedRecordList(connection_, User().name, *key).Check(walked);
    if (StoreStatus done = Finish(findings.status); !done.ok())
        return done;
    return findings;
}

StoreStatus UserRecords::AcceptRecordList()
{
    const SecretKey* key = session_->DataKey();
    if (!key)
        return StoreStatus::Success();
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    StoreStatus status;
    if (FieldsTable(connection_, User().name).Usable().ok())
        status = SealedRecordList(connection_, User().name, *key).Rebuild();
    status = Finish(status);
    connection_.Reopen();
    return status;
}

} // namespace kv
