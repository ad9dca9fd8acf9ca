// Faults in the middle of a run: each program runs with a preloaded library that makes the
// reads, writes, flushes, closes or creation of one of its files fail, and must never exit 0.
// Where the extractor cannot create a stream file, or its mapped input is cut short, what it
// wrote still joins back into a prefix of its input. The same library swaps an output's name
// for a link to an input right before the open, which the programs must catch.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "container.h"
#include "lz4_streams.h"
#include "run_setup.h"
#include "test_support.h"

#ifndef KIT_FAULT_SHIM
#error "KIT_FAULT_SHIM must name the fault-injection library"
#endif

using namespace kit_test;

namespace {

constexpr int exit_ok = 0;
constexpr int extractor_failed = 2;
constexpr int unpacker_input_failed = 2;
constexpr int unpacker_output_failed = 3;
constexpr int joiner_failed = 2;
constexpr uint64_t read_size = 0x10000; // the extractor's and the unpacker's reads

struct fault_case {
    std::string name;
    std::string program;
    std::string file; // the file whose I/O fails
    std::string op;   // read, write, short, flush, close or create
    uint64_t after;   // bytes that pass before the fault
    int exit_code;
};

void PrintTo(const fault_case& c, std::ostream* os) {
    *os << c.name;
}

// The arguments of each program's run in the fixture's directory.
std::vector<std::string> args_of(const std::string& program) {
    if (program == "extractor") return {"in", "p2", "i2"};
    if (program == "unpacker") return {"d", "00000001.raw", "out"};
    return {"p", "i", "out"};
}

std::vector<fault_case> fault_cases() {
    std::vector<fault_case> cases;
    const auto add = [&](const std::string& program, const std::string& file, const std::string& op,
                         uint64_t after, int exit_code) {
        std::string name = program + "_" + file + "_" + op + "_after_" + std::to_string(after);
        for (char& ch : name)
            if (ch == '.') ch = '_';
        cases.push_back({name, program, file, op, after, exit_code});
    };
    const std::vector<std::string> write_ops = {"write", "short"};
    const std::vector<std::string> end_ops = {"flush", "close"};
    const std::vector<std::string> extractor_outputs = {"p2", "i2", "00000000.raw", "00000001.raw"};

    // The extractor: its input, the plain stream, the index and both stream files.
    for (uint64_t after : {uint64_t{0}, uint64_t{1000}, read_size + 7, uint64_t{300000}}) {
        add("extractor", "in", "read", after, extractor_failed);
        add("extractor", "in", "cut", after, extractor_failed);
    }
    for (const std::string& file : extractor_outputs) {
        for (const std::string& op : write_ops)
            for (uint64_t after : {uint64_t{0}, uint64_t{2}, uint64_t{5000}})
                if (file != "i2" || after < 8) add("extractor", file, op, after, extractor_failed);
        for (const std::string& op : end_ops)
            add("extractor", file, op, 0, extractor_failed);
    }
    for (const std::string& file : extractor_outputs)
        add("extractor", file, "create", 0, extractor_failed);

    // The unpacker: its stream file and its output.
    for (uint64_t after : {uint64_t{0}, uint64_t{1000}, read_size + 7})
        add("unpacker", "00000001.raw", "read", after, unpacker_input_failed);
    for (const std::string& op : write_ops)
        for (uint64_t after : {uint64_t{0}, uint64_t{1000}, read_size, 3 * read_size + 5})
            add("unpacker", "out", op, after, unpacker_output_failed);
    for (const std::string& op : end_ops)
        add("unpacker", "out", op, 0, unpacker_output_failed);
    add("unpacker", "out", "create", 0, unpacker_output_failed);

    // The joiner: the plain stream, the index, a stream file and the output.
    for (uint64_t after : {uint64_t{0}, uint64_t{1000}, uint64_t{50000}})
        add("joiner", "p", "read", after, joiner_failed);
    for (uint64_t after : {uint64_t{0}, uint64_t{4}, uint64_t{6}})
        add("joiner", "i", "read", after, joiner_failed);
    for (uint64_t after : {uint64_t{0}, uint64_t{1000}})
        add("joiner", "00000001.raw", "read", after, joiner_failed);
    for (const std::string& op : write_ops)
        for (uint64_t after : {uint64_t{0}, uint64_t{1000}, uint64_t{200000}})
            add("joiner", "out", op, after, joiner_failed);
    for (const std::string& op : end_ops)
        add("joiner", "out", op, 0, joiner_failed);
    add("joiner", "out", "create", 0, joiner_failed);
    return cases;
}

class fault_injection : public ::testing::TestWithParam<fault_case> {};

TEST_P(fault_injection, never_exits_0) {
#ifdef KIT_ASAN
    GTEST_SKIP() << "the sanitizer runtime must be loaded first; the plain build covers this";
#endif
    const fault_case& c = GetParam();
    const split_fixture f;
    const std::string log = f.dir.file("fault.log");
    run_setup setup;
    setup.env = {"LD_PRELOAD=" KIT_FAULT_SHIM, "KIT_FAULT_FILE=" + c.file, "KIT_FAULT_OP=" + c.op,
                 "KIT_FAULT_AFTER=" + std::to_string(c.after), "KIT_FAULT_LOG=" + log};

    const run_result r = f.run(c.program, args_of(c.program), setup);
    ASSERT_TRUE(fs::exists(log)) << "no fault was injected";
    EXPECT_EQ(r.exit_code, c.exit_code);

    if (c.program == "extractor" && c.op == "create" && c.file.ends_with(".raw")) {
        // The README's promise for a stream file that cannot be created.
        const std::vector<uint32_t> begins = stream_begins(r.out);
        ASSERT_FALSE(begins.empty());
        const run_result j = f.run("joiner", {"p2", "i2", "joined"});
        ASSERT_EQ(j.exit_code, exit_ok);
        EXPECT_TRUE(read_file(f.dir.file("joined")) == f.input.substr(0, begins.back()));
    }
}

INSTANTIATE_TEST_SUITE_P(cases, fault_injection, ::testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return info.param.name; });

// A same-user process that swaps an output's name for a symbolic link to an input after any
// check of the name, right before the open: the programs check the file they opened, before
// emptying it, so the input stays as it was.
struct swap_case {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::string swapped; // the output whose name is swapped
    std::string target;  // the input it comes to point to
    int exit_code;
};

void PrintTo(const swap_case& c, std::ostream* os) {
    *os << c.name;
}

class swapped_output : public ::testing::TestWithParam<swap_case> {};

TEST_P(swapped_output, is_caught_by_the_opened_file) {
#ifdef KIT_ASAN
    GTEST_SKIP() << "the sanitizer runtime must be loaded first; the plain build covers this";
#endif
    const swap_case& c = GetParam();
    const split_fixture f;
    const std::map<std::string, std::string> before = f.snapshot();
    const std::string log = f.dir.file("fault.log");
    run_setup setup;
    setup.env = {"LD_PRELOAD=" KIT_FAULT_SHIM, "KIT_FAULT_FILE=" + c.swapped, "KIT_FAULT_OP=swap",
                 "KIT_FAULT_TARGET=" + c.target, "KIT_FAULT_LOG=" + log};
    const run_result r = f.run(c.program, c.args, setup);
    ASSERT_TRUE(fs::exists(log)) << "the name was not swapped";
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(read_file(f.dir.file(c.target)) == before.at(c.target)) << c.target << " changed";
    EXPECT_TRUE(read_file(f.dir.file("in")) == f.input);
}

INSTANTIATE_TEST_SUITE_P(
    cases, swapped_output,
    ::testing::Values(
        swap_case{"extractor_plain", "extractor", {"in", "p2", "i2"}, "p2", "in", extractor_failed},
        swap_case{"extractor_index", "extractor", {"in", "p2", "i2"}, "i2", "in", extractor_failed},
        swap_case{"extractor_stream_file",
                  "extractor",
                  {"in", "p2", "i2", "s_"},
                  "s_00000001.raw",
                  "in",
                  extractor_failed},
        swap_case{"unpacker_output",
                  "unpacker",
                  {"d", "00000001.raw", "out"},
                  "out",
                  "00000001.raw",
                  unpacker_output_failed},
        swap_case{"joiner_output_to_plain", "joiner", {"p", "i", "out"}, "out", "p", joiner_failed},
        swap_case{"joiner_output_to_stream_file",
                  "joiner",
                  {"p", "i", "out"},
                  "out",
                  "00000001.raw",
                  joiner_failed}),
    [](const auto& info) { return info.param.name; });

// The mapped input cut short during the run, at points all over it: the extractor leaves the
// page that cannot be read and stops as on a signal, so what it wrote joins back into the
// input up to a point no later than the cut.
TEST(mapped_input, cut_short_leaves_a_split_set_of_a_prefix) {
#ifdef KIT_ASAN
    GTEST_SKIP() << "the sanitizer runtime must be loaded first; the plain build covers this";
#endif
    const split_fixture f;
    const uint64_t b0 = f.begins[0], b1 = f.begins[1], size = f.input.size();
    const uint64_t page = 4096;
    const std::vector<uint64_t> cuts = {
        0,           1,           1000,      page - 1,    page,         page + 1,    b0 - 1,
        b0,          b0 + 1,      b0 + 5000, b0 + 131072, b0 + 300000,  read_size,   read_size + 7,
        b1 - 70000,  b1 - 1,      b1,        b1 + 1,      b1 + 99999,   b1 + 262144, b1 + 262151,
        size - 1000, size - 4097, size - 2,  size - 1,    2 * read_size};
    for (const uint64_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::string log = f.dir.file("cut.log");
        fs::remove(log);
        write_file(f.dir.file("in"), f.input);
        run_setup setup;
        setup.env = {"LD_PRELOAD=" KIT_FAULT_SHIM, "KIT_FAULT_FILE=in", "KIT_FAULT_OP=cut",
                     "KIT_FAULT_AFTER=" + std::to_string(cut), "KIT_FAULT_LOG=" + log};
        const run_result r = f.run("extractor", {"in", "p2", "i2"}, setup);
        ASSERT_TRUE(fs::exists(log));
        const uint64_t page_end = (cut + page - 1) / page * page;
        if (page_end >= size) {
            EXPECT_EQ(r.exit_code, exit_ok); // every page it reads is still there
            continue;
        }
        EXPECT_EQ(r.exit_code, extractor_failed);
        const run_result j = f.run("joiner", {"p2", "i2", "joined"});
        ASSERT_EQ(j.exit_code, exit_ok);
        const std::string joined = read_file(f.dir.file("joined"));
        EXPECT_LE(joined.size(), cut);
        EXPECT_TRUE(joined == f.input.substr(0, joined.size()));
    }
}

// The extractor run in dir on its file "in", its split set written to the directory out there
// under the environment env: the console and every file it wrote, by name.
std::map<std::string, std::string> extract_in(const temp_dir& dir, const std::string& out,
                                              const std::vector<std::string>& env) {
    fs::create_directory(dir.path() / out);
    run_setup setup;
    setup.cwd = dir.path().string();
    setup.env = env;
    const run_result r = run_program_with(program_path("extractor"),
                                          {"in", out + "/p", out + "/i", out + "/"}, setup);
    EXPECT_EQ(r.exit_code, exit_ok) << out;
    std::map<std::string, std::string> files = {{"console", r.out}};
    for (const auto& e : fs::directory_iterator(dir.path() / out))
        files[e.path().filename().string()] = read_file(e.path().string());
    return files;
}

// The extractor maps its input a few MiB at a time where it can. Where the system refuses a
// mapping, at the start or at any later window, it reads the input instead: the run's console
// and split set stay the same. The input spans several windows, with streams across the
// points where the first ones end, and ends in a stream.
TEST(mapped_input, refused_mappings_leave_the_run_unchanged) {
#ifdef KIT_ASAN
    GTEST_SKIP() << "the sanitizer runtime must be loaded first; the plain build covers this";
#endif
    constexpr size_t mib = 0x100000;
    const std::string streams[] = {compress_independent(make_text(300000, 61)),
                                   compress_independent(make_binary(500000, 62)),
                                   compress_independent(make_text(200000, 63))};
    std::string input = make_random(4 * mib - 100000, 64) + streams[0];
    input += make_binary(6 * mib - 50000 - input.size(), 65) + streams[1];
    input += std::string(mib, '\0') + make_random(4 * mib + 7, 66) + streams[2];
    temp_dir dir;
    write_file(dir.file("in"), input);
    const std::map<std::string, std::string> mapped = extract_in(dir, "mapped", {});
    EXPECT_EQ(stream_begins(mapped.at("console")).size(), std::size(streams));
    EXPECT_EQ(mapped.size(), 3 + std::size(streams));
    for (const int passed : {0, 1, 2}) {
        const std::string name = "refused_after_" + std::to_string(passed);
        const std::string log = dir.file(name + ".log");
        EXPECT_EQ(extract_in(dir, name,
                             {"LD_PRELOAD=" KIT_FAULT_SHIM, "KIT_FAULT_FILE=in", "KIT_FAULT_OP=map",
                              "KIT_FAULT_AFTER=" + std::to_string(passed), "KIT_FAULT_LOG=" + log}),
                  mapped)
            << name;
        EXPECT_TRUE(fs::exists(log)) << name << ": no mapping was refused";
    }
}

// Where the file system shares the input's blocks with the plain stream, the long plain runs
// that lie on the same block boundaries in both are shared, a few MiB at a time, rather than
// written; where it refuses, at the first request or at a later one after sharing part of the
// range, the rest is written. The console and the split set stay the same either way. The
// input's first stream comes after several windows of plain bytes, so that runs are held
// across the windows' moves, and the others at places that no block boundary lines up with.
TEST(shared_blocks, leave_the_run_unchanged) {
#ifdef KIT_ASAN
    GTEST_SKIP() << "the sanitizer runtime must be loaded first; the plain build covers this";
#endif
    constexpr size_t mib = 0x100000;
    std::string input = make_random(5 * mib + 4096 * 7, 71) + make_binary(8 * mib + 1234, 72);
    input += compress_independent(make_text(300000, 73)) + make_random(3 * mib + 77, 74);
    input += compress_independent(make_binary(200000, 75)) + std::string(mib, '\0');
    input += make_text(mib + 5, 76);
    temp_dir dir;
    write_file(dir.file("in"), input);
    const std::map<std::string, std::string> written = extract_in(dir, "written", {});
    EXPECT_EQ(stream_begins(written.at("console")).size(), 2u);
    const auto log_lines = [](const std::string& log, const std::string& what) {
        const std::string text = fs::exists(log) ? read_file(log) : "";
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    for (const int passed : {1000, 0, 1, 2}) {
        const std::string name = "refused_after_" + std::to_string(passed);
        const std::string log = dir.file(name + ".log");
        EXPECT_EQ(
            extract_in(dir, name,
                       {"LD_PRELOAD=" KIT_FAULT_SHIM, "KIT_FAULT_FILE=p", "KIT_FAULT_OP=clone",
                        "KIT_FAULT_AFTER=" + std::to_string(passed), "KIT_FAULT_LOG=" + log}),
            written)
            << name;
        const size_t shared = log_lines(log, "clone"), refused = log_lines(log, "refused");
        if (passed == 1000) {
            // The 13 MiB before the first stream leave in a few pieces, not one per run.
            EXPECT_GE(shared, 2u) << name;
            EXPECT_LE(shared, 6u) << name;
            EXPECT_EQ(refused, 0u) << name;
        } else {
            EXPECT_EQ(shared, static_cast<size_t>(passed)) << name;
            EXPECT_EQ(refused, 1u) << name;
        }
    }
}

} // namespace
