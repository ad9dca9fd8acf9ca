// Decoding one stream file as the unpacker does, without keeping its output: how long the file
// is, how many bytes it decodes to, and how the decode ends.
#pragma once

#include <cstdint>
#include <cstdio>

enum class stream_end {
    clean, // the input ended where a token would begin
    bad,   // a match offset reached before the first decoded byte
    cut,   // the input ended inside a sequence, so its offset is missing (bad data too)
};

struct stream_probe {
    uint64_t cut_length;     // the stream file's bytes
    uint64_t decoded_length; // the bytes the unpacker writes for it
    stream_end end;
    int32_t bad_offset; // for bad and cut: the offset as the unpacker prints it
};

// Decodes the opened stream file to its end; a read error fails naming the file.
stream_probe probe_stream(FILE* in, const char* name);
