#include "tools/PasswordInput.h"

#include "tools/Printable.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kvtool {
namespace {

// The terminal whose echo is off, and its settings before, for the signal handler.
int gTerminal = -1;
termios gSaved{};

void RestoreEchoAndDie(int signal)
{
    if (gTerminal >= 0)
        tcsetattr(gTerminal, TCSAFLUSH, &gSaved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// One line from a descriptor, without its line end ("\n" or "\r\n"). False on a read
// error or a line longer than kMaxPasswordBytes (an endless source such as /dev/zero);
// end of input ends the line.
bool ReadLine(int fd, QByteArray* line, bool* tooLong)
{
    line->clear();
    *tooLong = false;
    for (;;) {
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0 || c == '\n')
            break;
        // One more byte is allowed for the "\r" of a "\r\n" line end.
        if (line->size() > kMaxPasswordBytes) {
            *tooLong = true;
            line->fill('\0');
            line->clear();
            return false;
        }
        line->append(c);
    }
    if (line->endsWith('\r'))
        line->chop(1);
    if (line->size() > kMaxPasswordBytes) {
        *tooLong = true;
        line->fill('\0');
        line->clear();
        return false;
    }
    return true;
}

} // namespace

bool ReadPassword(bool fromStandardInput, const QString& user, QString* password, QString* error)
{
    QByteArray line;
    bool tooLong = false;
    const QString tooLongText =
        QStringLiteral("the password is longer than %1 bytes; refused").arg(kMaxPasswordBytes);
    if (fromStandardInput) {
        if (!ReadLine(STDIN_FILENO, &line, &tooLong)) {
            *error = tooLong ? tooLongText
                             : QStringLiteral("cannot read the password from standard input: %1")
                                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        *password = QString::fromUtf8(line);
        return true;
    }
    const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (terminal < 0) {
        *error = QStringLiteral("no terminal to ask for the password on; give it on standard "
                                "input with --password-stdin");
        return false;
    }
    const QByteArray prompt =
        QStringLiteral("Password of login user %1: ").arg(Printable(user)).toUtf8();
    termios settings{};
    const bool isTerminal = tcgetattr(terminal, &settings) == 0;
    if (!isTerminal) {
        close(terminal);
        *error = QStringLiteral("cannot turn off the terminal's echo");
        return false;
    }
    gSaved = settings;
    gTerminal = terminal;
    struct sigaction restore
    {
    };
    restore.sa_handler = RestoreEchoAndDie;
    struct sigaction before[4];
    const int kSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int i = 0; i < 4; ++i)
        sigaction(kSignals[i], &restore, &before[i]);
    settings.c_lflag &= ~tcflag_t(ECHO);
    settings.c_lflag |= ICANON;
    bool ok = tcsetattr(terminal, TCSAFLUSH, &settings) == 0;
    if (ok) {
        (void)!write(terminal, prompt.constData(), size_t(prompt.size()));
        ok = ReadLine(terminal, &line, &tooLong);
        tcsetattr(terminal, TCSAFLUSH, &gSaved);
        (void)!write(terminal, "\n", 1);
    }
    for (int i = 0; i < 4; ++i)
        sigaction(kSignals[i], &before[i], nullptr);
    gTerminal = -1;
    close(terminal);
    if (!ok) {
        *error =
            tooLong ? tooLongText : QStringLiteral("cannot read the password from the terminal");
        return false;
    }
    *password = QString::fromUtf8(line);
    return true;
}

} // namespace kvtool
