#pragma once

#include "windows/LoginWindow.h"

namespace kv {

// Starts deriving the store's key on a thread, first thing in main, so that it runs beside
// the making of the application and the login window (whose creation opens the store).
void StartStoreKeyDerivation();

// What the program installs before its first window: Qt's Chinese translation (when
// present), the store's host (driver dialogs and the type-mismatch stop) and the exit
// hook that closes store connections.
void PrepareProgram();

} // namespace kv
