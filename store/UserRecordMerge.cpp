#include "store/UserRecords.h"

// Merging another copy of a login user's records into this store (see MergePlan.h): read
// this copy, plan against the other, and carry the plan out in the same write transaction.

#include "store/FieldsTable.h"
#include "store/MergeRows.h"
#include "store/RecordRow.h"
#include "store/RecordStatements.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

#include <QDateTime>

namespace kv {
namespace {

using Kind = StoreStatus::Kind;

} // namespace

QByteArray MoreWithHistory(const MergeItem& item)
{
    RecordExtras extras = DecodeExtras(item.more).value_or(RecordExtras());
    extras.history = item.history;
    return EncodeExtras(extras);
}

StoreOutcome<QHash<Record, QList<qint64>>> RowsByRecord(StoreConnection& connection,
                                                        const QString& table)
{
    QHash<Record, QList<qint64>> rows;
    const ScopedResult found(connection, connection.Query(statements::RecordRows(table)));
    for (; connection.LastStatus().ok() && !connection.AtEnd(found); connection.MoveNext(found)) {
        Record record;
        record.id = connection.ReadText(found, kRowsId);
        for (int f = 0; f < int(kRecordFieldCount); ++f)
            record.*kRecordFields[std::size_t(f)].text =
                connection.ReadText(found, kRowsFirstField + f);
        rows[record].append(connection.ReadText(found, kRowsRow).toLongLong());
    }
    if (!connection.LastStatus().ok())
        return connection.LastStatus();
    return rows;
}

std::optional<qint64> TakeRow(QHash<Record, QList<qint64>>& rows, const Record& record)
{
    QList<qint64>& found = rows[record];
    if (found.isEmpty())
        return std::nullopt;
    return found.takeFirst();
}

StoreStatus Gone(const Record& record)
{
    return StoreStatus::Failure(Kind::Changed, QStringLiteral("record %1 was changed or deleted "
                                                              "meanwhile")
                                                   .arg(record.id));
}

StoreOutcome<MergeSide> UserRecords::ReadMergeSideInside()
{
    if (session_->Sealed())
        return ReadSealedMergeSide();
    MergeSide side;
    StoreStatus status = WalkInside([&side](const RecordUtf8& r) {
        side.records.append({ToRecord(r), {}, {}});
    });
    if (!status.ok())
        return status;
    FieldsTable fields(connection_, User().name);
    if (!fields.Usable().ok())
        return side; // a store that keeps no identities: every record is matched by its texts
    const StoreOutcome<QList<FieldsTable::RecordRow>> rows = fields.AllRecordRows();
    if (!rows.ok())
        return rows.status;
    QMultiHash<QString, qsizetype> rowsById;
    for (qsizetype i = 0; i < rows->size(); ++i)
        rowsById.insert(rows->at(i).id, i);
    for (MergeItem& item : side.records) {
        const qint64 sum = FieldsTable::Checksum(User().name, item.record);
        for (auto it = rowsById.find(item.record.id);
             it != rowsById.end() && it.key() == item.record.id; ++it) {
            const FieldsTable::RecordRow& row = rows->at(it.value());
            if (row.sum != sum)
                continue;
            std::optional<RecordExtras> extras = DecodeExtras(row.more);
            if (!extras)
                return StoreStatus::Failure(Kind::Failed,
                                            QStringLiteral("record %1 keeps fields of a later "
                                                           "version of Keyvora")
                                                .arg(item.record.id));
            item.identity = row.identity;
            item.history = extras->history;
            extras->history.clear();
            item.more = EncodeExtras(*extras);
        }
    }
    const StoreOutcome<QList<DeletionMarker>> markers = fields.DeletionMarkers();
    if (!markers.ok())
        return markers.status;
    side.deleted = *markers;
    return side;
}

StoreStatus UserRecords::ApplyMerge(const MergePlan& plan)
{
    FieldsTable fields(connection_, User().name);
    const bool keepsIdentities = fields.Usable().ok();
    const StoreOutcome<QHash<Record, QList<qint64>>> read = RowsByRecord(connection_, User().name);
    if (!read.ok())
        return read.status;
    QHash<Record, QList<qint64>> rows = *read;
    for (const MergeItem& gone : plan.deleted) {
        const std::optional<qint64> row = TakeRow(rows, gone.record);
        if (!row)
            return Gone(gone.record);
        if (!connection_.Execute(statements::RecordDeleteRow(User().name, *row)))
            return connection_.LastStatus();
        if (keepsIdentities)
            if (StoreStatus status = fields.Deleted(gone.record, false); !status.ok())
                return status;
    }
    for (const MergePlan::Change& change : plan.changed) {
        const std::optional<qint64> row = TakeRow(rows, change.before.record);
        if (!row)
            return Gone(change.before.record);
        if (change.after.record != change.before.record &&
            !connection_.Execute(
                statements::RecordUpdateRow(User().name, *row, change.after.record)))
            return connection_.LastStatus();
        if (keepsIdentities)
            if (StoreStatus status = fields.Keep(change.after.record, change.after.identity,
                                                 MoreWithHistory(change.after));
                !status.ok())
                return status;
    }
    for (MergeItem added : plan.added) {
        if (added.record.id.isEmpty()) {
            const StoreOutcome<qint64> id = ChooseId();
            if (!id.ok())
                return id.status;
            added.record.id = QString::number(*id);
        }
        if (!connection_.Execute(statements::RecordInsert(User().name, added.record)))
            return connection_.LastStatus();
        if (keepsIdentities)
            if (StoreStatus status =
                    fields.Keep(added.record, added.identity, MoreWithHistory(added));
                !status.ok())
                return status;
    }
    return keepsIdentities ? fields.SetDeletionMarkers(plan.markers) : StoreStatus::Success();
}

StoreOutcome<MergeSide> UserRecords::ReadMergeSide()
{
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    StoreOutcome<MergeSide> side = ReadMergeSideInside();
    if (StoreStatus done = Finish(side.status); !done.ok())
        return done;
    return side;
}

StoreOutcome<MergePlan> UserRecords::Merge(const MergeSide& theirs, const QString& copyName)
{
    if (theirs.sealed && !session_->Sealed())
        return StoreStatus::Failure(Kind::Failed,
                                    QStringLiteral("the other copy's records are sealed and "
                                                   "these are not: seal these first, so that no "
                                                   "sealed record is written plain"));
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    StoreOutcome<MergePlan> plan = StoreStatus::Success();
    StoreStatus status = session_->Sealed() ? MoveIntoBlocks() : StoreStatus::Success();
    const StoreOutcome<MergeSide> mine =
        status.ok() ? ReadMergeSideInside() : StoreOutcome<MergeSide>(status);
    status = mine.status;
    if (status.ok()) {
        plan = PlanMerge(*mine, theirs, QDateTime::currentSecsSinceEpoch());
        status = session_->Sealed() ? ApplySealedMerge(*plan) : ApplyMerge(*plan);
    }
    if (status.ok() && !copyName.isEmpty())
        status = KeepIdentities([&](FieldsTable& fields) {
            const StoreOutcome<QStringList> kept = fields.MergedCopies();
            if (!kept.ok())
                return kept.status;
            QStringList names = *kept;
            if (!names.contains(copyName))
                names.append(copyName);
            return fields.SetMergedCopies(names);
        });
    status = Finish(status);
    connection_.Reopen();
    if (!status.ok())
        return status;
    return plan;
}

} // namespace kv
