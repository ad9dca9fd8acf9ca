// The fast test that every input position passes before the carver parses from it: a frame's
// magic number, or a first sequence that an independent block can begin with (literals, then a
// match that reaches no further back than them).
#pragma once

#include <cstddef>
#include <cstdint>

// The test of a position reads at most this many bytes from it: a first literal run longer than
// 64 KiB is not taken for a block's start.
inline constexpr size_t start_reach = 0x10000 + 16;

// True when a stream may start at b[i]; b holds avail bytes.
bool may_start(const uint8_t* b, size_t i, size_t avail);

// The first i in [from, to) where may_start holds, or `to`. b holds avail bytes, avail >= to.
size_t next_start(const uint8_t* b, size_t from, size_t to, size_t avail);
