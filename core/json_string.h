// Text as a JSON string on standard output, for the programs' --json reports.
#pragma once

// Writes `s` quoted and escaped. Names and paths are bytes; one that is not valid UTF-8 cannot
// be given exactly, so each such byte becomes U+FFFD.
void put_json_string(const char* s);
