#pragma once

// "合并…" of the main window's right-click menu: the logged-in user's records merged from
// another copy of the store (a copy from another machine, a sync engine's conflict copy),
// chosen in a file dialog; afterwards a message says what changed.

#include "windows/ImportExport.h"

class QWidget;

namespace kv {

class StoreConnection;
class UserRecords;

// Asks for the file and for the login password that opens the user in it, merges the
// user's records and then the login users themselves (on `connection`, the user's store),
// and says what changed. True when the records changed (the list is then filled again).
bool MergeRecordsFromCopy(QWidget* window, StoreConnection& connection, UserRecords& records,
                          const FailureReport& report);

// At a login: the user's records merged from each conflict copy a sync engine left beside
// the store (ConflictCopies.h), said in one message when anything was merged, a copy
// removed, or a merge failed. True when the records changed.
bool MergeConflictCopiesAtLogin(StoreConnection& connection, UserRecords& records);

} // namespace kv
