/*
 * Turns termination signals into a normal Qt quit. The handler only writes a byte to a
 * non-blocking pipe; a notifier in the event loop drains it and calls quit(). The pipe is
 * process-wide, so a second setup call does nothing.
 */
#include "shell/qt/unix_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace tavrin {

namespace {

int g_pipe[2] = {-1, -1};

void on_signal(int sig) {
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    // Nothing else is async-signal-safe enough; a full pipe means a quit is pending.
    [[maybe_unused]] auto n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void quit_on_termination_signals(QObject* parent) {
    if (g_pipe[0] != -1) return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::cerr << "[tavrin-desktop] signal pipe: " << std::strerror(errno) << '\n';
        return;
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buf[16];
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        QCoreApplication::quit();
    });

    // Handlers go in last, once the pipe they write to exists.
    struct sigaction sa {};
    sa.sa_handler = &on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace tavrin
