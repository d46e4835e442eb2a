/*
 * MergeFrom and Merge both lead to MergeReading. It holds one write transaction on this store
 * while a second thread produces the other side, either by reading another UserRecords on its own
 * connection or by handing over a side already read. This store's side comes from
 * ReadMergeSideInside, which gives a record row its kept identity only when the ID is a plainly
 * written number and the kept checksum matches the row's texts. PlanMerge compares the two sides.
 * ApplyMerge or ApplySealedMerge then writes the plan using the row numbers captured during that
 * read, and the copy's name is added to the list of merged copies.
 */
#include "store/UserRecords.h"

// Merging another copy of a login user's records into this store (see MergePlan.h): read
// this copy, plan against the other, and carry the plan out in the same write transaction.

#include "store/FieldsTable.h"
#include "store/MergeRecords.h"
#include "store/MergeRows.h"
#include "store/RecordRow.h"
#include "store/RecordStatements.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <thread>

namespace kv {
namespace {

using Kind = StoreStatus::Kind;

} // namespace

// Rebuilds the item's further fields with its history put back. If item.more does not decode, it
// is replaced by default extras, which then carry only the history.
QByteArray MoreWithHistory(const MergeItem& item)
{
    RecordExtras extras = DecodeExtras(item.more).value_or(RecordExtras());
    extras.history = item.history;
    return EncodeExtras(extras);
}

// Maps each table row whose ID is among the wanted ones, keyed by its ID and texts as stored, to
// every row number holding it, so twins keep all their rows. Only the IDs filter the walk. An
// empty wanted list returns an empty map without touching the table, and a failed walk returns the
// connection's status.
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

// Hands out a record's rows one per call by removing the first. Two deletions of twin records
// therefore take two different rows, and a third finds none. operator[] leaves an empty list
// behind for an unknown record, which reads as nullopt.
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
    // The identities first, by ID, kept as read, so that one walk of the records takes each
    // record's row (the row whose checksum fits the record as stored). A store that keeps no
    // identities: every record is matched by its texts.
    FieldsTable fields(connection_, User().name);
    // An unusable fields table is no error: records simply get no identity and no deletion markers
    // are read.
    const bool keepsIdentities = fields.Usable().ok();
    struct KeptRow
    {
        qint64 number, sum, made, changed;
        qsizetype uidAt, moreAt, end;
    };
    // One buffer holds every kept uid and more. Entries keep offsets rather than pointers because
    // appending can move the string's storage, and offsets survive that. In each entry,
    // uidAt..moreAt is the uid and moreAt..end the further fields.
    std::string keptBytes;
    std::vector<KeptRow> kept; // in the order of their keys, so of their numbers
    if (keepsIdentities) {
        const StoreStatus read = fields.WalkRecordRows([&](const FieldsTable::RecordRowView& row) {
            const qsizetype uidAt = qsizetype(keptBytes.size());
            keptBytes.append(row.uid.data(), std::size_t(row.uid.size()))
                .append(row.more.data(), std::size_t(row.more.size()));
            kept.push_back({row.number, row.sum, row.made, row.changed, uidAt,
                            uidAt + row.uid.size(), qsizetype(keptBytes.size())});
        });
        if (!read.ok())
            return read;
    }
    const auto part = [&keptBytes](qsizetype from, qsizetype to) {
        return QByteArrayView(keptBytes.data() + from, to - from);
    };
    // The row of an ID written as the number it is: records are mostly walked in the order
    // of their IDs, so the one after the last found is tried first.
    std::size_t next = 0;
    // Finds the kept row for an ID, or returns nullptr. For example, "42" parses, while "042",
    // "-0", "+5" and "4x" are rejected, so those records are matched by their texts alone.
    const auto keptRowOf = [&](QByteArrayView id) -> const KeptRow* {
        qint64 value = 0;
        const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
        // As the program writes a number: no sign but a minus, no leading zero.
        if (error != std::errc() || end != id.data() + id.size() || id.startsWith("-0") ||
            (id.size() > 1 && id.startsWith('0')))
            return nullptr;
        // Fast path: with kept rows numbered 3, 7, 9 and records walked as 3, 7, 9, each lookup
        // hits kept[next] and no search runs. An out-of-order ID falls back to lower_bound, which
        // relies on kept being sorted by number.
        std::size_t at = next;
        if (at >= kept.size() || kept[at].number != value)
            at = std::size_t(std::lower_bound(kept.cbegin(), kept.cend(), value,
                                              [](const KeptRow& row, qint64 wanted) {
                                                  return row.number < wanted;
                                              }) -
                             kept.cbegin());
        if (at >= kept.size() || kept[at].number != value)
            return nullptr;
        next = at + 1;
        return &kept[at];
    };
    auto records = std::make_shared<MergeRecords>();
    records->Reserve(qsizetype(kept.size()));
    const QByteArray owner = User().name.toUtf8();
    StoreStatus status = StoreStatus::Success();
    const bool walked = connection_.Walk(statements::RecordRows(User().name), [&](RowView& row) {
        // A single non-text row stops the whole read with NotText; the record is not skipped.
        if (!FieldsAreText(row, kRowsFirstField)) {
            status = NotText();
            return false;
        }
        std::array<QByteArrayView, kRecordFieldCount> texts;
        for (std::size_t f = 0; f < kRecordFieldCount; ++f)
            texts[f] = row.Utf8(kRowsFirstField + int(f));
        const QByteArrayView id = row.Utf8(kRowsId);
        const qint64 rowNumber = row.Int64(kRowsRow);
        std::optional<MergeRecords::Identity> identity;
        if (const KeptRow* found = keptRowOf(id)) {
            const KeptRow& own = *found;
            // The identity counts only when the checksum over owner, ID and current texts equals
            // the kept sum. A row whose texts no longer give that sum is appended without one.
            if (FieldsTable::ChecksumUtf8(owner, id, texts.data()) == own.sum) {
                identity = MergeRecords::Identity{part(own.uidAt, own.moreAt), own.made,
                                                  own.changed, part(own.moreAt, own.end)};
                // Further fields that are present but do not decode fail the whole read instead of
                // being merged.
                if (!identity->more.isEmpty() && !DecodeExtras(identity->more.toByteArray())) {
                    status = StoreStatus::Failure(Kind::Failed,
                                                  QStringLiteral("record %1 keeps fields of a "
                                                                 "later version of Keyvora")
                                                      .arg(QString::fromUtf8(id)));
                    return false;
                }
            }
        }
        // Every row is appended, twins included, each with its own row number; rows without an
        // identity pass a null pointer.
        records->Append(rowNumber, MakeRecordUtf8(id, texts.data()),
                        identity ? &*identity : nullptr);
        return true;
    });
    // A status set inside the callback takes precedence over the connection's last status.
    if (!walked && status.ok())
        status = connection_.LastStatus();
    if (!status.ok())
        return status;
    MergeSide side;
    side.stored = std::move(records);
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
    // This copy's records were read in this transaction, each with its row.
    for (const MergeItem& gone : plan.deleted) {
        // A deleted item carries a row only if this transaction's read found it. Without a row,
        // the merge stops with Changed.
        if (!gone.row)
            return Gone(gone.record);
        if (!connection_.Execute(statements::RecordDeleteRow(User().name, *gone.row)))
            return connection_.LastStatus();
        if (keepsIdentities)
            if (StoreStatus status = fields.Deleted(gone.record, false); !status.ok())
                return status;
    }
    // The changes in two statements prepared once: the texts by row, then the rows kept.
    QList<std::pair<qint64, const Record*>> updates;
    QList<FieldsTable::Kept> kept;
    for (const MergePlan::Change& change : plan.changed) {
        if (!change.before.row)
            return Gone(change.before.record);
        // Texts are rewritten only when they differ, but every change is passed to Keep, so a
        // change in identity or further fields alone still reaches the fields table.
        if (change.after.record != change.before.record)
            updates.append({*change.before.row, &change.after.record});
        kept.append({change.after.record, change.after.identity, MoreWithHistory(change.after)});
    }
    // Each update binds the field texts followed by the row number.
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
        // An added item without an ID gets one from ChooseId. The loop takes items by value, so
        // the plan itself stays untouched.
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
    // The plan's deletion markers are stored only when a fields table can hold them.
    return keepsIdentities ? fields.SetDeletionMarkers(plan.markers) : StoreStatus::Success();
}

StoreOutcome<MergeSide> UserRecords::ReadMergeSide()
{
    // Runs in its own read transaction. Finish receives the read's status, and a failure from
    // Finish is returned in place of the side.
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    StoreOutcome<MergeSide> side = ReadMergeSideInside();
    if (StoreStatus done = Finish(side.status); !done.ok())
        return done;
    return side;
}

StoreOutcome<MergePlan> UserRecords::Merge(const MergeSide& theirs, const QString& copyName)
{
    return MergeReading([&theirs] { return StoreOutcome<MergeSide>(theirs); }, copyName);
}

StoreOutcome<MergePlan> UserRecords::MergeFrom(UserRecords other, const QString& copyName)
{
    // One connection is never used by two threads at once.
    if (&other.connection_ == &connection_)
        return StoreStatus::Failure(Kind::Failed, QStringLiteral("the other copy is read on "
                                                                 "this store's own connection"));
    // other is a by-value copy read by reference in the lambda; it outlives the reading thread,
    // which MergeReading joins before returning.
    return MergeReading([&other] { return other.ReadMergeSide(); }, copyName);
}

StoreOutcome<MergePlan>
UserRecords::MergeReading(const std::function<StoreOutcome<MergeSide>()>& readTheirs,
                          const QString& copyName)
{
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    // The other copy is read on its own connection while this one is read here.
    std::optional<StoreOutcome<MergeSide>> theirs;
    std::thread reading([&theirs, &readTheirs] { theirs.emplace(readTheirs()); });
    StoreOutcome<MergePlan> plan = StoreStatus::Success();
    // A sealed store first moves rows still holding texts into blocks, before its own side is
    // read.
    StoreStatus status = session_->Sealed() ? MoveIntoBlocks() : StoreStatus::Success();
    const StoreOutcome<MergeSide> mine =
        status.ok() ? ReadMergeSideInside() : StoreOutcome<MergeSide>(status);
    // The thread is joined on every path before any local it refers to goes away; a std::thread
    // destroyed while joinable would terminate the program.
    reading.join();
    // This copy's failure is reported ahead of the other copy's.
    status = mine.ok() ? theirs->status : mine.status;
    // Sealed records from the other copy may merge only into a sealed store.
    if (status.ok() && (*theirs)->sealed && !session_->Sealed())
        status = StoreStatus::Failure(Kind::Failed,
                                      QStringLiteral("the other copy's records are sealed and "
                                                     "these are not: seal these first, so that "
                                                     "no sealed record is written plain"));
    if (status.ok()) {
        // One current time, in seconds since the epoch, serves the whole plan.
        plan = PlanMerge(*mine, **theirs, QDateTime::currentSecsSinceEpoch());
        status = session_->Sealed() ? ApplySealedMerge(*plan) : ApplyMerge(*plan);
    }
    // An empty copyName records nothing, and a name already listed is not added twice.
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
