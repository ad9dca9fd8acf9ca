// A small container for tests of whole runs, and a scratch directory with its split set.
#include "container.h"

#include <cstdlib>
#include <stdexcept>

#include "lz4_streams.h"

namespace kit_test {

namespace {

constexpr size_t stream_content_size = 3 * stream_block_size; // more than one trial's output
constexpr size_t container_streams = 2;
constexpr char beg_tag[] = "beg=";
constexpr int hex_base = 16;

} // namespace

// The seeds and sizes are fixed, so the first compressed part starts at offset 3000, right after
// the leading random bytes.
std::string two_stream_container() {
    return make_random(3000, 91) + compress_independent(make_text(stream_content_size, 92)) +
           make_random(70000, 93) + compress_independent(make_binary(stream_content_size, 94)) +
           make_random(1000, 95);
}

std::vector<uint32_t> stream_begins(const std::string& console) {
    std::vector<uint32_t> begins;
    // Each search resumes one byte past the last tag, so begins keeps the order of the console
    // text. From "beg=bb8" strtoul reads 3000 and stops at the first character that is no hex
    // digit; sizeof counts the terminating zero, hence the - 1.
    for (size_t at = console.find(beg_tag); at != std::string::npos;
         at = console.find(beg_tag, at + 1))
        begins.push_back(static_cast<uint32_t>(
            std::strtoul(console.c_str() + at + sizeof beg_tag - 1, nullptr, hex_base)));
    return begins;
}

// The input must be on disk before the extractor runs, and its exit code and stream count are
// checked before 00000001.raw is read.
split_fixture::split_fixture() : input(two_stream_container()) {
    write_file(dir.file("in"), input);
    const run_result r = run("extractor", {"in", "p", "i"});
    if (r.exit_code != 0) throw std::runtime_error("extractor failed");
    begins = stream_begins(r.out);
    if (begins.size() != container_streams) throw std::runtime_error("expected two streams");
    write_file(dir.file("t.raw"), read_file(dir.file("00000001.raw")));
}

std::map<std::string, std::string> split_fixture::snapshot() const {
    std::map<std::string, std::string> files;
    // Takes regular files directly in the directory, keyed by bare name; subdirectories are not
    // entered.
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path().string());
    return files;
}

run_result split_fixture::run(const std::string& program, const std::vector<std::string>& args,
                              run_setup setup) const {
    // Overwrites any cwd the caller set, in this function's own copy of setup.
    setup.cwd = dir.path().string();
    return run_program_with(program_path(program), args, setup);
}

} // namespace kit_test
