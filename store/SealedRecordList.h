#pragma once

// A sealed user's list of their records as this program last left them: each block of
// records (SealedBlocks.h) with the checksum of its sealed value and the IDs it holds, and
// each record of the earlier form (one sealed value per text) with the checksum of its
// stored texts. It is sealed with the user's data key and
// kept in the user's row of the fields table, changed in the same transaction as every
// record. At login, a record missing from the table, a record whose sealed texts are not
// the ones listed (an older copy put back), and a record the list does not know (a deleted
// one put back) are named: the store cannot tell them apart from the records without it.
// Rolling back the whole file, records and list together, cannot be noticed.

#include "store/SecretKey.h"
#include "store/engine/StoreStatus.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

class StoreConnection;

// A sealed user's list is bound to the user and this byte (beside the sealedAs bytes of
// kRecordFields and kExtrasSealedAs).
inline constexpr unsigned char kRecordListSealedAs = 65;

// ID -> checksum of the stored texts (FieldsTable::Checksum).
using RecordSums = QHash<QString, qint64>;

// The records as stored, against the list.
struct StoredSums
{
    // Records of the earlier form (one sealed value per text) by ID, each with the checksum
    // of its sealed texts; blocks by "#<n>" with what tells their sealed value, and by
    // "@<n>" with which IDs of theirs they hold (a bit for each).
    RecordSums sums;
    QStringList unmatched; // record rows without their held record, and held records whose
                           // row is gone: both deleted or damaged behind the program's back
};

// What a login finds against the list; empty when everything is as listed.
struct RecordListFindings
{
    QStringList missing;     // listed, not in the table
    QStringList older;       // in the table with other sealed texts than listed
    QStringList unlisted;    // in the table, not listed
    bool unreadable = false; // a list is kept but does not open
    bool IsEmpty() const
    {
        return missing.isEmpty() && older.isEmpty() && unlisted.isEmpty() && !unreadable;
    }
};

class SealedRecordList
{
public:
    SealedRecordList(StoreConnection& connection, const QString& owner, const SecretKey& key);

    // The list as kept; nothing when none is kept (a store sealed before lists were kept)
    // or it does not open (`unreadable` then says so).
    StoreOutcome<std::optional<RecordSums>> Read(bool* unreadable = nullptr);
    StoreStatus Write(const RecordSums& sums);
    // Every record of the table as it stands now: the sealed texts of its rows, and its
    // blocks of records (SealedBlocks.h), opened.
    StoreOutcome<StoredSums> Current();
    // The list made anew from the table.
    StoreStatus Rebuild();
    // The table against the list; `current` when the caller has walked the table already
    // (the sealed walk of the login gives it), read here otherwise.
    StoreOutcome<RecordListFindings> Check(const StoredSums* current = nullptr);

private:
    StoreConnection& connection_;
    const QString owner_;
    const SecretKey& key_;
};

} // namespace kv
