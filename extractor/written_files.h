// The files a run has written its stream files into, by id, so that a stream-file name that
// is a hard link or a symbolic link of an earlier one is never written over: a hash set whose
// cost per stream file stays fixed however many there are.
#pragma once

#include <cstddef>

#include "checked_io.h"

struct written_files {
    struct slot {
        file_id id;
        bool used;
    };
    slot* slots;
    size_t capacity; // a power of two
    size_t count;
};

// Allocates the first table; false when that is impossible.
bool written_files_init(written_files& w);

// Makes room for one more id, doubling the table when it is half full; false when that is
// impossible.
bool written_files_reserve(written_files& w);

// True when the id is in the set.
bool written_files_has(const written_files& w, const file_id& id);

// Adds the id; written_files_reserve must have made room for it.
void written_files_add(written_files& w, const file_id& id);
