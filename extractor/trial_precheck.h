// A shortcut for the scan: tells from the input bytes alone that a trial decode would end with
// bad data in its very first sequence, so the driver can pass the byte on without starting
// the decoder. Most positions of ordinary data fail that way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec_state.h"
#include "lz_format.h"

// True only when a fresh trial at p, with [p, end) as its input, would read a whole first
// sequence up to its offset without waiting for input, and that offset would reach before the
// literals given so far. Such a trial is rejected and changes nothing that the driver keeps:
// its output is never read, and no decision of the decoder depends on what the history holds.
// False whenever the decoder might do anything else.
inline bool first_sequence_fails(const uint8_t* p, const uint8_t* end) {
    if (p == end) return false;
    const uint32_t token = *p++;
    uint32_t literals = token >> token_literal_shift;
    if (literals == length_code_extended) {
        uint32_t e;
        do {
            if (p == end) return false;
            e = *p++;
            literals += e; // at most 255 per byte of a 2 MiB look-ahead: no wrap
        } while (e == extension_continues);
    }
    // A run that fills the block ends it before any offset is read.
    if (literals >= default_blk_size) return false;
    if (static_cast<size_t>(end - p) < size_t{literals} + offset_bytes) return false;
    p += literals;
    const uint32_t offset = p[0] | static_cast<uint32_t>(p[1]) << 8;
    return offset > literals; // c_out is the literal count here
}
