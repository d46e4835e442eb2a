/*
 * Keeps the list of live windows and ends the program when that list empties after RunProgram has
 * started the event loop. Each Window registers itself on construction and unregisters on
 * destruction. LoadWindow either brings forward an existing window of the same class or creates
 * and shows a new one, running a nested loop when the window is modal. DestroyWindowDeferred
 * leaves deletion to Qt, and ExitProgram runs the hooks and ends the process at once.
 */
#include "Toolkit.h"

#include "Dialogs.h"
#include "ProgramDirectory.h"
#include "WindowRegistry.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kv {
namespace {

std::vector<Window*>& Alive()
{
    static std::vector<Window*> windows;
    return windows;
}

std::vector<std::function<void()>>& ExitHooks()
{
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

bool loopStarted = false;
bool exiting = false;
QString runDirectoryOverride;

} // namespace

void RegisterAliveWindow(Window* window)
{
    Alive().push_back(window);
}

void UnregisterAliveWindow(Window* window)
{
    std::erase(Alive(), window);
    // The exiting check stops windows destroyed during ExitProgram's hooks from quitting the loop,
    // and an empty list before RunProgram starts the loop ends nothing.
    if (Alive().empty() && loopStarted && !exiting)
        QCoreApplication::exit(0);
}

Window* AliveWindow(const char* kind)
{
    for (Window* window : Alive())
        if (std::strcmp(window->metaObject()->className(), kind) == 0)
            return window;
    return nullptr;
}

bool LoadWindow(const char* kind, const WindowFactory& create, Window* /*parent*/, bool modal)
{
    if (Window* existing = AliveWindow(kind)) {
        if (!existing->IsMarkedForDestruction()) {
            if (existing->isMinimized())
                existing->showNormal();
            else {
                existing->raise();
                existing->activateWindow();
            }
            return true;
        }
        // A marked window is only waiting for its deferred delete, so it is deleted now and a
        // fresh window of the same kind is created in its place.
        delete existing;
    }

    QPointer<QWidget> previouslyActive = QApplication::activeWindow();
    Window* window = nullptr;
    try {
        window = create();
    } catch (...) {
        window = nullptr;
    }
    if (!window)
        return false;

    QPointer<Window> guard(window);
    window->OnCreated();
    // OnCreated may destroy the window itself; the guard is then null, and the load still counts
    // as done.
    if (!guard)
        return true;

    struct Disabled
    {
        QPointer<Window> window;
        bool wasEnabled;
    };
    std::vector<Disabled> disabled;
    if (modal) {
        for (Window* other : Alive()) {
            if (other == window)
                continue;
            disabled.push_back({other, other->isEnabled()});
            other->setEnabled(false);
        }
        window->setWindowModality(Qt::ApplicationModal);
    }
    window->show();
    if (!modal)
        return true;

    // Nested loop until the modal window is destroyed.
    QEventLoop loop;
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    // If the window was already destroyed, its destroyed signal has fired, and exec would never
    // return.
    if (guard)
        loop.exec(QEventLoop::DialogExec);

    for (const Disabled& entry : disabled)
        if (entry.window)
            entry.window->setEnabled(entry.wasEnabled);
    if (previouslyActive && previouslyActive->isVisible())
        previouslyActive->activateWindow();
    return true;
}

void DestroyWindowDeferred(Window* window)
{
    if (!window || window->marked_)
        return;
    window->marked_ = true;
    window->deleteLater();
}

void AddExitHook(std::function<void()> hook)
{
    ExitHooks().push_back(std::move(hook));
}

void ExitProgram(int code)
{
    exiting = true;
    for (const auto& hook : ExitHooks())
        hook();
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit skips static destructors and atexit handlers, so the flushes above are the only thing
    // that gets buffered output out.
    std::_Exit(code);
}

bool MessageLoopStarted()
{
    return loopStarted;
}

int RunProgram(const char* kind, const WindowFactory& create)
{
    QApplication::setQuitOnLastWindowClosed(false);
    if (!LoadWindow(kind, create, nullptr, false))
        ErrorBox(std::nullopt, QStringLiteral("载入启动窗口失败"));
    loopStarted = true;
    // If the startup window failed or closed itself, exec is skipped, since no unregister would
    // ever quit it.
    if (!Alive().empty())
        QApplication::exec();
    loopStarted = false;
    return 0;
}

QString RunDirectory()
{
    if (!runDirectoryOverride.isEmpty())
        return runDirectoryOverride;
    return ProgramDirectory();
}

void SetRunDirectory(const QString& directory)
{
    runDirectoryOverride = directory;
}

} // namespace kv
