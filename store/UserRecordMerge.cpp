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

StoreOutcome<QHash<Record, QList<qint64>>>
RowsByRecord(StoreConnection& connection, const QString& table, const QList<Record>& wanted)
{
    QSet<QByteArray> ids;
    ids.reserve(wanted.size());
    for (const Record& record : wanted)
        ids.insert(record.id.toUtf8());
    QHash<Record, QList<qint64>> rows;
    if (ids.isEmpty())
        return rows;
    const bool walked = connection.Walk(statements::RecordRows(table), [&](RowView& found) {
        if (!ids.contains(found.Utf8(kRowsId).toByteArray()))
            return true;
        Record record;
        record.id = QString::fromUtf8(found.Utf8(kRowsId));
        for (int f = 0; f < int(kRecordFieldCount); ++f)
            record.*kRecordFields[std::size_t(f)].text =
                QString::fromUtf8(found.Utf8(kRowsFirstField + f));
        rows[record].append(found.Utf8(kRowsRow).toLongLong());
        return true;
    });
    if (!walked)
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
    // The identities first, by ID, so that one walk of the records takes each record's row
    // (the row whose checksum fits the record as stored). A store that keeps no identities:
    // every record is matched by its texts.
    FieldsTable fields(connection_, User().name);
    QList<FieldsTable::RecordRow> rows;
    const bool keepsIdentities = fields.Usable().ok();
    if (keepsIdentities) {
        StoreOutcome<QList<FieldsTable::RecordRow>> read = fields.AllRecordRows();
        if (!read.ok())
            return read.status;
        rows = std::move(*read.value);
    }
    QHash<qint64, qsizetype> rowById;
    rowById.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        rowById.insert(rows[i].number, i);
    const QByteArray owner = User().name.toUtf8();
    StoreStatus unreadable = StoreStatus::Success();
    StoreStatus status = WalkInside([&](const RecordUtf8& r) {
        MergeItem item{ToRecord(r), {}, {}};
        bool number = false;
        const qint64 id = r.id.toLongLong(&number);
        const auto found = number ? rowById.constFind(id) : rowById.cend();
        if (found != rowById.cend() && QByteArray::number(id) == r.id) {
            std::array<QByteArrayView, kRecordFieldCount> texts;
            for (std::size_t f = 0; f < kRecordFieldCount; ++f)
                texts[f] = r.*kRecordFields[f].utf8;
            const FieldsTable::RecordRow& row = rows[*found];
            if (FieldsTable::ChecksumUtf8(owner, r.id, texts.data()) == row.sum) {
                item.identity = row.identity;
                if (!row.more.isEmpty()) {
                    std::optional<RecordExtras> extras = DecodeExtras(row.more);
                    if (!extras)
                        unreadable = StoreStatus::Failure(
                            Kind::Failed, QStringLiteral("record %1 keeps fields of a later "
                                                         "version of Keyvora")
                                              .arg(item.record.id));
                    else {
                        item.history = extras->history;
                        extras->history.clear();
                        item.more = EncodeExtras(*extras);
                    }
                }
            }
        }
        side.records.append(std::move(item));
    });
    if (status.ok())
        status = unreadable;
    if (!status.ok())
        return status;
    if (!keepsIdentities)
        return side;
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
    QList<Record> wanted;
    for (const MergeItem& gone : plan.deleted)
        wanted << gone.record;
    for (const MergePlan::Change& change : plan.changed)
        wanted << change.before.record;
    const StoreOutcome<QHash<Record, QList<qint64>>> read =
        RowsByRecord(connection_, User().name, wanted);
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
    // The changes in two statements prepared once: the texts by row, then the rows kept.
    QList<std::pair<qint64, const Record*>> updates;
    QList<FieldsTable::Kept> kept;
    for (const MergePlan::Change& change : plan.changed) {
        const std::optional<qint64> row = TakeRow(rows, change.before.record);
        if (!row)
            return Gone(change.before.record);
        if (change.after.record != change.before.record)
            updates.append({*row, &change.after.record});
        kept.append({change.after.record, change.after.identity, MoreWithHistory(change.after)});
    }
    if (!updates.isEmpty() &&
        !connection_.ExecuteForEach(statements::RecordTextsUpdateParameters(User().name),
                                    updates.size(), [&updates](qsizetype i, QStringList& values) {
                                        values = FieldTexts(*updates[i].second);
                                        values << QString::number(updates[i].first);
                                    }))
        return connection_.LastStatus();
    if (keepsIdentities)
        if (StoreStatus status = fields.Keep(kept); !status.ok())
            return status;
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
