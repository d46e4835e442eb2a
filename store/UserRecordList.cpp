/*
 * Keeps a sealed user's record list in step with every change. The list holds checksums by record
 * ID and is sealed with the data key. It is checked against the stored records. Once the person
 * has been told what is missing, the current state is accepted: orphaned rows and held records are
 * dropped and the list is rebuilt. Following, checking and accepting do nothing without a data key
 * or a usable fields table.
 */
#include "store/UserRecords.h"

// A sealed user's list of records, kept with their key and followed by every change.

#include "store/FieldsTable.h"
#include "store/RecordRow.h"
#include "store/RecordStatements.h"
#include "store/SealedBlocks.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

#include <QSet>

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
    // When no list is kept yet, it is rebuilt whole instead of patched.
    if (!*kept)
        return list.Rebuild();
    // Example: kept {a, b}, gone {b} and stored {c} writes {a, c}. A stored record that is already
    // listed has its sum replaced. allGone starts from an empty list instead.
    RecordSums sums = allGone ? RecordSums() : **kept;
    for (const QString& id : gone)
        sums.remove(id);
    for (const Record& record : stored)
        sums.insert(record.id, FieldsTable::Checksum(User().name, record));
    return list.Write(sums);
}

StoreOutcome<RecordListFindings> UserRecords::CheckRecordList(const StoredSums* walked)
{
    const SecretKey* key = session_->DataKey();
    if (!key)
        return RecordListFindings();
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    StoreOutcome<RecordListFindings> findings = RecordListFindings();
    // Without a usable fields table no list is checked, and the findings stay empty.
    if (FieldsTable(connection_, User().name).Usable().ok())
        findings = SealedRecordList(connection_, User().name, *key).Check(walked);
    if (StoreStatus done = Finish(findings.status); !done.ok())
        return done;
    return findings;
}

StoreStatus UserRecords::DropUnmatched(const SecretKey& key)
{
    // What the person was told is missing goes for good: a record row whose held record is
    // gone holds nothing, and a held record whose row is gone is a deleted record.
    SealedBlocks blocks(connection_, User().name, key);
    if (StoreStatus loaded = blocks.LoadAll(); !loaded.ok())
        return loaded;
    QSet<QByteArray> rowIds;
    QStringList emptyRows;
    const bool walked = connection_.Walk(statements::RecordRows(User().name), [&](RowView& row) {
        const QByteArrayView id = row.Utf8(kRowsId);
        // A row counts as empty only with an ID a block can hold and all of its texts empty. Other
        // rows are left alone.
        bool empty = BlockOf(id).has_value();
        for (int f = 0; f < int(kRecordFieldCount); ++f)
            empty = empty && row.Utf8(kRowsFirstField + f).isEmpty();
        if (!empty)
            return true;
        rowIds.insert(id.toByteArray());
        // An empty row whose held record is missing is collected by its row number, to be deleted.
        if (!blocks.Find(id))
            emptyRows << QString::fromUtf8(row.Utf8(kRowsRow));
        return true;
    });
    if (!walked)
        return connection_.LastStatus();
    QList<qint64> orphans;
    blocks.ForEach([&](const HeldView& held) {
        // A held record whose number matches no empty row's ID is an orphan.
        if (!rowIds.contains(QByteArray::number(held.number)))
            orphans << held.number;
    });
    // Orphans are gathered during ForEach and removed only after it ends.
    for (const qint64 id : orphans)
        blocks.Remove(QByteArray::number(id));
    // Rows are deleted before the blocks are flushed, so a failed delete leaves the blocks
    // unwritten.
    for (const QString& row : emptyRows)
        if (!connection_.Execute(statements::RecordDeleteRow(User().name, row.toLongLong())))
            return connection_.LastStatus();
    return blocks.Flush();
}

StoreStatus UserRecords::AcceptRecordList()
{
    const SecretKey* key = session_->DataKey();
    if (!key)
        return StoreStatus::Success();
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    StoreStatus status;
    if (FieldsTable(connection_, User().name).Usable().ok()) {
        // Unmatched rows and records go first, so the rebuilt list matches what remains.
        status = DropUnmatched(*key);
        if (status.ok())
            status = SealedRecordList(connection_, User().name, *key).Rebuild();
    }
    status = Finish(status);
    // The connection is reopened after Finish, whatever the outcome.
    connection_.Reopen();
    return status;
}

} // namespace kv
