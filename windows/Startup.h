#pragma once

#include "windows/LoginWindow.h"

#include <thread>

namespace kv {

// Starts, first thing in main, one thread that loads the font configuration, decodes the
// banner and derives the store's key, beside the making of the application and the login
// window (whose first text needs the fonts and whose creation opens the store). It ends
// by itself within milliseconds; main joins it before returning.
std::thread StartWorkAhead();

// What the program installs before its first window: Qt's Chinese translation (when
// present), the store's host (driver dialogs and the type-mismatch stop) and the exit
// hook that closes store connections.
void PrepareProgram();

} // namespace kv
