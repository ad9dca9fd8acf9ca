// Writing the split set's bookkeeping: stream-file names and numbers, and the gap index, one
// little-endian 32-bit gap count per stream file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "written_files.h"

// Largest gap count that an index entry can hold. Test builds may set a smaller limit so the
// way longer gaps are split can be exercised on small inputs.
#ifndef KIT_GAP_COUNT_LIMIT
#define KIT_GAP_COUNT_LIMIT 0xFFFFFFFFu
#endif
inline constexpr uint32_t gap_count_max = KIT_GAP_COUNT_LIMIT;

// "%08X.raw" and the terminating zero, appended to the prefix.
inline constexpr size_t stream_name_tail_size = 8 + 4 + 1;

struct split_set {
    FILE* index;
    char* name;      // the prefix, then the numbered file name
    char* name_tail; // just behind the prefix
    uint32_t stream_no;
    uint32_t gap_count;    // plain bytes since the last gap count was written
    written_files written; // the files the stream files so far went into
};

// Binds the gap index and sizes the name buffer once for the prefix (may be empty).
void split_set_init(split_set& ss, FILE* index, const char* prefix);

// Names the next stream file, uses up its number and creates it. Returns nullptr when the
// file cannot be created, or when it is one of the run's open files (the input, the plain
// stream, the gap index, the console), a file that an earlier stream file of the run went into
// (its name a hard link or a symbolic link of that one), or a symbolic link to anything but a
// regular file (a device or a pipe, which would not give its bytes back to be joined); such a
// file is left untouched.
FILE* create_stream_file(split_set& ss);

// Appends the gap count to the index and starts counting again from 0.
void write_gap_count(split_set& ss);
