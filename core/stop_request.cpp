// The stop request: a flag set by the signal handler, read by the program's main loop.
#include "stop_request.h"

#include <csignal>
#include <cstdlib>

namespace {

constexpr int signal_exit_base = 128; // the exit code of a program ended by signal n is 128 + n

extern "C" void on_stop_signal(int signal_number) {
    stop_detail::requested = signal_number;
}

// A signal that the program was started with ignored stays ignored, as nohup and a shell's
// background jobs ask.
void route(int signal_number) {
#ifdef _WIN32
    if (std::signal(signal_number, on_stop_signal) == SIG_IGN) std::signal(signal_number, SIG_IGN);
#else
    struct sigaction was;
    if (sigaction(signal_number, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) return;
    struct sigaction on_stop = {};
    on_stop.sa_handler = on_stop_signal;
    on_stop.sa_flags = SA_RESTART; // no read or write fails for the signal's sake
    sigemptyset(&on_stop.sa_mask);
    sigaction(signal_number, &on_stop, nullptr);
#endif
}

} // namespace

volatile std::sig_atomic_t stop_detail::requested = 0;

void stop_request_install(unsigned which) {
    if ((which & stop_on_interrupt) != 0) {
        route(SIGINT);
        route(SIGTERM);
#ifdef SIGHUP
        route(SIGHUP);
#endif
#ifdef SIGBREAK
        route(SIGBREAK); // Ctrl-Break, on Windows
#endif
    }
#ifdef SIGPIPE
    if ((which & stop_on_broken_pipe) != 0) route(SIGPIPE);
#endif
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
