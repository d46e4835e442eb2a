#include "tools/PasswordInput.h"

#include "tools/Printable.h"

#include <QByteArray>

#include <bsd/readpassphrase.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kvtool {
namespace {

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

bool ReadPassword(bool fromStandardInput, const QString& user, QString* password, QString* error,
                  const QString& prompt)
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
    // libbsd's readpassphrase asks on the controlling terminal with the echo off and puts
    // the terminal back as it was on every way out: Enter, Ctrl+C and other signals, and
    // Ctrl+Z (echo back on while stopped, off again when continued).
    const QByteArray asked =
        (prompt.isEmpty() ? QStringLiteral("Password of login user %1: ").arg(Printable(user))
                          : prompt)
            .toUtf8();
    char typed[kMaxPasswordBytes + 2];
    const char* read =
        readpassphrase(asked.constData(), typed, sizeof typed, RPP_ECHO_OFF | RPP_REQUIRE_TTY);
    if (!read) {
        *error = errno == ENOTTY || errno == ENXIO || errno == EIO
                     ? QStringLiteral("no terminal to ask for the password on; give it on "
                                      "standard input with --password-stdin")
                     : QStringLiteral("cannot read the password from the terminal");
        explicit_bzero(typed, sizeof typed);
        return false;
    }
    // A line that filled the buffer may have been cut short: refused, never taken in part.
    const std::size_t length = std::strlen(typed);
    if (length > std::size_t(kMaxPasswordBytes)) {
        explicit_bzero(typed, sizeof typed);
        *error = tooLongText;
        return false;
    }
    *password = QString::fromUtf8(typed, qsizetype(length));
    explicit_bzero(typed, sizeof typed);
    return true;
}

} // namespace kvtool
