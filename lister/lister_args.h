// The lister's command line: the output format and the three split-set names.
#pragma once

struct lister_args {
    bool json;          // one JSON document instead of the table
    const char* plain;  // the plain stream
    const char* index;  // the gap index
    const char* prefix; // put in front of every stream-file name; empty when not given
};

// Reads the command line. --help and --version print to standard output and exit 0; anything
// else that is not a valid command line prints the usage to standard error and exits 2.
lister_args parse_args(int argc, char** argv);
