#pragma once

// A dbus-daemon of the test's own (the session configuration), for a program that watches
// the desktop's buses. It ends with the test program, even when that crashes.

#include <QByteArray>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvtest {

// Started when made; Address is empty when it did not start.
class PrivateBus
{
public:
    PrivateBus()
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char line[512];
        ssize_t got = 0;
        while (got < ssize_t(sizeof line) - 1) {
            const ssize_t n = read(out[0], line + got, 1);
            if (n <= 0 || line[got] == '\n')
                break;
            got += n;
        }
        close(out[0]);
        address_ = QByteArray(line, got);
    }
    ~PrivateBus()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    QByteArray Address() const { return address_; }

private:
    pid_t pid_ = -1;
    QByteArray address_;
};

} // namespace kvtest
