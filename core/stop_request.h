// A clean stop on a signal: the handler only records which signal came, the program asks at
// points of its own where its files are consistent, stops there, and then ends as the signal
// would have ended it.
#pragma once

#include <csignal>

// Which signals ask for a stop, as flags.
enum stop_signals : unsigned {
    stop_on_interrupt = 1,   // interrupt, terminate, hang-up (Ctrl-C and Ctrl-Break on Windows)
    stop_on_broken_pipe = 2, // a pipe or socket written to that nobody reads any more
};

// Routes the chosen signals to the stop request, but for any that the program was started
// with ignored. A blocked read or write carries on rather than failing; the program stops
// once it returns.
void stop_request_install(unsigned which);

namespace stop_detail {
extern volatile std::sig_atomic_t requested; // set by the handler
} // namespace stop_detail

// The number of the signal that asked for a stop, or 0: one load, for a main loop to ask at
// every step.
inline int stop_requested() {
    return stop_detail::requested;
}

// Ends the program as the signal would have: where the system allows, by raising it again with
// its default action, else with exit code 128 + its number.
[[noreturn]] void stop_exit(int signal_number);
