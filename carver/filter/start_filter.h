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

// In a run of extension bytes (255) from b[i + 1] on, the literal count of a token at i or
// anywhere before the run's last start_reach / 255 bytes exceeds the reach: the first
// position at or after i that may still pass. i itself when b[i + 1] is no extension byte.
size_t past_extension_run(const uint8_t* b, size_t i, size_t avail);

// The first i in [from, to) where may_start holds, or `to`. b holds avail bytes, avail >= to.
// Runs the widest form that the processor has.
size_t next_start(const uint8_t* b, size_t from, size_t to, size_t avail);

// The forms, for the tests: the portable one (16 lanes of the compiler's vector types) and,
// on x86-64, the AVX2 one (32 lanes, byte shuffles). next_start_avx2 is nullptr where the
// build or the processor lacks it.
size_t next_start_portable(const uint8_t* b, size_t from, size_t to, size_t avail);
using next_start_form = size_t (*)(const uint8_t*, size_t, size_t, size_t);
extern const next_start_form next_start_avx2;
