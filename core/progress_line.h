// One progress line on standard error while a long run goes on, shown only where standard
// error is a terminal, so that scripts and the programs' specified console bytes never see it.
// A process has one terminal line, so the line is the process's own: the functions below share
// it.
#pragma once

#include <cstdint>

// What a run counts its progress in.
enum class progress_unit {
    bytes,   // shown in KiB, MiB, ... with a speed per second
    entries, // shown as a count with a rate per second
};

// Sets the line up for a run of `total` units (0 when unknown, as for a pipe: no percentage).
// Nothing is drawn before the run has gone on for a moment, so a short run shows no line.
// `found_name` names what the updates' `found` counts, as "streams". A line still standing
// when the process exits is cleared then.
void progress_start(const char* program, progress_unit unit, uint64_t total,
                    const char* found_name);

namespace progress_detail {
extern bool active; // standard error is a terminal
void draw(uint64_t done, uint64_t found);
} // namespace progress_detail

// Called from a main loop as often as it likes: a branch alone where standard error is no
// terminal, and a look at the clock where it is; the line is redrawn a few times a second.
inline void progress_update(uint64_t done, uint64_t found) {
    if (progress_detail::active) [[unlikely]]
        progress_detail::draw(done, found);
}

// Takes the line off the terminal, to be drawn again at the next update that is due; called
// before a program writes a line of its own, since standard output may be the same terminal,
// and at the end of the run.
void progress_hide();

// The size of a regular file, or 0 where it has none to tell (a pipe, a device, an error).
uint64_t progress_file_size(const char* path);
