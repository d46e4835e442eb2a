#pragma once

#include "windows/LoginWindow.h"

namespace kv {

// What the program does before its first window: starts deriving the store's key on a
// thread, and installs Qt's Chinese translation (when
// present), the store's host (driver dialogs and the type-mismatch stop) and the exit
// hook that closes store connections.
void PrepareProgram();

} // namespace kv
