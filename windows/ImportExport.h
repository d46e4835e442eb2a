#pragma once

// "导入…" and "导出…" of the main window's right-click menu: records in from another
// keeper's export and out to a CSV file, for the logged-in user only. The work itself is
// the store side's (kvtransfer); this unit asks, shows and says what happened, in Chinese.

#include "store/engine/StoreStatus.h"

#include <QString>

#include <functional>

class QWidget;

namespace kv {

class StoreConnection;
class UserRecords;

// Called with a store failure and the message for a plain failure; returns false when
// the window is going back to the login (the user is no longer the same).
using FailureReport = std::function<bool(const StoreStatus&, const QString&)>;

// Asks for a file, shows what importing it would add and skip, and on OK adds the
// records. Returns true when records were added (the list must be filled again).
bool ImportRecordsFromFile(QWidget* window, UserRecords& records, const FailureReport& report);

// Asks for the login password again, warns that the file is not encrypted, asks for the
// file (the dialog asks before an existing file is replaced), then writes it.
void ExportRecordsToFile(QWidget* window, UserRecords& records, const FailureReport& report);

} // namespace kv
