// Whether a block's last literals hold bytes that its compressor would have matched had the
// block gone on. Compressors start no match in a block's last bytes, so those bytes stay
// literals even where they repeat earlier output. A compressor that searches every place (the
// high compression ones) leaves no such repeat anywhere else in its literals; fast ones skip
// places and do. Where the parse could end a block there or read on (two stored bytes after the
// end read as a 4-byte match's offset, the next block in step), such a repeat in the last
// literals of a block that has none before speaks for the end.
#pragma once

#include <cstddef>
#include <cstdint>

// The first place where the parse of the independent block b[0, n), which decodes to `decoded`
// bytes, may end with a repeat of 4 bytes or more in its last bytes, where no match may start,
// when no literal run before it leaves a repeat where a match could have started and fit before
// the next one; 0 when there is none. Repeats count within the history window, as the latest
// earlier place of the same 4 bytes. 0 as well when the block does not decode on its own. It
// decodes the block and reads its sequences and its output once. An end counts only after
// `min_places` places in literals were looked at: a few say little of how the compressor
// searched.
size_t first_end_with_repeat(const uint8_t* b, size_t n, uint64_t decoded, size_t min_places);

// What the look at a block's literals found: the first place where it may end with a repeat in
// its last bytes, or else the latest place where it may end before the first repeat in its
// literals (0 for none), with the places looked at up to there.
struct literal_repeats {
    size_t end_with_repeat = 0;
    size_t end_before_repeat = 0;
    size_t looked_before_repeat = 0;
    // The output made up to end_before_repeat, and the place of the repeat in the output.
    uint64_t end_before_output = 0;
    uint64_t repeat_output = 0;
    // Repeats in the literal places after that first one, of a few hundred looked at.
    size_t repeats_after = 0;
    bool repeat = false;
};

// That look at the independent block b[0, n) that decodes to `decoded` bytes, made as
// first_end_with_repeat makes it; nothing found where the block does not decode on its own.
// A compressor that searches every place leaves no repeat inside a block but in its last bytes,
// so its block ends at end_with_repeat, or at end_before_repeat or before.
literal_repeats look_at_literals(const uint8_t* b, size_t n, uint64_t decoded);
