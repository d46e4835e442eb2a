#pragma once

#include "store/LoginIdentity.h"
#include "store/LoginUsers.h"
#include "store/MergePlan.h"
#include "store/Record.h"
#include "store/RecordExtras.h"
#include "store/SealedRecordList.h"
#include "store/Session.h"
#include "store/engine/StoreStatus.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kv {

class FieldsTable;
class SealedBlocks;
class StoreConnection;
struct HeldRecord;

// What AddMissing did (or, previewed, would do).
struct AddedRecords
{
    QList<Record> added;   // in the order given, with their IDs
    QList<int> duplicates; // positions in the given list of records already held, or
                           // given earlier in the same list
};

// A record held already and the further fields it is to keep (AddMissing).
struct JoinedRecord
{
    Record seen; // as listed
    RecordExtras extras;
};

// The records of one login user, in the record table named after the user, acting
// through the user's session: for a sealed user the texts are sealed on their way in and
// opened on their way out, and nothing decrypted is ever written. Every operation first
// makes sure the session is still on, the connection is open and the logged-in user is
// still the same user; every change happens in one write transaction and is followed by a
// fresh connection. Nothing here shows anything: failures come back with their reason.
class UserRecords
{
public:
    UserRecords(StoreConnection& connection, std::shared_ptr<Session> session);
    // A plain user's records, in a session of their own.
    UserRecords(StoreConnection& connection, LoginIdentity user);

    const LoginIdentity& User() const { return session_->User(); }
    const std::shared_ptr<Session>& CurrentSession() const { return session_; }

    // Every record, in the order the store returns them.
    StoreOutcome<QList<Record>> List();
    // The same records, handed to the visitor one at a time and kept nowhere, for a
    // caller that keeps them its own way. On failure (the same as List's) the visitor may
    // already have seen some records: the caller throws those away.
    // For a sealed user, `sealedSums` gets what CheckRecordList holds against the list kept
    // with the key, taken while the rows are opened.
    StoreStatus Walk(const std::function<void(const RecordUtf8&)>& visit,
                     StoredSums* sealedSums = nullptr);
    // Chooses the record's ID and stores the record's texts under it (its own ID is not
    // looked at), both inside one write transaction, so two copies adding at once never
    // share an ID. Returns the stored record. Incomplete, with nothing stored, when a field
    // every record needs is empty.
    StoreOutcome<Record> Add(const Record& texts);
    // Adds, in one write transaction, every record whose texts no record holds yet and no
    // earlier entry of the list repeats (their IDs are not looked at); the new records get
    // consecutive IDs after the highest. All or nothing. With `preview` the same work is
    // done and then rolled back, so the result says exactly what adding would do and
    // nothing changes.
    // `extras`, when given, holds what each record keeps beyond its texts, in the same
    // order.
    // `joined`: records held already whose further fields become these, in the same
    // transaction (an import that brings more of an account already held). `allNew`: the
    // caller has told the records held from the new ones by a rule of its own, and every
    // record given is added.
    StoreOutcome<AddedRecords> AddMissing(const QList<Record>& records, bool preview = false,
                                          const QList<RecordExtras>& extras = {},
                                          const QList<JoinedRecord>& joined = {},
                                          bool allNew = false);
    // Rewrites the texts of exactly the record seen (ID and texts as listed) with those of
    // `now`; its ID stays. Changed, with nothing touched, when that record differs now or
    // is gone; Incomplete as for Add.
    // The texts it had go into the record's history (RecordExtras::history); with `fields`,
    // its further fields become those as well (its history kept).
    StoreStatus Change(const Record& seen, const Record& now, const RecordExtras* fields = nullptr);
    // Puts back the earlier version at that place of the record's history, as a change:
    // the version it replaces goes into the history in its turn.
    StoreStatus PutBack(const Record& seen, qsizetype version);
    // Deletes exactly the record seen; Changed, with nothing touched, as above.
    StoreStatus Delete(const Record& seen);
    StoreStatus DeleteAll();

    // Every record, as List gives them, and what each keeps beyond its texts (by ID; a
    // record that keeps nothing is not there), read in one transaction. A failure names a
    // record whose further fields cannot be read.
    struct Listed
    {
        QList<Record> records;
        QHash<QString, RecordExtras> extras;
    };
    StoreOutcome<Listed> ListWithExtras();

    // What the record seen keeps beyond its texts; Changed when that record differs now or
    // is gone; a failure with the reason when this store keeps no further fields.
    StoreOutcome<RecordExtras> Extras(const Record& seen);
    // Keeps the extras for exactly the record seen, in one write transaction.
    StoreStatus SetExtras(const Record& seen, const RecordExtras& extras);
    // The extras of every record that keeps some, by record ID, read in one go (for find,
    // when it first needs them). A row that is not its record's own is left out; one that
    // cannot be read is a failure naming the record.
    StoreOutcome<QHash<QString, RecordExtras>> AllExtras();

    // Whether this login user chose to see their passwords hidden (kept in the store, so it
    // comes back at the next login and travels with the store), and keeping the choice.
    // A store that keeps no further fields holds no choice: shown, and a failure to keep.
    StoreOutcome<bool> PasswordsHidden();
    StoreStatus SetPasswordsHidden(bool hidden);

    // Whether this login may export (every record leaves the store as plain text): the
    // password typed again must be this login's own, as LoginUsers::Recheck judges it. The
    // window and the store tool both ask here before an export.
    StoreOutcome<LoginVerdict> MayExport(const QString& typed);

    // A sealed user's records against the list kept with their key (see SealedRecordList.h):
    // what the table holds that this program did not leave there. Empty for a plain user
    // and for a store that keeps no list yet. `walked`: the sums a Walk just gave, so that
    // the table is not read again.
    StoreOutcome<RecordListFindings> CheckRecordList(const StoredSums* walked = nullptr);
    // Takes the table as it stands into the list, once the person was told what was found.
    StoreStatus AcceptRecordList();

    // This login user's records as a merge sees them (see MergePlan.h), with the deletion
    // markers; a sealed user's opened.
    StoreOutcome<MergeSide> ReadMergeSide();
    // Merges another copy's records of this login user into this store, in one write
    // transaction: all of it or nothing. The plan says what changed. A sealed user's
    // records stay sealed; a plain user's store refuses a sealed copy's records (a merge
    // never writes sealed records plain).
    // With `copyName`, the copy's name joins the names this user's records were merged
    // from (FieldsTable::MergedCopies), in the same transaction.
    StoreOutcome<MergePlan> Merge(const MergeSide& theirs, const QString& copyName = {});
    // The same from the other copy's records as `other` (on a connection of its own) reads
    // them, on a second thread while this copy's are read: the two reads are most of a
    // merge's time.
    StoreOutcome<MergePlan> MergeFrom(UserRecords other, const QString& copyName = {});

    // The ID the next record would get now (read only; Add chooses again inside its
    // transaction).
    StoreOutcome<QString> NextId();

    // Seals every record of a plain user and puts the key text in place of both passwords,
    // in one write transaction; WrongPassword when the password is not the user's. The
    // session holds the data key afterwards.
    StoreStatus Seal(const QString& password);
    // Gives a sealed user the described store back: every record plain, both passwords
    // the password as typed; all or nothing, and nothing when a value does not open.
    StoreStatus Unseal(const QString& password);

private:
    StoreStatus Prepare(bool write);
    // Walk's work inside a transaction the caller holds.
    StoreStatus WalkInside(const std::function<void(const RecordUtf8&)>& visit,
                           StoredSums* sealedSums = nullptr, SealedBlocks* held = nullptr);
    // A sealed user's walk: records held in blocks (opened first, on every core; `held`
    // when the caller has them loaded) and records of the earlier form, in the table's order.
    StoreStatus WalkSealed(const std::function<void(const RecordUtf8&)>& visit, StoredSums* sums,
                           SealedBlocks* held);
    // Whether this user's records go into blocks (SealedBlocks.h): a sealed user in a store
    // that keeps the fields table.
    bool KeepsBlocks();
    StoreStatus Finish(StoreStatus status);
    // Runs `keep` on this user's rows of the fields table when the store can keep
    // identities (see FieldsTable::Usable); everything described works without them.
    StoreStatus KeepIdentities(const std::function<StoreStatus(FieldsTable&)>& keep);
    StoreOutcome<qint64> ChooseId();
    // For a sealed user, inside the caller's write transaction: the list kept with the key
    // follows a change (the records stored now, the IDs gone, or every record gone); a
    // store without a list yet gets one made from the table.
    StoreStatus FollowRecordList(const QList<Record>& stored, const QStringList& gone = {},
                                 bool allGone = false);
    // Every record's further fields, by ID, inside the caller's transaction, for a plain
    // user; with `records`, every record as well (the table is then always walked).
    StoreStatus ReadExtras(QHash<QString, RecordExtras>& all, QList<Record>* records);
    // AddMissing's identities when records keep further fields: the stored records, the
    // positions in the given list they came from, and the given extras.
    StoreStatus AddedWithExtras(const QList<Record>& stored, const QList<int>& from,
                                const QList<RecordExtras>& extras);
    // SetExtras inside the caller's write transaction.
    StoreStatus SetExtrasInside(const Record& seen, const RecordExtras& extras);
    // The row of the record seen, found inside the caller's transaction.
    struct Match
    {
        qint64 row = -1;      // the record's row
        bool idIsOwn = false; // its ID is a whole number no other record shares
        Record stored;        // the record as the table holds it (sealed for a sealed user)
        bool held = false;    // a sealed user's record held in its block
    };
    // With `blocks`, a sealed user's record held in a block is found there (its block loaded).
    StoreOutcome<Match> FindSeen(const Record& seen, SealedBlocks* blocks = nullptr);
    // A sealed user's changes to records held in blocks, inside the caller's write
    // transaction, the list kept with the key following: new records (fresh identities, and
    // what each keeps beyond its texts); the record found given the texts `now` (and, with
    // `more`, those further fields in place of its own), moved into its block when it had
    // the earlier form; the record found taken out; every record taken out.
    StoreStatus HoldNew(const QList<Record>& records, const QList<QByteArray>& more = {});
    StoreStatus HoldChanged(SealedBlocks& blocks, const Match& match, const Record& now,
                            const std::optional<QByteArray>& more = std::nullopt,
                            const RecordExtras* fields = nullptr);
    // A plain user's change in the fields table: the record's times, and the version before
    // the change kept in its history (with `fields`, those further fields put in place).
    StoreStatus ChangedKeepingEarlier(FieldsTable& table, const Record& before, const Record& after,
                                      const RecordExtras* fields);
    StoreStatus DropHeld(SealedBlocks& blocks, const Match& match);
    StoreStatus DropAllHeld();
    // AcceptRecordList's work on blocks: record rows without their held record, and held
    // records without their row, taken out.
    StoreStatus DropUnmatched(const SecretKey& key);
    // Merge's work inside the caller's write transaction.
    StoreOutcome<MergeSide> ReadMergeSideInside();
    StoreOutcome<MergePlan> MergeReading(const std::function<StoreOutcome<MergeSide>()>& theirs,
                                         const QString& copyName);
    StoreStatus ApplyMerge(const MergePlan& plan);
    // A sealed user's side: records held in blocks with their identities and fields, those
    // of the earlier form by their texts alone.
    StoreOutcome<MergeSide> ReadSealedMergeSide();
    // Before a sealed user's merge: records of the earlier form move into their blocks, as
    // they are (their times kept), so that the merge writes blocks only.
    StoreStatus MoveIntoBlocks();
    StoreStatus ApplySealedMerge(const MergePlan& plan);

    // The record as it goes into the store under its ID: its texts sealed for a sealed
    // user, as given otherwise; empty when a text could not be sealed.
    std::optional<Record> ForStore(const Record& record) const;
    // Rewrites every record's texts inside the caller's write transaction: sealed
    // (the records taken out and put back), or opened (rewritten in place).
    StoreStatus SealAll(const SecretKey& key);
    // `held`: the records opened from blocks, for the caller to give their rows in the
    // fields table once the rows of the earlier form are opened.
    StoreStatus OpenAll(const SecretKey& key, QList<HeldRecord>& held);

    StoreConnection& connection_;
    std::shared_ptr<Session> session_;
};

} // namespace kv
