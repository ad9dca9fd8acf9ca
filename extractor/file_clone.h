// Copying a range of the input into an output by sharing the input's blocks, where the file
// system can (copy-on-write file systems): no byte is read or written, so the plain stream of
// an input that is mostly plain costs next to nothing to write. Where the system cannot share
// blocks, nothing here is used: a copy made by the kernel measured slower than writing the
// bytes from the mapped input, which the scan has just read anyway.
#pragma once

#include <cstdint>
#include <cstdio>

struct file_clone {
    int from; // the input's descriptor
    int to;   // the output's
    uint64_t block; // offsets and lengths shared must be multiples of this
};

// Readies `to`, an output that open_output_unchanged opened and that was emptied since, to take
// shared ranges of `from`: it then takes writes at its position, which is kept at its end,
// rather than in append mode, which the system refuses to share blocks into. False, and `to`
// left as it was, where the two are not regular files of one volume; whether the file system
// shares blocks only its first answer tells.
bool file_clone_open(file_clone& c, FILE* from, FILE* to);

enum class clone_result {
    shared,  // the output is n bytes longer and positioned at its end
    refused, // another file system, none that shares blocks, the input cut short meanwhile:
             // the output is as it was, to_size bytes long and positioned at its end
    failed,  // the output could not be put back as it was
};

// Appends the n bytes of the input at from_offset to the output, whose size is to_size, by
// sharing their blocks; both offsets and n are multiples of c.block.
clone_result file_clone_append(const file_clone& c, uint64_t from_offset, uint64_t n,
                               uint64_t to_size);
