#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace kv {

// The start-up thread, as main holds it.
class WorkAhead
{
public:
    WorkAhead(std::thread thread, std::shared_ptr<std::atomic<bool>> done);
    WorkAhead(WorkAhead&&) = default;
    WorkAhead& operator=(WorkAhead&&) = delete;
    ~WorkAhead();

    // Joins the thread when it has ended and returns true. A thread still running (stuck
    // in a file system that does not answer, say) is let go and false comes back: the
    // caller then ends the process through ExitProgram, never waiting for it.
    bool Finish();

private:
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> done_;
};

// Starts, first thing in main, one thread that loads the font configuration, decodes the
// banner and derives the store's key, beside the making of the application and the login
// window (whose first text needs the fonts and whose creation opens the store). It ends
// by itself within milliseconds; main never waits for it at exit (WorkAhead::Finish).
WorkAhead StartWorkAhead();

// What the program installs before its first window: Qt's Chinese translation (when
// present), the store's host (driver dialogs and the type-mismatch stop) and the exit
// hook that closes store connections.
void PrepareProgram();

} // namespace kv
