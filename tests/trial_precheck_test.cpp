// The scan's shortcut for trials that fail in their first sequence: it must claim a failure
// only where the decoder really fails, and the extractor must give the same results with it
// as when it runs every trial in full.
#include <gtest/gtest.h>

#include <filesystem>

#include "coro.h"
#include "lz4_streams.h"
#include "lz_block_decoder.h"
#include "test_support.h"
#include "trial_precheck.h"

namespace {

using namespace kit_test;

constexpr size_t trial_out_size = 0x40000;

// The status of one fresh trial resumption over [p, end), as the extractor runs it.
uint32_t trial_status(codec_state& s, const uint8_t* p, const uint8_t* end) {
    static uint8_t trial_out[trial_out_size];
    codec_begin_decode(s);
    s.in_cur = s.in_beg = p;
    s.in_end = end;
    s.in_eof = 0;
    s.out_cur = s.out_beg = trial_out;
    s.out_end = trial_out + trial_out_size;
    return coro_resume(&s, lz_block_decoder);
}

struct precheck_case {
    const char* name;
    std::string input;
    bool fails;
};

TEST(TrialPrecheck, Cases) {
    const std::string long_run = bytes({0xF0}) + std::string(514, '\xFF') + bytes({0x0F});
    const precheck_case cases[] = {
        {"empty window", "", false},
        {"offset beyond the literals", bytes({0x10, 'a', 2, 0}), true},
        {"offset equal to the literals", bytes({0x10, 'a', 1, 0}), false},
        {"offset 0", bytes({0x20, 'a', 'b', 0, 0}), false},
        {"high offset byte missing", bytes({0x10, 'a', 5}), false},
        {"literals cut off", bytes({0x30, 'a', 'b'}), false},
        {"literal extension cut off", bytes({0xF0, 255}), false},
        {"extended literals, far offset", bytes({0xF0, 3}) + std::string(18, 'x') + "\xFF\x7F",
         true},
        {"a literal run that fills the block", long_run, false},
    };
    for (const precheck_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* p = reinterpret_cast<const uint8_t*>(c.input.data());
        EXPECT_EQ(first_sequence_fails(p, p + c.input.size()), c.fails);
    }
}

// Wherever the shortcut claims a failure, the decoder fails too, at every position of data of
// each kind and with windows that end anywhere.
TEST(TrialPrecheck, ClaimsOnlyRealFailures) {
    auto s = std::make_unique<codec_state>();
    const std::string inputs[] = {make_random(20000, 1), make_text(20000, 2), make_binary(20000, 3),
                                  compress_independent(make_text(40000, 4)).substr(0, 20000)};
    size_t claimed = 0;
    for (const std::string& input : inputs) {
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        for (size_t pos = 0; pos < input.size(); ++pos) {
            const uint8_t* end = data + std::min(input.size(), pos + 1 + pos % 300);
            if (!first_sequence_fails(data + pos, end)) continue;
            ++claimed;
            ASSERT_EQ(trial_status(*s, data + pos, end), status_bad_data) << pos;
        }
    }
    EXPECT_GT(claimed, 10000u);
}

// The extractor with the shortcut and the one that runs every trial give the same console
// lines and the same split set.
TEST(TrialPrecheck, ExtractorResultsDoNotChange) {
    const std::string stream_content = make_text(300000, 5);
    const std::string container = make_text(3000, 6) + compress_independent(stream_content) +
                                  make_random(5000, 7) + make_binary(20000, 8) +
                                  compress_independent(make_text(9000, 9));
    const std::pair<const char*, std::string> inputs[] = {
        {"container", container},
        {"binary records", make_binary(200000, 10)},
        {"a program", read_file(program_path("extractor"))},
    };
    const std::vector<std::vector<std::string>> param_sets = {{}, {"0", "0", "0", "0"}};
    for (const auto& [name, input] : inputs) {
        for (const auto& params : param_sets) {
            SCOPED_TRACE(std::string(name) + (params.empty() ? "" : ", min1 0 entropy 0"));
            std::string results[2];
            const char* programs[2] = {"extractor", "extractor_all_trials"};
            for (int k = 0; k < 2; ++k) {
                temp_dir dir;
                write_file(dir.file("in"), input);
                fs::create_directory(dir.path() / "s");
                std::vector<std::string> args = {"in", "plain", "index", "s/"};
                args.insert(args.end(), params.begin(), params.end());
                const run_result r =
                    run_program(program_path(programs[k]), args, dir.path().string());
                ASSERT_EQ(r.exit_code, 0);
                results[k] =
                    r.out + "|" + read_file(dir.file("plain")) + "|" + read_file(dir.file("index"));
                for (const auto& f : fs::directory_iterator(dir.path() / "s"))
                    results[k] +=
                        "|" + f.path().filename().string() + "=" + read_file(f.path().string());
            }
            EXPECT_TRUE(results[0] == results[1]);
        }
    }
}

} // namespace
