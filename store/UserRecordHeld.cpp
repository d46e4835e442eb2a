/*
 * Reads and changes a sealed user's records, which take one of two forms. A held record lives in a
 * block, and its row keeps only the ID with empty texts. A record of the earlier form keeps each
 * text sealed in its own column. The walk lists both forms, loading its own blocks unless some are
 * given, and can gather checksums and unmatched IDs for the record list check. Adding, changing
 * and dropping records edit the loaded blocks and end with one flush. A changed earlier-form
 * record moves into its block: its row is emptied and its fields-table row is dropped. Deleted
 * records' 16-byte identifiers are marked in the fields table.
 */
#include "store/UserRecords.h"

// A sealed user's records held in blocks (SealedBlocks.h): the walk that opens them, and
// how each change reaches them. A record of the earlier form (its texts sealed in their
// columns) is read as it is and moves into its block when it is changed.

#include "store/FieldsTable.h"
#include "store/RecordExtras.h"
#include "store/RecordRow.h"
#include "store/RecordStatements.h"
#include "store/SealedBlocks.h"
#include "store/Sealing.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

#include <QDateTime>
#include <QSet>

#include <sodium.h>

namespace kv {

using Kind = StoreStatus::Kind;

// Used when a text of the earlier form fails to open under its column's sealing label; the message
// names the column and the record.
StoreStatus NotOpened(QByteArrayView id, int field)
{
    return StoreStatus::Failure(
        Kind::Unopened,
        QStringLiteral("the sealed %1 of record %2 does not open: it was moved here from "
                       "another record, column or user, or it is damaged")
            .arg(QString::fromUtf8(kRecordFields[std::size_t(field)].column),
                 QString::fromUtf8(id)));
}

namespace {

// Whether a record row holds its record in a block: three empty texts under an ID a block
// can hold.
bool RowIsHeld(QByteArrayView id, const QByteArrayView* texts)
{
    // A row with any non-empty text is of the earlier form, whatever its ID.
    for (std::size_t f = 0; f < kRecordFieldCount; ++f)
        if (!texts[f].isEmpty())
            return false;
    return BlockOf(id).has_value();
}

} // namespace

RecordIdentity FreshIdentity(bool givenLater)
{
    // The identity takes 16 random bytes as its identifier. It is dated with the current second
    // unless the record is given its identity later, in which case the date is 0.
    QByteArray uid(16, '\0');
    randombytes_buf(uid.data(), std::size_t(uid.size()));
    return {uid, givenLater ? 0 : QDateTime::currentSecsSinceEpoch(), 0, givenLater};
}

HeldRecord ToHeld(const Record& plain, const RecordIdentity& identity, const QByteArray& more)
{
    HeldRecord held;
    held.id = plain.id.toUtf8();
    for (std::size_t f = 0; f < kRecordFieldCount; ++f)
        held.texts[f] = (plain.*kRecordFields[f].text).toUtf8();
    held.identity = identity;
    held.more = more;
    return held;
}

// Blocks are used only for a sealed session whose fields table is usable; otherwise records stay
// in their columns.
bool UserRecords::KeepsBlocks()
{
    return session_->Sealed() && FieldsTable(connection_, User().name).Usable().ok();
}

StoreStatus UserRecords::WalkSealed(const std::function<void(const RecordUtf8&)>& visit,
                                    StoredSums* sums, SealedBlocks* given)
{
    const SecretKey& key = *session_->DataKey();
    std::optional<SealedBlocks> own;
    SealedBlocks* blocks = given;
    // Without given blocks the walk makes its own, and it loads them only when the fields table is
    // usable.
    if (!blocks) {
        blocks = &own.emplace(connection_, User().name, key);
        FieldsTable fields(connection_, User().name);
        if (fields.Usable().ok()) {
            // The blocks read while the login derived the key are taken when the list kept
            // with the key still reads the same: every change rewrites it.
            const std::optional<Session::ReadAhead> ahead = session_->TakeReadAhead();
            // A failed read of the kept list counts as not current, so every block is loaded
            // afresh.
            const StoreOutcome<QByteArray> list = ahead ? fields.OwnerValue() : QByteArray();
            const bool current = ahead && list.ok() && *list == ahead->list;
            if (StoreStatus loaded = current ? blocks->Open(ahead->blocks) : blocks->LoadAll();
                !loaded.ok())
                return loaded;
        }
    }
    const sealing::ValueSealer sealer(key, User().name);
    // Opened texts reuse these buffers from row to row and are wiped once the walk ends, whether
    // it finished or stopped early.
    QByteArray opened[kRecordFieldCount];
    StoreStatus status;
    const bool walked = connection_.Walk(statements::RecordList(User().name), [&](RowView& row) {
        if (!FieldsAreText(row, kListedFirstField)) {
            status = NotText();
            return false;
        }
        const QByteArrayView id = row.Utf8(kListedId);
        QByteArrayView texts[kRecordFieldCount];
        for (int f = 0; f < int(kRecordFieldCount); ++f)
            texts[f] = row.Utf8(kListedFirstField + f);
        if (RowIsHeld(id, texts)) {
            // A row whose held record is gone is named by the check, not listed.
            if (const HeldView* held = blocks->FindRow(id))
                visit(MakeRecordUtf8(id, held->texts));
            else if (sums)
                sums->unmatched << QString::fromUtf8(id);
            return true;
        }
        // The earlier form: each text sealed in its column.
        if (sums)
            sums->sums.insert(QString::fromUtf8(id), FieldsTable::Checksum(User().name, id, texts));
        QByteArrayView plain[kRecordFieldCount];
        for (int f = 0; f < int(kRecordFieldCount); ++f) {
            // Any text that does not open stops the walk and names its column, so a record is
            // visited only when all of its texts open.
            if (!sealer.Open(kRecordFields[std::size_t(f)].sealedAs, id, texts[f], opened[f])) {
                status = NotOpened(id, f);
                return false;
            }
            plain[f] = opened[f];
        }
        visit(MakeRecordUtf8(id, plain));
        return true;
    });
    for (QByteArray& text : opened)
        Wipe(text);
    // When the callback stopped the walk it has already set status; otherwise a false result is
    // the connection's own failure.
    if (!walked && status.ok())
        status = connection_.LastStatus();
    // Only a complete walk passes the gathered sums to blocks.Account.
    if (status.ok() && sums)
        blocks->Account(*sums);
    return status;
}

StoreStatus UserRecords::HoldNew(const QList<Record>& records, const QList<QByteArray>& more)
{
    SealedBlocks blocks(connection_, User().name, *session_->DataKey());
    for (qsizetype k = 0; k < records.size(); ++k) {
        // Each new record's block is loaded before the record is put in it. BlockOf is
        // dereferenced here, so every ID given must map to a block.
        if (StoreStatus loaded = blocks.Load(*BlockOf(records[k].id.toUtf8())); !loaded.ok())
            return loaded;
        HeldRecord held = ToHeld(records[k], FreshIdentity(false), more.value(k));
        blocks.Put(held);
        Wipe(held);
    }
    // One Flush after the loop writes all the blocks that were changed.
    return blocks.Flush();
}

StoreStatus UserRecords::HoldChanged(SealedBlocks& blocks, const Match& match, const Record& now,
                                     const std::optional<QByteArray>& more,
                                     const RecordExtras* fields)
{
    const QByteArray id = match.stored.id.toUtf8();
    HeldRecord held;
    QStringList gone;
    // The change works on a copy of the held record, and the block is only altered by Put.
    if (match.held) {
        held = blocks.Find(id)->Copy();
    } else {
        // A record of the earlier form moves into its block, with its identity and further
        // fields; its texts leave their columns.
        FieldsTable fields(connection_, User().name);
        const StoreOutcome<std::optional<RecordIdentity>> identity =
            fields.IdentityOf(match.stored);
        const StoreOutcome<QByteArray> sealedMore = fields.More(match.stored);
        if (!identity.ok() || !sealedMore.ok())
            return identity.ok() ? sealedMore.status : identity.status;
        // Empty further fields stay empty. Any other value must open under kExtrasSealedAs for
        // this ID, or the change stops before anything is written.
        if (!sealedMore->isEmpty() && !sealing::ValueSealer(*session_->DataKey(), User().name)
                                           .Open(kExtrasSealedAs, id, *sealedMore, held.more))
            return StoreStatus::Failure(
                Kind::Failed,
                QStringLiteral("the further fields of record %1 do not open").arg(match.stored.id));
        // A record with no identity row gets a fresh identity, marked as given later.
        held.identity = identity->value_or(FreshIdentity(true));
        if (StoreStatus dropped = fields.Deleted(match.stored, false); !dropped.ok())
            return dropped;
        // The row keeps its ID and row number with empty texts, which is what marks it as held.
        if (!connection_.Execute(statements::RecordUpdateRow(User().name, match.row,
                                                             Record(match.stored.id, {}, {}, {}))))
            return connection_.LastStatus();
        // gone lists the IDs that left the earlier form, and it is passed to Flush.
        gone << match.stored.id;
        held.id = id;
    }
    // A change of the texts keeps the version before it in the record's history.
    QStringList before;
    for (const QByteArray& text : held.texts)
        before << QString::fromUtf8(text);
    // A version is added only when no stored further fields were passed, and either new fields
    // were given or the texts differ. For example, setting the further fields alone through more
    // adds no version.
    if (!more && (fields || before != FieldTexts(now))) {
        // Further fields that do not decode are left as they are, and no version is added.
        if (const std::optional<RecordExtras> kept = DecodeExtras(held.more)) {
            RecordExtras after = WithEarlierVersion(
                *kept, before,
                held.identity.changed != 0 ? held.identity.changed : held.identity.made);
            if (fields) {
                // Given fields replace everything except the history that was just extended.
                QList<RecordVersion> history = after.history;
                after = *fields;
                after.history = history;
            }
            Wipe(held.more);
            held.more = EncodeExtras(after);
        }
    }
    for (QString& text : before)
        Wipe(text);
    for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
        Wipe(held.texts[f]);
        held.texts[f] = (now.*kRecordFields[f].text).toUtf8();
    }
    // Stored further fields that were passed in replace the old ones and leave the change time
    // alone. Any other change sets the change time to now.
    if (more) {
        Wipe(held.more);
        held.more = *more;
    } else {
        held.identity.changed = QDateTime::currentSecsSinceEpoch();
    }
    blocks.Put(held);
    Wipe(held);
    return blocks.Flush(gone);
}

StoreStatus UserRecords::DropHeld(SealedBlocks& blocks, const Match& match)
{
    const QByteArray id = match.stored.id.toUtf8();
    const HeldView* held = blocks.Find(id);
    QList<QByteArray> uids;
    // Only an identifier of exactly 16 bytes is marked deleted. A record missing from its block is
    // still removed and flushed.
    if (held && held->uid.size() == 16)
        uids << held->uid.toByteArray();
    blocks.Remove(id);
    // The mark is written before the blocks are flushed, so a failed mark leaves the blocks
    // unwritten.
    if (StoreStatus marked = FieldsTable(connection_, User().name).MarkDeleted(uids); !marked.ok())
        return marked;
    return blocks.Flush();
}

StoreStatus UserRecords::DropAllHeld()
{
    SealedBlocks blocks(connection_, User().name, *session_->DataKey());
    if (StoreStatus loaded = blocks.LoadAll(); !loaded.ok())
        return loaded;
    QList<QByteArray> uids;
    blocks.ForEach([&uids](const HeldView& held) {
        if (held.uid.size() == 16)
            uids << held.uid.toByteArray();
    });
    if (StoreStatus marked = FieldsTable(connection_, User().name).MarkDeleted(uids); !marked.ok())
        return marked;
    // Identifiers are marked first, and only then is every block dropped.
    return blocks.DropAll();
}

} // namespace kv
