/*
 * ReadSealedMergeSide builds a sealed user's merge side from the blocks, splitting each record's
 * history out of its further fields into the item. ApplySealedMerge rejoins that history through
 * MoreWithHistory when it writes. MoveIntoBlocks runs before the read: each row still holding
 * sealed texts becomes an ID-only row plus a block entry, and its fields-table row is dropped. In
 * both writers the record table keeps only an ID per held record, while texts, identity and
 * further fields live in SealedBlocks and are written out by a single Flush at the end.
 */
#include "store/UserRecords.h"

// A sealed user's merge: their records read from their blocks, opened, and the plan carried
// out in the blocks, so nothing is ever written plain.

#include "store/FieldsTable.h"
#include "store/MergeRows.h"
#include "store/RecordRow.h"
#include "store/RecordStatements.h"
#include "store/SealedBlocks.h"
#include "store/Sealing.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

namespace kv {

using Kind = StoreStatus::Kind;

namespace {

StoreStatus NoBlocks()
{
    return StoreStatus::Failure(Kind::Failed,
                                QStringLiteral("this store keeps no further fields, so sealed "
                                               "records cannot be merged here"));
}

// The row a record held in its block has in the record table.
Record HeldRow(const QString& id)
{
    // An ID with empty texts: the row form inserted here for held records, and the key TakeRow
    // looks up.
    return Record(id, {}, {}, {});
}

} // namespace

StoreOutcome<MergeSide> UserRecords::ReadSealedMergeSide()
{
    if (!KeepsBlocks())
        return NoBlocks();
    // Every block is loaded first, so Find can answer for any ID during the walk.
    SealedBlocks blocks(connection_, User().name, *session_->DataKey());
    if (StoreStatus loaded = blocks.LoadAll(); !loaded.ok())
        return loaded;
    MergeSide side;
    side.sealed = true;
    QString damaged;
    const StoreStatus walked = WalkInside(
        [&](const RecordUtf8& r) {
            MergeItem item{ToRecord(r), {}, {}};
            // Records in no block come through with no identity, history or further fields.
            if (const HeldView* held = blocks.Find(r.id)) {
                std::optional<RecordExtras> extras = DecodeExtras(held->more.toByteArray());
                // An entry that does not decode is left out and its ID remembered while the walk
                // goes on. Afterwards the last such ID is reported as a failure.
                if (!extras) {
                    damaged = item.record.id;
                    return;
                }
                item.identity = held->Copy().identity;
                // History is split off here and rejoined by MoreWithHistory when the plan is
                // written, so item.more never carries it.
                item.history = extras->history;
                extras->history.clear();
                item.more = EncodeExtras(*extras);
            }
            side.records.append(std::move(item));
        },
        nullptr, &blocks);
    if (!walked.ok())
        return walked;
    if (!damaged.isEmpty())
        return StoreStatus::Failure(Kind::Failed, QStringLiteral("record %1 keeps fields of a "
                                                                 "later version of Keyvora")
                                                      .arg(damaged));
    const StoreOutcome<QList<DeletionMarker>> markers =
        FieldsTable(connection_, User().name).DeletionMarkers();
    if (!markers.ok())
        return markers.status;
    side.deleted = *markers;
    return side;
}

StoreStatus UserRecords::MoveIntoBlocks()
{
    if (!KeepsBlocks())
        return NoBlocks();
    const SecretKey& key = *session_->DataKey();
    const sealing::ValueSealer sealer(key, User().name);
    struct Earlier
    {
        qint64 row = 0;
        Record stored; // sealed texts
        HeldRecord held;
    };
    QList<Earlier> earlier;
    QHash<QString, int> sharing;
    StoreStatus status;
    const bool walked = connection_.Walk(statements::RecordRows(User().name), [&](RowView& row) {
        Earlier e;
        e.stored.id = QString::fromUtf8(row.Utf8(kRowsId));
        // Counts rows per ID across the whole table, empty rows included, so IDs shared by two
        // rows can be refused below.
        ++sharing[e.stored.id];
        bool empty = true;
        for (int f = 0; f < int(kRecordFieldCount); ++f) {
            const QByteArrayView text = row.Utf8(kRowsFirstField + f);
            e.stored.*kRecordFields[std::size_t(f)].text = QString::fromUtf8(text);
            empty = empty && text.isEmpty();
            // A field that fails to open stops the walk with NotOpened, naming the row and the
            // field.
            if (!text.isEmpty() && !sealer.Open(kRecordFields[std::size_t(f)].sealedAs,
                                                row.Utf8(kRowsId), text, e.held.texts[f])) {
                status = NotOpened(row.Utf8(kRowsId), f);
                return false;
            }
        }
        // A row whose texts are all empty is already held and stays as it is; only rows with some
        // text are moved.
        if (!empty) {
            e.row = row.Utf8(kRowsRow).toLongLong();
            e.held.id = e.stored.id.toUtf8();
            earlier.append(std::move(e));
        }
        return true;
    });
    if (!walked && status.ok())
        status = connection_.LastStatus();
    SealedBlocks blocks(connection_, User().name, key);
    FieldsTable fields(connection_, User().name);
    QStringList gone;
    for (Earlier& e : earlier) {
        if (!status.ok())
            break;
        // An ID shared by two rows, or one that BlockOf rejects, cannot be moved, and the whole
        // move fails at that record.
        if (sharing.value(e.stored.id) != 1 || !BlockOf(e.held.id)) {
            status = StoreStatus::Failure(Kind::Failed,
                                          QStringLiteral("record %1 has an ID a sealed merge "
                                                         "cannot keep (not a whole number, or "
                                                         "shared with another record)")
                                              .arg(e.stored.id));
            break;
        }
        // Identity and further fields are looked up by the row's sealed texts, before its
        // fields-table row is deleted below.
        const StoreOutcome<std::optional<RecordIdentity>> identity = fields.IdentityOf(e.stored);
        const StoreOutcome<QByteArray> more = fields.More(e.stored);
        status = identity.ok() ? more.status : identity.status;
        if (status.ok() && !more->isEmpty() &&
            !sealer.Open(kExtrasSealedAs, e.held.id, *more, e.held.more))
            status = StoreStatus::Failure(
                Kind::Failed,
                QStringLiteral("the further fields of record %1 do not open").arg(e.stored.id));
        if (status.ok())
            status = fields.Deleted(e.stored, false);
        // The row keeps its ID but loses its texts, becoming a held row.
        if (status.ok() && !connection_.Execute(statements::RecordUpdateRow(User().name, e.row,
                                                                            HeldRow(e.stored.id))))
            status = connection_.LastStatus();
        if (status.ok())
            status = blocks.Load(*BlockOf(e.held.id));
        if (status.ok()) {
            // A row with no kept identity gets a fresh one.
            e.held.identity = identity->value_or(FreshIdentity(true));
            blocks.Put(e.held);
            gone << e.stored.id;
        }
    }
    // Every opened copy is wiped, whether it was moved or not and whether or not a step failed.
    for (Earlier& e : earlier)
        Wipe(e.held);
    // Flushes only the moved IDs; when nothing was moved, no flush happens.
    return status.ok() && !gone.isEmpty() ? blocks.Flush(gone) : status;
}

StoreStatus UserRecords::ApplySealedMerge(const MergePlan& plan)
{
    SealedBlocks blocks(connection_, User().name, *session_->DataKey());
    if (StoreStatus loaded = blocks.LoadAll(); !loaded.ok())
        return loaded;
    // Only the IDs of the deleted records filter the row walk. A held row's texts are empty, which
    // is what HeldRow builds as the lookup key below.
    QList<Record> wanted;
    for (const MergeItem& gone : plan.deleted)
        wanted << gone.record;
    const StoreOutcome<QHash<Record, QList<qint64>>> read =
        RowsByRecord(connection_, User().name, wanted);
    if (!read.ok())
        return read.status;
    QHash<Record, QList<qint64>> rows = *read;
    // Puts one item into its block with its history rejoined. A uid that is not 16 bytes long, an
    // empty one included, is replaced by a fresh identity. The plain copy is wiped before the load
    // status is returned.
    const auto hold = [&](const MergeItem& item) {
        HeldRecord held = ToHeld(item.record, item.identity, MoreWithHistory(item));
        if (held.identity.uid.size() != 16)
            held.identity = FreshIdentity(true);
        StoreStatus loaded = blocks.Load(*BlockOf(held.id));
        if (loaded.ok())
            blocks.Put(held);
        Wipe(held);
        return loaded;
    };
    for (const MergeItem& gone : plan.deleted) {
        const std::optional<qint64> row = TakeRow(rows, HeldRow(gone.record.id));
        // A deleted record with no held row left is reported as changed meanwhile.
        if (!row)
            return Gone(gone.record);
        if (!connection_.Execute(statements::RecordDeleteRow(User().name, *row)))
            return connection_.LastStatus();
        blocks.Remove(gone.record.id.toUtf8());
    }
    for (const MergePlan::Change& change : plan.changed) {
        // A change applies only to a record still found in a block.
        if (!blocks.Find(change.before.record.id.toUtf8()))
            return Gone(change.before.record);
        if (StoreStatus held = hold(change.after); !held.ok())
            return held;
    }
    for (MergeItem added : plan.added) {
        // An item whose ID is empty or cannot name a block gets a new ID. If the new one cannot
        // name a block either, the merge fails with NoId.
        if (added.record.id.isEmpty() || !BlockOf(added.record.id.toUtf8())) {
            const StoreOutcome<qint64> id = ChooseId();
            if (!id.ok())
                return id.status;
            added.record.id = QString::number(*id);
        }
        if (!BlockOf(added.record.id.toUtf8()))
            return StoreStatus::Failure(Kind::NoId, QStringLiteral("the IDs would be too large"));
        if (!connection_.Execute(statements::RecordInsert(User().name, HeldRow(added.record.id))))
            return connection_.LastStatus();
        if (StoreStatus held = hold(added); !held.ok())
            return held;
    }
    // All block writes land in one flush, after the rows are changed.
    if (StoreStatus flushed = blocks.Flush(); !flushed.ok())
        return flushed;
    return FieldsTable(connection_, User().name).SetDeletionMarkers(plan.markers);
}

} // namespace kv
