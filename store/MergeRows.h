#pragma once

// What carrying out a merge plan needs of the record table and the merge items, shared by
// a plain and a sealed user's merge. Internal to store/.

#include "store/MergePlan.h"
#include "store/Record.h"
#include "store/engine/StoreStatus.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <optional>

namespace kv {

class StoreConnection;

// The stored form of the item's further fields with its history.
QByteArray MoreWithHistory(const MergeItem& item);
// The rows of a user's table that hold a record with the ID of one of `wanted`, by the
// record each holds (as stored), read in one pass for the whole merge (FindSeen would read
// the table again for each record that changes).
StoreOutcome<QHash<Record, QList<qint64>>>
RowsByRecord(StoreConnection& connection, const QString& table, const QList<Record>& wanted);
// The row of the record, taken so that a twin is found at its own row next time.
std::optional<qint64> TakeRow(QHash<Record, QList<qint64>>& rows, const Record& record);
// What a merge meets when a record it planned for is not there any more.
StoreStatus Gone(const Record& record);

} // namespace kv
