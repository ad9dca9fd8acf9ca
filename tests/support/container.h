// A small container for tests of whole runs (plain bytes and two real streams), a scratch
// directory holding it with its split set, and the stream offsets that the extractor's console
// lines report.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "run_setup.h"
#include "test_support.h"

namespace kit_test {

// Random bytes, a stream, random bytes, a stream, random bytes: the extractor finds both
// streams, each longer than one 256 KiB trial, so each of its stream files takes several writes.
std::string two_stream_container();

// The offsets of the beg= lines in an extractor's console, in order.
std::vector<uint32_t> stream_begins(const std::string& console);

// A scratch directory holding the container as "in", its split set "p", "i", 00000000.raw
// and 00000001.raw, made by the extractor, and "t.raw", a copy of the second stream file.
class split_fixture {
  public:
    split_fixture();

    temp_dir dir;
    std::string input;
    std::vector<uint32_t> begins; // of the two streams

    // Every regular file in the directory, by name, with its bytes.
    std::map<std::string, std::string> snapshot() const;

    // Runs a program in the directory; setup.cwd is set here.
    run_result run(const std::string& program, const std::vector<std::string>& args,
                   run_setup setup = {}) const;
};

} // namespace kit_test
