#pragma once

// A sealed user's records held many to one sealed value. Internal to store/.
//
// The record table keeps each record's row with its ID and three empty texts; everything
// else the record is (its texts, identity, times and further fields) is held in the block
// of its ID: IDs 64 n to 64 n + 63 in block n, kept in the owner's rows of the fields table
// (FieldsTable::Blocks). A block is sealed as one value with the user's data key, bound to
// the user, kBlockSealedAs and the block's number, and holds each record's ID, so a block
// moved to another user or number, or a record moved to another ID, does not open. One
// nonce and one tag for 64 records keep a sealed store near the size of a plain one.
//
// A record whose ID is not a whole number as the program writes it, or is far too large,
// keeps the earlier form: each text sealed in its own column (Sealing.h).

#include "store/FieldsTable.h"
#include "store/Record.h"
#include "store/SealedRecordList.h"
#include "store/SecretKey.h"
#include "store/Session.h"
#include "store/engine/StoreStatus.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kv {

class StoreConnection;

// A block is bound to the user and this byte (beside kRecordListSealedAs).
inline constexpr unsigned char kBlockSealedAs = 66;
inline constexpr qint64 kBlockRecords = 64;

// One record as its block holds it, plain.
struct HeldRecord
{
    QByteArray id;                       // as the record table holds it
    QByteArray texts[kRecordFieldCount]; // UTF-8, in the order of kRecordFields
    RecordIdentity identity;
    QByteArray more; // EncodeExtras' form; empty when the record keeps nothing more
};
// Zeroes the record's texts and further fields.
void Wipe(HeldRecord& record);

// A held record as read from its block: views into the block's opened value.
struct HeldView
{
    qint64 number = 0; // the record's ID
    QByteArrayView texts[kRecordFieldCount];
    QByteArrayView uid;
    qint64 made = 0;
    qint64 changed = 0;
    bool givenLater = false;
    QByteArrayView more;

    HeldRecord Copy() const;
};

// What a walk meets when the sealed text of the field (its place in kRecordFields) of a
// record of the earlier form does not open.
StoreStatus NotOpened(QByteArrayView id, int field);
// A new record's identity, made now; or one given later to a record that had none.
RecordIdentity FreshIdentity(bool givenLater);
// The plain record as its block holds it.
HeldRecord ToHeld(const Record& plain, const RecordIdentity& identity, const QByteArray& more);

// The block that holds the record with this ID; nothing when the ID cannot be held in one.
std::optional<qint64> BlockOf(QByteArrayView id);

// The owner's blocks and list as they stand, read in one transaction for a login that is
// deriving the key meanwhile; nothing when the store keeps no list for them.
std::optional<Session::ReadAhead> ReadBlocksAhead(StoreConnection& connection,
                                                  const QString& owner);

class SealedBlocks
{
public:
    SealedBlocks(StoreConnection& connection, const QString& owner, const SecretKey& key);
    // Zeroes every opened block and every record put.
    ~SealedBlocks();
    SealedBlocks(const SealedBlocks&) = delete;
    SealedBlocks& operator=(const SealedBlocks&) = delete;

    // Reads and opens every block of the owner, on every core; a block that does not open
    // or is damaged is a failure naming it.
    StoreStatus LoadAll();
    // Opens blocks read earlier (Session::ReadAhead), as LoadAll does.
    StoreStatus Open(const QList<std::pair<qint64, QByteArray>>& stored);
    // Reads and opens the block, when it is not loaded yet (no row: an empty block).
    StoreStatus Load(qint64 block);

    // The record held under the ID; its block must be loaded.
    const HeldView* Find(QByteArrayView id) const;
    // The same for a record row of the table, which Account then knows to be there.
    const HeldView* FindRow(QByteArrayView id);
    // Holds the record under its ID (replacing the one held there) or drops it; its block
    // must be loaded. Changes stay here until Flush.
    void Put(const HeldRecord& record);
    void Remove(QByteArrayView id);
    // Every record loaded, block by block in the order of their IDs.
    void ForEach(const std::function<void(const HeldView&)>& visit) const;

    // Writes every block changed, sealed anew (a block left empty goes), and brings the
    // list kept with the key up to date, leaving out the records of the earlier form named
    // in `gone` (unless `followList` is false: the caller makes the list anew itself).
    // Inside the caller's write transaction.
    StoreStatus Flush(const QStringList& gone = {}, bool followList = true);
    // Drops every block of the owner (the records went, or were opened back into the table).
    StoreStatus DropAll();

    // Adds what the loaded blocks give to the sums of the records as stored, and names the
    // held records whose rows FindRow was not asked for.
    void Account(StoredSums& stored) const;

private:
    struct Block
    {
        QByteArray sealed;             // as stored
        QByteArray plain;              // opened
        std::vector<HeldView> records; // in the order of their IDs
        std::deque<HeldRecord> put;    // records put since it was opened
        quint64 rows = 0;              // the places FindRow was asked for
        bool changed = false;
        ~Block();
    };
    Block* Loaded(QByteArrayView id) const;

    StoreConnection& connection_;
    const QString owner_;
    const SecretKey& key_;
    std::map<qint64, Block> blocks_;
    mutable Block* last_ = nullptr; // the block Loaded found last
    mutable qint64 lastNumber_ = -1;
};

} // namespace kv
