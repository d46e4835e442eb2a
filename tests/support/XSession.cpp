// The X session of the tests of the real program.

#include "support/XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace kvtest {

bool XSession::Start()
{
    // Its warnings are not read: a full pipe would stall the server.
    server_.setStandardErrorFile(QProcess::nullDevice());
    server_.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-noreset", "-screen", "0",
                                           "1024x768x24", "-nolisten", "tcp"});
    if (!server_.waitForStarted(5000))
        return false;
    QByteArray written;
    QElapsedTimer clock;
    clock.start();
    // Polls in 100 ms steps for up to 15 seconds while the server runs. The number can arrive in
    // pieces, so only a complete line is parsed: "12\n" becomes display ":12".
    while (clock.elapsed() < 15000 && server_.state() == QProcess::Running) {
        server_.waitForReadyRead(100);
        written += server_.readAllStandardOutput();
        if (written.endsWith('\n')) {
            bool ok = false;
            const int display = written.trimmed().toInt(&ok);
            if (ok) {
                display_ = QStringLiteral(":%1").arg(display);
                int exitCode = -1;
                // A successful getdisplaygeometry proves that a client can connect, which is the
                // condition for handing out the display.
                Xdotool({"getdisplaygeometry"}, 15000, &exitCode);
                if (exitCode == 0)
                    return true;
            }
            // A full line that is not a number, or a failed query, ends the wait at once instead
            // of waiting out the clock.
            break;
        }
    }
    // Every failure path goes through Stop, so a false return leaves no server running.
    Stop();
    return false;
}

void XSession::Stop()
{
    // Asks the server to end and kills it only if it has not ended within three seconds. On a
    // session never started, or already stopped, this does nothing.
    if (server_.state() != QProcess::NotRunning) {
        server_.terminate();
        if (!server_.waitForFinished(3000)) {
            server_.kill();
            server_.waitForFinished();
        }
    }
}

QProcessEnvironment XSession::Environment() const
{
    // Every helper tool and program started with this environment reaches this session's server.
    // Removing the Wayland variable and naming xcb keeps Qt programs on X11 even under a Wayland
    // desktop.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

QString XSession::Xdotool(const QStringList& arguments, int timeoutMs, int* exitCode) const
{
    QProcess tool;
    tool.setProcessEnvironment(Environment());
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(timeoutMs);
    // A tool that crashed reports -1 instead of the exit code QProcess holds.
    if (exitCode)
        *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

QString XSession::WaitForWindow(const QString& titlePattern, int timeoutMs) const
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // xdotool prints one id per line, so the first line is the first match. The search repeats
        // every 100 ms until the timeout.
        const QString ids = Xdotool({"search", "--onlyvisible", "--name", titlePattern}, 5000);
        if (!ids.isEmpty())
            return ids.split('\n').first();
        QThread::msleep(100);
    }
    return QString();
}

bool XSession::Front(const QString& window) const
{
    for (int attempt = 0; attempt < 40; ++attempt) {
        Xdotool({"windowraise", window});
        Xdotool({"windowfocus", "--sync", window});
        // Focus is checked twice, 20 ms apart, because a program can take it back a moment after
        // it was given. Forty attempts with 100 ms pauses make about four seconds.
        QThread::msleep(attempt == 0 ? 20 : 100);
        if (Xdotool({"getwindowfocus", "-f"}) == window) {
            QThread::msleep(20);
            if (Xdotool({"getwindowfocus", "-f"}) == window)
                return true;
        }
    }
    qWarning("window %s would not stay in front", qPrintable(window));
    return false;
}

void XSession::Keys(const QString& window, const QStringList& keys) const
{
    Front(window);
    // A 40 ms delay between keys.
    QStringList arguments{"key", "--delay", "40"};
    arguments << keys;
    Xdotool(arguments);
}

void XSession::Type(const QString& window, const QString& text) const
{
    Front(window);
    Xdotool({"type", "--delay", "40", text});
}

void XSession::Click(const QString& window, int x, int y) const
{
    Front(window);
    // Moves the pointer until xdotool reports it over this window, raising the window between
    // tries, up to 20 times. The click then goes wherever the pointer is.
    for (int attempt = 0; attempt < 20; ++attempt) {
        Xdotool({"mousemove", "--window", window, QString::number(x), QString::number(y)});
        if (Xdotool({"getmouselocation", "--shell"}).contains("WINDOW=" + window))
            break;
        Xdotool({"windowraise", window});
        QThread::msleep(50);
    }
    Xdotool({"click", "1"});
}

QString XSession::Property(const QString& window, const QString& name) const
{
    QProcess xprop;
    xprop.setProcessEnvironment(Environment());
    // Given a single property name, xprop prints just that property.
    xprop.start(QStringLiteral("xprop"), {"-id", window, name});
    xprop.waitForFinished(15000);
    return QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
}

bool XSession::Screenshot(const QString& window, const QString& path) const
{
    QProcess import;
    import.setProcessEnvironment(Environment());
    import.start(QStringLiteral("/usr/bin/import"), {"-window", window, path});
    // True only when import finishes within 15 seconds with exit code zero.
    return import.waitForFinished(15000) && import.exitCode() == 0;
}

QString PrepareRunDirectory(const QTemporaryDir& dir)
{
    const QString program = dir.filePath(QStringLiteral("keyvora"));
    // The earlier copy is removed first because QFile::copy does not overwrite an existing file.
    // The new copy is made executable by its owner only.
    QFile::remove(program);
    QFile::copy(QStringLiteral(KV_BINARY_DIR "/keyvora"), program);
    QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

bool ProvisionStore(const QString& directory)
{
    QProcess tool;
    tool.start(QStringLiteral(KV_BINARY_DIR "/tools/keyvora-store"), {"init", directory});
    // Success needs the tool to exit normally, with code zero, within 30 seconds.
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

} // namespace kvtest
