// The extractor's input as its look-ahead takes it. Where the input is a regular file that the
// system can map, its bytes are scanned where the system keeps them, through a window of the
// file mapped a few MiB at a time: nothing is copied into the program, and nothing is moved
// back to the front of a buffer. Any other input is read into the program's own buffer,
// through which the look-ahead slides. Either way the look-ahead holds the same bytes and grows
// by the same steps; only where they lie differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct input_source {
    FILE* file;
    uint8_t* room; // the buffer that read bytes go to
    size_t room_size;
    // The mapped window of the file; null when the input is read.
    uint8_t* map;
    uint64_t map_offset; // the input offset of map[0]
    size_t map_size;
    size_t window_size; // how much is mapped at once, at most
    uint64_t size;      // the file's size when it was opened, for a mapped input
    uint64_t taken;     // input bytes handed to the look-ahead so far
};

// Sets up the source for an input opened with open_input, mapped through windows of
// window_size bytes (a multiple of the look-ahead's span plus room to slide) where it can be,
// else read into room. failed_exit is the code that the run ends with where the file can no
// longer be sought to after a refused mapping.
void input_source_open(input_source& s, FILE* f, uint8_t* room, size_t room_size,
                       size_t window_size, int failed_exit);

// Runs body(arg), the pass over the input. A mapped page that can no longer be read (a file
// cut short while it is scanned, or a failing device) leaves body where it is, between the
// bytes it has handed on and those it was reading: the result is then false, and everything
// body wrote before stands. body holds nothing that would need to be undone.
bool input_source_guard(const input_source& s, void (*body)(void*), void* arg);

// True while the look-ahead lies in the mapped file, whose bytes another process may change
// under the scan; false while it is the program's own buffer.
bool input_source_mapped(const input_source& s);

// Where the look-ahead starts before anything is taken.
uint8_t* input_source_start(const input_source& s);

// Whether the look-ahead now starting at `next` has room for span bytes from its start where it
// lies, so that input_source_restart leaves it there.
bool input_source_keeps(const input_source& s, const uint8_t* next, size_t span);

// Where the look-ahead now starting at `next`, holding `held` bytes, lies with room for span
// bytes from its start: at `next` itself, or with the same bytes moved or mapped anew.
uint8_t* input_source_restart(input_source& s, uint8_t* next, size_t held, size_t span);

// Puts the next input bytes, at most n, at `at`, the look-ahead's end, which restart left room
// for; returns how many, 0 at the end of the input. A read error exits as read_input does.
size_t input_source_take(input_source& s, uint8_t* at, size_t n);

// Unmaps what is mapped; the file itself stays open.
void input_source_close(input_source& s);
