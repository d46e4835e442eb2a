#pragma once

// The table beside the described ones (design: records beyond three texts). The described
// tables stay as they are; this one keeps, per login user and record ID, what their columns
// cannot: the record's identity and its times (and, in time, its further fields, its history
// and deletion markers). Nothing here is read at login: a plain user's login and list never
// touch it.
//
// One row per record that has an identity, keyed by k = owner << 40 | ID (IDs from 0 to
// 2^40 - 1; a record with another ID gets no row). Owners are the login users, numbered in
// rows of their own under negative keys (k = -n, `more` holding the exact name), so that a
// row costs no name and stays with its user whatever happens to the table of login users.
// Each record row holds a checksum of the record as the described table holds it (ID and
// stored texts, with the owner's name): IDs are reused, and an older copy of the program or
// the described statements can delete a record behind our back, so a row whose checksum does
// not match its record is never taken for that record's.

#include "store/LoginUserTimes.h"
#include "store/Record.h"
#include "store/engine/StoreStatus.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace kv {

class StoreConnection;

// The table's name; the engine compares it ignoring the letter case of A to Z.
inline constexpr char kFieldsTable[] = "keyvora_fields";
bool IsFieldsTableName(const QString& name);
// Its columns, in order, as the program makes it.
QStringList FieldsTableColumns();

// A record deleted: its identity and when.
struct DeletionMarker
{
    QByteArray uid;
    qint64 when = 0; // seconds since 1970 (UTC)

    friend bool operator==(const DeletionMarker&, const DeletionMarker&) = default;
};

// A record's identity.
struct RecordIdentity
{
    QByteArray uid;          // 16 random bytes
    qint64 made = 0;         // seconds since 1970 (UTC); 0 when not known
    qint64 changed = 0;      // seconds since 1970 of the last change; 0 when never changed
    bool givenLater = false; // the record was there before it got its identity (made is 0)

    friend bool operator==(const RecordIdentity&, const RecordIdentity&) = default;
};

// One login user's rows, inside the write transaction the caller holds. Records are given
// as the described table holds them (a sealed user's texts sealed).
class FieldsTable
{
public:
    FieldsTable(StoreConnection& connection, const QString& owner);

    // Whether this store can keep identities: Unusable, with the reason, when a login
    // user has the table's name or a table of that name is not this program's. Everything
    // described works either way.
    StoreStatus Usable();

    // New records: a fresh identity each, made now; with `more`, what each record keeps
    // beyond its texts (in the same order; an empty one for a record that keeps nothing).
    StoreStatus Added(const QList<Record>& stored, const QList<QByteArray>& more = {});
    // A record changed from `before` to `after` (same ID): its identity stays, changed now;
    // a record that had no identity of its own gets one, marked given later.
    StoreStatus Changed(const Record& before, const Record& after);
    // Records rewritten with their identities kept (sealing, unsealing): each record's
    // checksum before and after.
    struct Rewrite
    {
        QString id;
        qint64 before = 0;
        qint64 after = 0;
    };
    StoreStatus Rewritten(const QList<Rewrite>& rewrites);
    // A record deleted: its row goes, when it is the record's own.
    // Unmarked, for a caller that sets the markers itself (a merge).
    StoreStatus Deleted(const Record& stored, bool mark = true);
    StoreStatus DeletedAll();
    // The login user is gone: every row of theirs, and their number.
    StoreStatus Forget();

    // What the record keeps beyond its texts (`more`), as stored; empty when it has no row of
    // its own or keeps nothing.
    StoreOutcome<QByteArray> More(const Record& stored);
    // Keeps `more` for the record; a record without an identity gets one, given later.
    StoreStatus SetMore(const Record& stored, const QByteArray& more);

    // Every row of the owner that keeps something beyond its texts, with the checksum it
    // holds: the caller takes a row only for the record that checksum fits.
    struct KeptMore
    {
        QString id;
        qint64 sum = 0;
        QByteArray more;
    };
    StoreOutcome<QList<KeptMore>> AllMore();

    // Rewrites what each row of the owner keeps beyond its texts (sealing, unsealing):
    // `rewrite` gives the new form for the record's ID and the old form, or the failure
    // that stops the rewrite.
    StoreStatus RewriteMore(
        const std::function<StoreOutcome<QByteArray>(const QString& id, const QByteArray& more)>&
            rewrite);

    // The names of the sync engine's conflict copies this owner's records were merged from
    // (see ConflictCopies.h), and keeping them.
    StoreOutcome<QStringList> MergedCopies();
    StoreStatus SetMergedCopies(const QStringList& names);

    // Whether the owner chose to see passwords hidden in the list, and keeping the choice.
    StoreOutcome<bool> PasswordsHidden();
    StoreStatus SetPasswordsHidden(bool hidden);

    // A value kept for the owner rather than a record (a sealed user's list of records, see
    // SealedRecordList.h), in the owner's row: empty when there is none.
    StoreOutcome<QByteArray> OwnerValue();
    StoreStatus SetOwnerValue(const QByteArray& value);

    // Every record row of the owner, with its checksum (the caller takes a row only for the
    // record that checksum fits), identity and `more`.
    struct RecordRow
    {
        QString id;
        qint64 number = 0; // the ID as a number
        qint64 sum = 0;
        RecordIdentity identity;
        QByteArray more;
    };
    StoreOutcome<QList<RecordRow>> AllRecordRows();
    // The same rows handed over one at a time as the walk reads them (the views hold while
    // `visit` runs): a merge reads every row of a large table without a copy of each.
    struct RecordRowView
    {
        qint64 number = 0;
        qint64 sum = 0;
        QByteArrayView uid;
        qint64 made = 0;
        qint64 changed = 0;
        QByteArrayView more;
    };
    StoreStatus WalkRecordRows(const std::function<void(const RecordRowView&)>& visit);
    // Puts the record's row in place with this identity (a merge's: from another copy, or
    // shared by both) and `more`, whatever row the ID had.
    StoreStatus Keep(const Record& stored, const RecordIdentity& identity, const QByteArray& more);
    // The same for many records at once (one statement prepared for all).
    struct Kept
    {
        Record stored;
        RecordIdentity identity;
        QByteArray more;
    };
    StoreStatus Keep(const QList<Kept>& kept);

    // The owner's deletion markers: the identities of their records deleted within the time
    // markers are kept (see MergePlan.h), oldest first. Deleted and DeletedAll add them.
    StoreOutcome<QList<DeletionMarker>> DeletionMarkers();
    // Marks these identities deleted now.
    StoreStatus MarkDeleted(const QList<QByteArray>& uids);
    // Keeps these markers in place of the owner's, leaving out the ones older than that.
    StoreStatus SetDeletionMarkers(const QList<DeletionMarker>& markers);

    // Store-wide, whatever the owner: every login user's times (see LoginUserTimes.h). A
    // store that keeps no identities yet keeps none.
    StoreOutcome<QList<LoginUserTime>> LoginUserTimes();
    StoreStatus SetLoginUserTimes(const QList<LoginUserTime>& times);
    // Notes that the login user `name` was made, got a new password or was deleted now, when
    // the store keeps identities; no table is made for it.
    StoreStatus NoteLoginUser(const QString& name, LoginUserTime::What what);
    // Every row of the owner as stored, each keyed apart from the owner's number (the record's
    // ID, or the slot), for a login user that moves to another copy of the store whole;
    // and putting them in place for this owner (made here when there is none). Values are
    // carried as the engine gives them as text (hex for the blobs), an empty one for none.
    struct OwnRow
    {
        qint64 key = 0;
        bool slot = false; // key is a slot of the owner's, not a record ID
        QByteArray uidHex, made, changed, sum, moreHex;
    };
    StoreOutcome<QList<OwnRow>> OwnRows();
    StoreStatus PutOwnRows(const QList<OwnRow>& rows);
    // The latest time anything of the owner's was made or changed in this table (records,
    // blocks, deletion markers, choices); 0 when nothing says.
    StoreOutcome<qint64> LastChange();

    // A sealed user's blocks of records (see SealedBlocks.h), by number, each as sealed;
    // numbers from 0 to kMostBlocks - 1.
    static constexpr qint64 kMostBlocks = (qint64(1) << 23) - 16;
    StoreOutcome<QList<std::pair<qint64, QByteArray>>> Blocks();
    StoreOutcome<QByteArray> Block(qint64 block);
    // Keeps the block's sealed value; an empty one takes the block's row away.
    StoreStatus SetBlock(qint64 block, QByteArrayView sealed);
    StoreStatus DropBlocks();
    // Takes out the rows of these records, whatever they hold (their records moved into
    // blocks).
    StoreStatus DropRecordRows(const QList<QByteArray>& ids);

    // The identity of the record, when it has one of its own.
    StoreOutcome<std::optional<RecordIdentity>> IdentityOf(const Record& stored);

    // The checksum a record row holds for the record: of its ID and its stored texts (in
    // the order of kRecordFields), as text or as UTF-8.
    static qint64 Checksum(const QString& owner, const Record& stored);
    static qint64 Checksum(const QString& owner, QByteArrayView id, const QByteArrayView* texts);
    // The same with the owner's name as UTF-8 (a walk over many records converts it once).
    static qint64 ChecksumUtf8(QByteArrayView owner, QByteArrayView id,
                               const QByteArrayView* texts);

private:
    // The owner's number, made when `make` and there is none; 0 when there is none.
    // Kept once known, for the object's life (one transaction, as a rule).
    StoreOutcome<qint64> Owner(bool make);
    StoreOutcome<qint64> FindOwner(bool make);
    // Whether the store has the table.
    StoreOutcome<bool> Exists();
    // Sets a blob column of the row with the key; an empty value is no value.
    StoreStatus SetBlob(const char* column, qint64 k, QByteArrayView value);
    // The value of one of the owner's rows (see FieldsRows.h), and setting it.
    StoreOutcome<QByteArray> OwnerSlot(int slot);
    StoreStatus SetOwnerSlot(int slot, const QByteArray& value);
    // The identities of the rows the condition picks, and their deletion now.
    StoreOutcome<QList<QByteArray>> UidsWhere(const QString& condition);
    StoreStatus Insert(qint64 owner, const QList<Record>& stored, bool givenLater,
                       const QList<QByteArray>& more = {});

    StoreConnection& connection_;
    const QString owner_;
    qint64 ownerNumber_ = 0; // once known: owners keep their numbers until Forget
};

} // namespace kv
