#pragma once

// Runs the real program in a real X server: an Xvfb of its own on a free display,
// xdotool for keys and clicks, ImageMagick's import for screenshots.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kvtest {

class XSession
{
public:
    XSession() = default;
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    ~XSession() { Stop(); }

    // Starts Xvfb on a free display. Xvfb picks the display itself (-displayfd) and
    // writes its number once it accepts connections, so two sessions started at the
    // same moment, by this or any other program, never share a server. The display is
    // handed out only after a client has connected to it. False when it cannot start.
    //
    // -noreset: by default an X server resets itself whenever its last client leaves,
    // and a client that connects during the reset is turned away. The tests poll with
    // short-lived xdotool clients while the program is still starting, so without it the
    // program's own first connection now and then met a reset and it ended with "could
    // not connect to display".
    bool Start();
    void Stop();

    QString Display() const { return display_; }

    // The environment for a program shown on this display.
    QProcessEnvironment Environment() const;

    // Runs xdotool with the arguments; returns its standard output, trimmed.
    QString Xdotool(const QStringList& arguments, int timeoutMs = 15000,
                    int* exitCode = nullptr) const;

    // The id of the first visible window whose title matches, waiting up to the timeout;
    // empty when none appeared.
    QString WaitForWindow(const QString& titlePattern, int timeoutMs = 60000) const;

    // Puts the window on top with the input focus and waits until it keeps both. Without
    // a window manager nothing settles this: the window made last stays on top, and a
    // program that activates one of its windows (after closing a dialog, say) takes the
    // focus back a moment later. With two programs on one display, keys and clicks meant
    // for one would then reach the other. False when the window would not stay in front.
    bool Front(const QString& window) const;

    // Puts the window in front (Front) and sends keys.
    void Keys(const QString& window, const QStringList& keys) const;

    // Puts the window in front (Front) and types a text into it.
    void Type(const QString& window, const QString& text) const;

    // Puts the window in front (Front) and clicks at client coordinates of it, once the
    // pointer is over it and not over another window.
    void Click(const QString& window, int x, int y) const;

    // One property of a window as xprop prints it, trimmed: "NAME(TYPE) = value".
    QString Property(const QString& window, const QString& name) const;

    bool Screenshot(const QString& window, const QString& path) const;

private:
    QProcess server_;
    QString display_;
};

// A run directory of its own: a copy of the built program, so that the store, skin.ini
// and the skin library it writes stay in a temporary directory.
QString PrepareRunDirectory(const QTemporaryDir& dir);

// Provisions an empty store in the directory with keyvora-store.
bool ProvisionStore(const QString& directory);

} // namespace kvtest
