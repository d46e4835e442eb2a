#pragma once

// The hand-over between the login window and the windows it leads to. The windows know
// nothing of each other: each says what happened (a login, a button, going back) and this
// piece opens, closes and connects them. It is also the one place a sealed user's main
// window is locked from.

namespace kv {

class Window;

// The login window as the program makes it, with its hand-over: a login opens the main
// window (and, for a sealed user, its lock); "新建" and "管理用户" open their windows,
// modal, which hand the login window's connection back as they go; the main window going
// (返回, the lock, the user gone) takes the login window back.
Window* MakeLoginWindow();
// Loads that login window, not modal (an alive one is brought to the front); false when
// it cannot be created.
bool LoadLoginWindow();
// Start-up: loads the login window and runs the message loop (RunProgram).
int RunLoginWindow();

} // namespace kv
