// The carver's command line: the input, the report's format, where content goes, the shortest
// stream reported and the number of threads.
#pragma once

#include <cstdint>

// The shortest stream reported unless --min-output says otherwise.
inline constexpr uint64_t default_min_output = 4096;

struct carver_args {
    bool json;           // one JSON document instead of the table
    const char* out_dir; // where content files go; nullptr: none written
    bool force;          // content files may replace existing ones
    uint64_t min_output; // streams that decode to fewer bytes are not reported
    unsigned jobs;       // scanning threads
    const char* input;
};

// Reads the command line. --help and --version print to standard output and exit 0; anything
// else that is not a valid command line prints the usage to standard error and exits 2.
carver_args parse_args(int argc, char** argv);
