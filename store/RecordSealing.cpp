/*
 * Turns one user's records between plain and sealed form, either all at once or one record at a
 * time. ForStore seals a single record's texts with the session's data key, bound to the user's
 * name and the record's ID. Seal checks the login password, makes a fresh key and its key text,
 * then runs SealAll, seals the further fields, rebuilds the sealed record list and stores the key
 * text in the user's row. Unseal runs the reverse through OpenAll and writes the plain password
 * back. Both run their steps between Prepare and Finish and reopen the connection afterwards, and
 * records whose IDs fall in a block move into or out of SealedBlocks along the way.
 */
#include "store/UserRecords.h"

// Sealing and unsealing all of one user's records, and the sealed form of one record.

#include "store/FieldsTable.h"
#include "store/RecordRow.h"
#include "store/RecordStatements.h"
#include "store/SealedBlocks.h"
#include "store/Sealing.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

#include <QHash>

#include <atomic>
#include <thread>
#include <vector>

namespace kv {

using Kind = StoreStatus::Kind;

// Without a data key the user is plain, and the record goes to the store as it is. Otherwise each
// field is sealed under its own sealedAs with the ID's UTF-8 bytes as context, so a sealed text
// opens only for the same user, field and ID. The plain copy is wiped once it is sealed. An empty
// result from the sealer makes the whole record nullopt, so a partly sealed record is never
// returned.
std::optional<Record> UserRecords::ForStore(const Record& record) const
{
    const SecretKey* key = session_->DataKey();
    if (!key)
        return record;
    const sealing::ValueSealer sealer(*key, User().name);
    const QByteArray id = record.id.toUtf8();
    Record stored;
    stored.id = record.id;
    for (const RecordField& field : kRecordFields) {
        QByteArray plain = (record.*field.text).toUtf8();
        const QByteArray sealed = sealer.Seal(field.sealedAs, id, plain);
        Wipe(plain);
        if (sealed.isEmpty())
            return std::nullopt;
        // fromLatin1 maps each sealed byte to exactly one character, so no byte sequence is
        // altered the way a UTF-8 decode would alter it.
        stored.*field.text = QString::fromLatin1(sealed);
    }
    return stored;
}

// Opens every row of the user's record table with key and writes the plain texts back into the
// same rows. A record whose row texts are all empty and whose ID falls in a block is taken from
// the loaded blocks instead, and it is also appended to held so that Unseal can give back its
// fields-table row. Nothing is written until the walk has read every row. Every plain text kept in
// memory is wiped before returning, whether the call succeeds or fails.
StoreStatus UserRecords::OpenAll(const SecretKey& key, QList<HeldRecord>& held)
{
    // One row's state, kept between the walk and the writes. row is the rowid as the walk read it,
    // and it is bound back as the update's last value.
    struct Opened
    {
        QByteArray row;
        QByteArray texts[kRecordFieldCount];
        FieldsTable::Rewrite rewrite; // the ID and the checksums of the sealed and plain texts
        bool held = false;            // opened from its block
    };
    std::vector<Opened> rows;
    const sealing::ValueSealer sealer(key, User().name);
    SealedBlocks blocks(connection_, User().name, key);
    StoreStatus status;
    // Blocks are loaded only when the fields table is usable. Otherwise status stays ok but
    // nothing can be found in a block, so an empty row with a block-able ID fails with NotOpened.
    if (FieldsTable(connection_, User().name).Usable().ok())
        status = blocks.LoadAll();
    const bool walked =
        status.ok() && connection_.Walk(statements::RecordRows(User().name), [&](RowView& row) {
            // Returning false ends Walk. status then carries this reason, so it is not replaced by
            // the connection's own status below.
            if (!FieldsAreText(row, kRowsFirstField)) {
                status = NotText();
                return false;
            }
            Opened opened{row.Utf8(kRowsRow).toByteArray(), {}, {}, false};
            const QByteArrayView id = row.Utf8(kRowsId);
            QByteArrayView sealedTexts[kRecordFieldCount];
            bool empty = true;
            for (int f = 0; f < int(kRecordFieldCount); ++f) {
                sealedTexts[f] = row.Utf8(kRowsFirstField + f);
                empty = empty && sealedTexts[f].isEmpty();
            }
            // Sealed texts that are all empty mark a record whose texts live in its block. A
            // record with any text in its row is opened from the row.
            if (empty && BlockOf(id)) {
                const HeldView* found = blocks.Find(id);
                if (!found) {
                    status = NotOpened(id, 0);
                    return false;
                }
                // Copy detaches the record from the block's opened bytes, which are wiped when
                // blocks goes out of scope at return.
                held << found->Copy();
                for (std::size_t f = 0; f < kRecordFieldCount; ++f)
                    opened.texts[f] = found->texts[f].toByteArray();
                opened.held = true;
                // A held row gets no rewrite entry. Its fields-table row is written again by
                // Unseal through Keep, but its plain texts still go back into the row in the
                // update below.
                rows.push_back(std::move(opened));
                return true;
            }
            opened.rewrite.id = QString::fromUtf8(id);
            // The before sum covers the sealed texts as stored and the after sum covers the opened
            // ones. Rewritten can then carry the record's fields-table row over from the one sum
            // to the other.
            opened.rewrite.before = FieldsTable::Checksum(User().name, id, sealedTexts);
            for (int f = 0; f < int(kRecordFieldCount); ++f) {
                if (!sealer.Open(kRecordFields[std::size_t(f)].sealedAs, id,
                                 row.Utf8(kRowsFirstField + f), opened.texts[f])) {
                    // A failed field first wipes the fields already opened for this row. f tells
                    // NotOpened which field failed.
                    for (QByteArray& text : opened.texts)
                        Wipe(text);
                    status = NotOpened(id, f);
                    return false;
                }
            }
            QByteArrayView plainTexts[kRecordFieldCount];
            for (std::size_t f = 0; f < kRecordFieldCount; ++f)
                plainTexts[f] = opened.texts[f];
            opened.rewrite.after = FieldsTable::Checksum(User().name, id, plainTexts);
            rows.push_back(std::move(opened));
            return true;
        });
    // Walk stopped and no reason of ours was set, so the failure belongs to the connection.
    if (!walked && status.ok())
        status = connection_.LastStatus();
    // Each row is bound as its plain texts in field order and then its rowid, the order that
    // RecordTextsUpdateParameters declares.
    if (status.ok() &&
        !connection_.ExecuteForEach(statements::RecordTextsUpdateParameters(User().name),
                                    qsizetype(rows.size()), [&](qsizetype k, QStringList& values) {
                                        const Opened& r = rows[std::size_t(k)];
                                        for (const QByteArray& text : r.texts)
                                            values << QString::fromUtf8(text);
                                        values << QString::fromLatin1(r.row);
                                    }))
        status = connection_.LastStatus();
    if (status.ok()) {
        QList<FieldsTable::Rewrite> rewrites;
        rewrites.reserve(qsizetype(rows.size()));
        for (const Opened& r : rows)
            if (!r.held)
                rewrites << r.rewrite;
        // KeepIdentities receives the rewrite as a callback on a FieldsTable. A failure here
        // becomes the returned status, but the wipe below still runs.
        status =
            KeepIdentities([&rewrites](FieldsTable& fields) { return fields.Rewritten(rewrites); });
    }
    // This runs whatever status is, so no plain text read or opened here outlives the call.
    for (Opened& r : rows) {
        for (QByteArray& text : r.texts)
            Wipe(text);
    }
    return status;
}

// Seals every row of the user's record table with key by taking all rows out and inserting them
// again, sealed, while records that qualify move into their blocks. Seal calls Prepare before
// this. A failure partway leaves rows taken out and ends in the rollback that Finish performs.
StoreStatus UserRecords::SealAll(const SecretKey& key)
{
    // texts is overwritten in place by the sealing thread, so anything that needs the plain form
    // (plainSum) is taken during the walk.
    struct Sealed
    {
        QByteArray row;
        QByteArray id;
        QByteArray texts[kRecordFieldCount]; // plain as read, then sealed
        qint64 plainSum = 0;                 // the checksum of the plain record
        bool held = false;                   // goes into its block; put back empty
    };
    std::vector<Sealed> rows;
    StoreStatus status;
    const bool walked = connection_.Walk(statements::RecordRows(User().name), [&](RowView& row) {
        if (!FieldsAreText(row, kRowsFirstField)) {
            status = NotText();
            return false;
        }
        Sealed taken{
            row.Utf8(kRowsRow).toByteArray(), row.Utf8(kRowsId).toByteArray(), {}, 0, false};
        QByteArrayView plainTexts[kRecordFieldCount];
        for (int f = 0; f < int(kRecordFieldCount); ++f) {
            plainTexts[f] = row.Utf8(kRowsFirstField + f);
            taken.texts[f] = plainTexts[f].toByteArray();
        }
        // plainSum is used twice: to recognise the record's own fields-table row below, and as the
        // before side of its rewrite.
        taken.plainSum = FieldsTable::Checksum(User().name, taken.id, plainTexts);
        rows.push_back(std::move(taken));
        return true;
    });
    if (!walked && status.ok())
        status = connection_.LastStatus();
    // Each record whose ID a block can hold, and no other record shares, goes into its block
    // with its identity and further fields (when its row in the fields table is its own);
    // the others keep one sealed value per text.
    QList<HeldRecord> held;
    if (status.ok() && FieldsTable(connection_, User().name).Usable().ok()) {
        const StoreOutcome<QList<FieldsTable::RecordRow>> kept =
            FieldsTable(connection_, User().name).AllRecordRows();
        // A failed read of the fields table becomes status. Every later step checks status, so the
        // sealing does not start at all.
        status = kept.status;
        QHash<QString, const FieldsTable::RecordRow*> keptById;
        if (kept.ok())
            for (const FieldsTable::RecordRow& row : *kept)
                keptById.insert(row.id, &row);
        // IDs are counted over all rows. Two rows with ID "7" make sharing["7"] equal 2, and both
        // then keep sealed texts in their rows instead of sharing one place in a block.
        QHash<QByteArray, int> sharing;
        for (const Sealed& r : rows)
            ++sharing[r.id];
        for (Sealed& r : rows) {
            if (!status.ok() || sharing.value(r.id) != 1 || !BlockOf(r.id))
                continue;
            const FieldsTable::RecordRow* own = keptById.value(QString::fromUtf8(r.id));
            // A fields-table row whose sum differs from the record's plain checksum was kept for
            // other texts, so its identity and further fields are not carried over.
            if (own && own->sum != r.plainSum)
                own = nullptr;
            HeldRecord record;
            record.id = r.id;
            for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
                record.texts[f] = r.texts[f];
                Wipe(r.texts[f]);
            }
            // A kept identity is used only when its uid has the 16 bytes that a block stores.
            // Otherwise the record gets FreshIdentity(true).
            record.identity =
                own && own->identity.uid.size() == 16 ? own->identity : FreshIdentity(true);
            record.more = own ? own->more : QByteArray();
            held << record;
            r.held = true;
        }
    }
    // Sealed on a second thread, in row order, while this one empties the table and puts
    // back each row as soon as it is sealed; each plain text is wiped as soon as its
    // sealed text stands in its place.
    std::atomic<std::size_t> sealedRows{0};
    // sealFailed is only ever raised, never lowered. Every row bound after it is raised gets null
    // texts.
    std::atomic<bool> sealFailed{false};
    // stopSealing lets this thread end the sealer once the put-back is over, so join does not wait
    // for rows that nobody will bind.
    std::atomic<bool> stopSealing{false};
    std::thread sealing;
    if (status.ok()) {
        // The sealer writes rows[k] before it publishes k+1. The callback reads rows[k] only after
        // an acquire load shows more than k rows, so the release/acquire pair makes the sealed
        // texts visible to this thread.
        sealing = std::thread([&] {
            const sealing::ValueSealer sealer(key, User().name);
            for (std::size_t k = 0; k < rows.size() && !stopSealing.load(); ++k) {
                // Held rows are skipped, so they are put back with the texts that Wipe left them.
                for (std::size_t f = 0; f < kRecordFieldCount && !rows[k].held; ++f) {
                    QByteArray sealed =
                        sealer.Seal(kRecordFields[f].sealedAs, rows[k].id, rows[k].texts[f]);
                    Wipe(rows[k].texts[f]);
                    if (sealed.isEmpty())
                        sealFailed.store(true);
                    rows[k].texts[f] = std::move(sealed);
                }
                // For example, after row 0 is sealed the count becomes 1, which frees the callback
                // that waits for k = 0.
                sealedRows.store(k + 1, std::memory_order_release);
                sealedRows.notify_one();
            }
            // Whatever happened, nobody waits for a row any more.
            sealedRows.store(rows.size(), std::memory_order_release);
            sealedRows.notify_one();
        });
    }
    // Taken out and put back rather than rewritten in place: deleting zeroes every page
    // that held a plain text, and the sealed rows go back in the order of their rows,
    // so no cell of a plain text is ever moved to another page (where a fragment of it
    // could stay behind in the free space).
    if (status.ok()) {
        // RecordsTakeOut gives several statements to run in order. The first one that fails stops
        // the rest.
        for (const QString& step : statements::RecordsTakeOut(User().name)) {
            if (!connection_.Execute(step)) {
                status = connection_.LastStatus();
                break;
            }
        }
    }
    if (status.ok() &&
        (!connection_.ExecuteForEachUtf8(
             statements::RecordPutBackParameters(User().name), qsizetype(rows.size()),
             [&](qsizetype k, QList<QByteArrayView>& values) {
                 // Waits until the sealer has published more than k rows. wait returns once the
                 // count differs from done, and the loop loads it again in case it is still not
                 // past k.
                 for (std::size_t done;
                      (done = sealedRows.load(std::memory_order_acquire)) <= std::size_t(k);)
                     sealedRows.wait(done);
                 // A row the sealer did not reach (it failed) is put back empty; the
                 // transaction is rolled back below.
                 const Sealed& r = rows[std::size_t(k)];
                 // The bound views point into rows, and row k no longer changes once the sealer
                 // has published it.
                 values << r.row;
                 for (const QByteArray& text : r.texts)
                     values << (sealFailed.load() ? QByteArrayView() : QByteArrayView(text));
             }) ||
         !connection_.Execute(statements::RecordsTakenOutDrop())))
        status = connection_.LastStatus();
    // This is set only after the put-back has ended, successfully or not. join then waits for the
    // sealer, whose final store leaves no callback blocked.
    stopSealing.store(true);
    if (sealing.joinable())
        sealing.join();
    // A seal failure is reported as NoKey only when no earlier step failed, so the first failure's
    // status is the one returned.
    if (status.ok() && sealFailed.load())
        status = StoreStatus::Failure(Kind::NoKey, QStringLiteral("a record could not be sealed"));
    // Each rewrite pairs a record's plain checksum with the checksum of its sealed texts. Held
    // records are collected instead, so that their fields-table rows, whose data now rides in the
    // blocks, can be dropped.
    if (status.ok()) {
        QList<FieldsTable::Rewrite> rewrites;
        rewrites.reserve(qsizetype(rows.size()));
        QList<QByteArray> heldIds;
        for (const Sealed& r : rows) {
            if (r.held) {
                heldIds << r.id;
                continue;
            }
            QByteArrayView sealedTexts[kRecordFieldCount];
            for (std::size_t f = 0; f < kRecordFieldCount; ++f)
                sealedTexts[f] = r.texts[f];
            rewrites.append({QString::fromUtf8(r.id), r.plainSum,
                             FieldsTable::Checksum(User().name, r.id, sealedTexts)});
        }
        status =
            KeepIdentities([&rewrites](FieldsTable& fields) { return fields.Rewritten(rewrites); });
        if (status.ok() && !held.isEmpty())
            status = FieldsTable(connection_, User().name).DropRecordRows(heldIds);
    }
    if (status.ok() && !held.isEmpty()) {
        // Each block is loaded before Put because Put ignores a record whose block is not loaded.
        // A missing or empty stored block loads as an empty one that Put can fill.
        SealedBlocks blocks(connection_, User().name, key);
        for (const HeldRecord& record : held) {
            if (!(status = blocks.Load(*BlockOf(record.id))).ok())
                break;
            blocks.Put(record);
        }
        // The list is made once everything is sealed (Seal).
        if (status.ok())
            status = blocks.Flush({}, false);
    }
    // Held records and row texts are wiped on every path, including after a failure.
    for (HeldRecord& record : held)
        Wipe(record);
    for (Sealed& r : rows) {
        for (QByteArray& text : r.texts)
            Wipe(text);
    }
    return status;
}

// Seals the records of a logged-in plain user who gives the login password again. An empty
// password is refused even when it matches. Finish is handed the status left by the first step
// that failed, or success.
StoreStatus UserRecords::Seal(const QString& password)
{
    if (!session_->Active())
        return Session::Ended();
    if (session_->Sealed())
        return StoreStatus::Failure(Kind::Failed, QStringLiteral("the records are sealed already"));
    if (password.isEmpty() || password != User().password)
        return StoreStatus::Failure(Kind::WrongPassword,
                                    QStringLiteral("the password is not the login password"));
    // The slow derivation runs before the store is locked.
    SecretKey key = SecretKey::Random();
    const QString keyText =
        key.IsEmpty() ? QString() : sealing::MakeKeyText(User().name, password, key);
    if (keyText.isEmpty())
        return StoreStatus::Failure(Kind::NoKey, QStringLiteral("the key could not be made (out "
                                                                "of memory)"));
    // The IDs kept while the records are taken out stay in memory.
    if (!connection_.EnsureOpen())
        return connection_.LastStatus();
    connection_.Execute(statements::TemporaryInMemory());
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    StoreStatus status = SealAll(key);
    if (status.ok())
        status = KeepIdentities([&](FieldsTable& fields) {
            const sealing::ValueSealer sealer(key, User().name);
            return fields.RewriteMore(
                [&](const QString& id, const QByteArray& plain) -> StoreOutcome<QByteArray> {
                    // The further fields are sealed with the record's ID as context, as its texts
                    // are, and one empty result fails the whole seal.
                    const QByteArray sealed = sealer.Seal(kExtrasSealedAs, id.toUtf8(), plain);
                    if (sealed.isEmpty())
                        return StoreStatus::Failure(Kind::NoKey,
                                                    QStringLiteral("a record could not be sealed"));
                    return sealed;
                });
        });
    if (status.ok())
        status = KeepIdentities([&](FieldsTable&) {
            return SealedRecordList(connection_, User().name, key).Rebuild();
        });
    // From here on the user's row holds the key text in place of the password. Unseal opens that
    // key text with the password to check it.
    if (status.ok() &&
        !connection_.Execute(statements::PasswordUpdateRow(keyText, keyText, User().row)))
        status = connection_.LastStatus();
    status = Finish(status);
    // Reopen runs whether or not Finish succeeded. The session turns sealed only on success, and
    // it takes the key by move.
    connection_.Reopen();
    if (status.ok())
        session_->BecomeSealed(keyText, std::move(key));
    return status;
}

// Opens a sealed user's records back into plain form, given the password the key text was made
// from, and then clears every trace of the sealing: blocks, the owner value and the key text.
StoreStatus UserRecords::Unseal(const QString& password)
{
    if (!session_->Active())
        return Session::Ended();
    if (!session_->Sealed())
        return StoreStatus::Failure(Kind::Failed, QStringLiteral("the records are not sealed"));
    if (StoreStatus storable = CheckStorable({password}); !storable.ok())
        return storable;
    // The password must open the key text to the session's own key; the key opened for the
    // check is wiped at once, and the records open with the session's.
    if (!sealing::OpenKeyText(User().password, User().name, password).Same(*session_->DataKey()))
        return StoreStatus::Failure(Kind::WrongPassword,
                                    QStringLiteral("the password is not the login password"));
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    QList<HeldRecord> held;
    // OpenAll works with the session's key. The key opened for the check above has already been
    // discarded.
    StoreStatus status = OpenAll(*session_->DataKey(), held);
    if (status.ok())
        status = KeepIdentities([&](FieldsTable& fields) {
            const sealing::ValueSealer sealer(*session_->DataKey(), User().name);
            // A further-fields value that does not open names its record in the failure.
            return fields.RewriteMore(
                [&](const QString& id, const QByteArray& sealed) -> StoreOutcome<QByteArray> {
                    QByteArray plain;
                    if (!sealer.Open(kExtrasSealedAs, id.toUtf8(), sealed, plain))
                        return StoreStatus::Failure(
                            Kind::Failed,
                            QStringLiteral("the further fields of record %1 do not open").arg(id));
                    return plain;
                });
        });
    // The records opened from blocks get their rows in the fields table back, plain.
    if (status.ok() && !held.isEmpty()) {
        // The held records lost their fields-table rows when they were sealed. Keep writes each
        // one back with the identity and further fields its block carried.
        FieldsTable fields(connection_, User().name);
        for (const HeldRecord& record : held) {
            Record plain;
            plain.id = QString::fromUtf8(record.id);
            for (std::size_t f = 0; f < kRecordFieldCount; ++f)
                plain.*kRecordFields[f].text = QString::fromUtf8(record.texts[f]);
            status = fields.Keep(plain, record.identity, record.more);
            Wipe(plain);
            if (!status.ok())
                break;
        }
    }
    for (HeldRecord& record : held)
        Wipe(record);
    if (status.ok())
        status = KeepIdentities([](FieldsTable& fields) { return fields.DropBlocks(); });
    if (status.ok())
        status = KeepIdentities([](FieldsTable& fields) { return fields.SetOwnerValue({}); });
    // The plain password replaces the key text in the user's row.
    if (status.ok() &&
        !connection_.Execute(statements::PasswordUpdateRow(password, password, User().row)))
        status = connection_.LastStatus();
    status = Finish(status);
    connection_.Reopen();
    if (status.ok())
        session_->BecomePlain(password);
    return status;
}

} // namespace kv
