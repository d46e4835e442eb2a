#pragma once

// How the fields table lays out its rows (see FieldsTable.h), for the files that read and
// write them; nothing outside them uses this.

#include "store/FieldsTable.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kv::fieldsrows {

// k = ID * kOwners + owner: small keys for the IDs people have, which keeps a row short.
inline constexpr qint64 kOwners = 1024;
inline constexpr qint64 kHighestId = (qint64(1) << 53) / kOwners;

inline const QString kTable = QString::fromLatin1(kFieldsTable);

inline QString CreateStatement()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + kTable +
           QStringLiteral(" (k INTEGER PRIMARY KEY, uid BLOB, made INTEGER, changed INTEGER, "
                          "sum INTEGER, more BLOB)");
}

// The row's key for the record's ID; empty for an ID that gets no row.
inline std::optional<qint64> KeyOf(qint64 owner, const QString& id)
{
    bool number = false;
    const qint64 value = id.toLongLong(&number);
    if (!number || value < 0 || value > kHighestId || QString::number(value) != id)
        return std::nullopt;
    return value * kOwners + owner;
}

// The condition that picks the owner's record rows.
inline QString RecordRowsOf(qint64 owner)
{
    return QStringLiteral(" where k>=0 and k%") + QString::number(kOwners) + u'=' +
           QString::number(owner);
}

inline qint64 Now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// A value kept for the owner rather than a record: in the uid column of the row under
// k = -(owner + slot * kSlots); slot 0 is the owner's own row (its name in `more`).
inline constexpr qint64 kSlots = qint64(1) << 40;
inline qint64 OwnerSlotKey(qint64 owner, int slot)
{
    return -(owner + slot * kSlots);
}

// The condition that picks every row of the owner: records and slots (blocks, markers,
// choices, the owner's own row).
inline QString OwnerRowsOf(qint64 owner)
{
    return RecordRowsOf(owner) + QStringLiteral(" or (k<0 and (-k)%") + QString::number(kSlots) +
           u'=' + QString::number(owner) + u')';
}

// Slot 1 keeps the owner's deletion markers; slot 2 the conflict copies merged from.
inline constexpr int kMarkersSlot = 1;
inline constexpr int kMergedCopiesSlot = 2;
// Slot 3 keeps the owner's choices that travel with the store (hidden passwords).
inline constexpr int kChoicesSlot = 3;

// Owner 0 is no login user: its slot 4 keeps every login user's times (LoginUserTimes.h).
inline constexpr int kLoginUserTimesSlot = 4;

// A sealed user's block n of records is kept in slot kFirstBlockSlot + n.
inline constexpr int kFirstBlockSlot = 16;
static_assert(FieldsTable::kMostBlocks + kFirstBlockSlot <= (qint64(1) << 23));

} // namespace kv::fieldsrows
