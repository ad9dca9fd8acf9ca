// The stop request: a flag set by the signal handler, read by the program's main loop.
#include "stop_request.h"

#include <csignal>
#include <cstdlib>

namespace {

constexpr int signal_exit_base = 128; // the exit code of a program ended by signal n is 128 + n

volatile std::sig_atomic_t requested = 0;

extern "C" void on_stop_signal(int signal_number) {
    requested = signal_number;
}

void route(int signal_number) {
#ifdef _WIN32
    std::signal(signal_number, on_stop_signal);
#else
    struct sigaction on_stop = {};
    on_stop.sa_handler = on_stop_signal;
    on_stop.sa_flags = SA_RESTART; // no read or write fails for the signal's sake
    sigemptyset(&on_stop.sa_mask);
    sigaction(signal_number, &on_stop, nullptr);
#endif
}

} // namespace

void stop_request_install(unsigned which) {
    if ((which & stop_on_interrupt) != 0) {
        route(SIGINT);
        route(SIGTERM);
#ifdef SIGHUP
        route(SIGHUP);
#endif
    }
#ifdef SIGPIPE
    if ((which & stop_on_broken_pipe) != 0) route(SIGPIPE);
#endif
}

int stop_requested() {
    return requested;
}

void stop_exit(int signal_number) {
#ifndef _WIN32
    // Ended by the signal itself, a shell or a caller waiting for the program tells an
    // interrupted run from one that failed.
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal_number);
#endif
    std::_Exit(signal_exit_base + signal_number);
}
