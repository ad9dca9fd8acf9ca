// The fast scan, in each form: it stops exactly where the driver's plain path would start a
// stream, whatever the parameters and wherever the calls' stops fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "entropy_gate.h"
#include "first_block_rule.h"
#include "real_trial.h"
#include "scan_form.h"
#include "scan_forms_under_test.h"
#include "scan_material.h"
#include "stream_scan.h"
#include "test_support.h"

namespace {

using namespace kit_test;

class StreamScanForm : public ::testing::TestWithParam<const scan_form*> {};
KIT_FOR_EACH_SCAN_FORM(StreamScanForm);

struct scan_params {
    uint32_t threshold;
    uint32_t min1;
    size_t out_size; // below the chain's and the later-sequence test's least, their paths
};                   // give way to the narrower ones

struct scan_records {
    std::unique_ptr<codec_state> s = std::make_unique<codec_state>();
    std::unique_ptr<entropy_gate> plain_gate = std::make_unique<entropy_gate>();
    std::unique_ptr<entropy_gate> fast_gate = std::make_unique<entropy_gate>();
    std::unique_ptr<stream_scan> scan = std::make_unique<stream_scan>();
};

// A scan of one form, and the memo and run cache of the parse-only trials it is held to.
struct screened_scan {
    explicit screened_scan(const scan_form* form) {
        gate_init(*gate);
        stream_scan_init(*scan, *gate);
        scan->form = form;
        lz_trial_memo_clear(*memo);
        lz_run_cache_clear(*runs);
    }
    std::unique_ptr<entropy_gate> gate = std::make_unique<entropy_gate>();
    std::unique_ptr<stream_scan> scan = std::make_unique<stream_scan>();
    std::unique_ptr<lz_trial_memo> memo = std::make_unique<lz_trial_memo>();
    std::unique_ptr<lz_run_cache> runs = std::make_unique<lz_run_cache>();
};

// Scans the input from its start, with stops that fall anywhere, and checks each stop against
// the plain path: the gate evaluated at every position and every trial where it opens run
// through the decoder (or the parse, given a cache for it). Returns how many streams were found.
size_t expect_stops_of_the_plain_path(scan_records& r, const scan_form* form,
                                      const std::string& input, const scan_params& ps,
                                      std::mt19937& rng, lz_run_cache* parse_runs = nullptr) {
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    gate_init(*r.plain_gate);
    gate_init(*r.fast_gate);
    stream_scan_init(*r.scan, *r.fast_gate);
    r.scan->form = form;
    const scan_input in = {data, input.size(), 0, ps.threshold, ps.min1, ps.out_size};
    size_t accepted = 0;
    size_t from = 0;
    while (from < input.size()) {
        size_t expected = from;
        for (; expected < input.size(); ++expected) {
            const size_t n = std::min(input.size() - expected, gate_window_size);
            if (!gate_evaluate(*r.plain_gate, data + expected, n, expected, ps.threshold)) continue;
            // With a run cache, each trial is worked out by the parse that is held to the
            // decoder, which crosses long zero runs at once.
            const trial_outcome t =
                parse_runs != nullptr
                    ? lz_trial_parse(data + expected, data + input.size(), ps.out_size, parse_runs,
                                     expected)
                    : real_trial(*r.s, data + expected, data + input.size(), ps.out_size);
            if (t.status != status_bad_data && static_cast<uint32_t>(t.c_out) >= ps.min1) break;
        }
        // The driver scans up to 64 KiB at a time; here the stops fall anywhere.
        size_t got = from;
        do {
            const size_t stop = std::min(input.size(), got + 1 + rng() % 5000);
            got = scan_for_stream(*r.scan, in, got, stop);
            if (got < stop) break;
        } while (got < input.size());
        EXPECT_EQ(got, expected) << "threshold " << ps.threshold << " min1 " << ps.min1;
        if (got != expected) return accepted;
        accepted += expected < input.size();
        from = expected + 1 + rng() % 50;
    }
    return accepted;
}

// The fast scan stops exactly where the plain path would start a stream.
TEST_P(StreamScanForm, StopsWhereThePlainPathAcceptsATrial) {
    scan_records r;
    std::mt19937 rng(7);
    const scan_params param_sets[] = {{gate_default_threshold, 4096, trial_out_size},
                                      {0, 4096, trial_out_size},
                                      {0, 0, trial_out_size},
                                      {0x40000, 300, trial_out_size},
                                      {0x70000, 300, trial_out_size},
                                      {gate_default_threshold, 300, 1000}};
    size_t accepted = 0;
    for (const scan_params& ps : param_sets) {
        for (int round = 0; round < 3; ++round) {
            const size_t size = 20000 + rng() % 20000;
            const std::string input =
                round == 2 ? zero_rich(size, rng()) : parse_material(rng, size);
            accepted += expect_stops_of_the_plain_path(r, GetParam(), input, ps, rng);
        }
    }
    EXPECT_GT(accepted, 20u);
}

// Runs of zeros and of 0xFF bytes, where the gate opens everywhere: trials that fill their
// window within a zero run, or read a 0xFF run up to the end of the input, are the same from
// one position to the next, and the scan passes them together. Zero runs around the shortest
// that fills the window, 0xFF runs that reach the end and one that does not; with min1 just
// above what such a trial reports, where the positions are passed, and at it, where the first
// one is a stream.
TEST_P(StreamScanForm, PassesRunsWhoseTrialsAreAlikeAsThePlainPath) {
    scan_records r;
    std::mt19937 rng(8);
    // A zero run of 3072 bytes fills this window. It is larger than the longest literal run that
    // the first-sequence tests tell, which would otherwise fill it before its offset is read.
    constexpr size_t out_size = 4096;
    constexpr uint32_t full_c_out = out_size - 1; // what a trial that fills it reports
    std::string runs_then_noise = make_random(300, 81);
    for (const size_t zeros : {3060u, 3071u, 3072u, 3073u, 3100u, 6000u, 12000u}) {
        runs_then_noise += std::string(zeros, '\0');
        runs_then_noise += make_random(50 + rng() % 100, rng());
    }
    runs_then_noise += std::string(9000, '\xFF') + make_random(200, 82);
    const std::string inputs[] = {
        runs_then_noise, runs_then_noise + std::string(5000, '\xFF'), // 0xFF up to the end
        make_random(500, 83) + std::string(20000, '\0'),              // zeros up to the end
    };
    for (const uint32_t min1 : {full_c_out + 1, full_c_out, 1u}) {
        for (const std::string& input : inputs)
            expect_stops_of_the_plain_path(r, GetParam(), input, {0, min1, out_size}, rng);
    }
}

// A run of 0xFF bytes that ends before the input does: the trial from each position reads a
// literal length that falls by 255 per position, and those longer than the literals at hand
// wait for input with the same output, in_left, and are passed together. After the byte that
// ends the length, in_left zeros, which the trials whose literal runs end inside them follow to
// the end as zero sequences: with min1 one above in_left, the first such position is a stream,
// one byte after the last position passed; with min1 at in_left, the first position of the run
// is. Lengths of in_left around a step of 255, and in_left around the window's size, from which
// on the trials fill their windows instead and report what fits in them.
TEST_P(StreamScanForm, PassesFFRunsWhoseLiteralsRunPastTheEndAsThePlainPath) {
    scan_records r;
    std::mt19937 rng(14);
    constexpr size_t out_size = 4096;
    constexpr int e = 7; // the byte that ends the length
    size_t accepted = 0;
    for (const size_t in_left :
         {size_t{300}, size_t{15 + e + 255 * 3 - 1}, size_t{15 + e + 255 * 3},
          size_t{15 + e + 255 * 3 + 1}, out_size - 1, out_size}) {
        SCOPED_TRACE("literals at hand " + std::to_string(in_left));
        const std::string input = make_random(300, 141) + std::string(2000, '\xFF') + bytes({e}) +
                                  std::string(in_left, '\0');
        for (const uint32_t min1 :
             {static_cast<uint32_t>(in_left) + 1, static_cast<uint32_t>(in_left)})
            accepted +=
                expect_stops_of_the_plain_path(r, GetParam(), input, {0, min1, out_size}, rng);
    }
    EXPECT_GT(accepted, 8u);
}

// Zero runs long enough for trials to fill the whole trial window inside them, where min1 is
// above the 131071 bytes that such a trial reports in its second block: the scan passes them
// together. After each run a literal run that crosses the first block's end, which the trials
// from the run's last positions reach and which makes them streams: the scan must stop at the
// first of them, however the run's length falls against the zero sequences.
TEST_P(StreamScanForm, PassesLongZeroRunsAsThePlainPath) {
    scan_records r;
    auto parse_runs = std::make_unique<lz_run_cache>();
    std::mt19937 rng(9);
    constexpr uint32_t min1 = default_blk_size; // one above a full trial's second block
    constexpr size_t filling = trial_out_size / min_match * (1 + offset_bytes);
    const std::string long_literals = bytes({int{length_code_extended << token_literal_shift}}) +
                                      std::string(trial_out_size / extension_continues, '\xFF') +
                                      std::string(1, '\0');
    for (const size_t extra : {0u, 1u, 2u, 3u, 1000u}) {
        SCOPED_TRACE("zeros " + std::to_string(filling + extra));
        const std::string input = make_random(200, 91) + std::string(filling + extra, '\0') +
                                  long_literals + make_random(trial_out_size + 1000, 92);
        lz_run_cache_clear(*parse_runs);
        EXPECT_GT(expect_stops_of_the_plain_path(r, GetParam(), input, {0, min1, trial_out_size},
                                                 rng, parse_runs.get()),
                  0u);
    }
}

// Valid sequences, each reaching back no further than its own literals, n bytes of them.
std::string valid_sequences(std::mt19937& rng, size_t n) {
    std::string out;
    while (out.size() < n) {
        const uint32_t literals = 2 + rng() % 5;
        out += static_cast<char>(literals << token_literal_shift | rng() % 3);
        out += make_random(literals, rng());
        out += offset_le(1 + rng() % literals);
    }
    return out;
}

// Trials from a run of zeros reach the token after it with 4 bytes of output per 3 bytes of
// run, so of the positions a multiple of 3 apart, the later ones have less output there: once
// one meets bad data in its first block, the rest are passed. After each run a sequence with one
// literal and an offset that only the trials from the first part of the run pass, which then
// fill their window and are streams, so that each remainder changes from streams to bad data
// inside the run, at every alignment of the run's length; runs whose trials all fail, and one
// whose early trials fail only in their second block while the later ones are streams.
TEST_P(StreamScanForm, PassesZeroRunPositionsAfterABadTrialAsThePlainPath) {
    scan_records r;
    auto parse_runs = std::make_unique<lz_run_cache>();
    std::mt19937 rng(12);
    constexpr size_t out_size = 8192; // filled by the valid sequences after a passed offset
    std::string runs = make_random(300, 121);
    for (const size_t zeros : {2999u, 3000u, 3001u, 3002u}) {
        // A trial from q reaches the offset with 4 * ((zeros - (q - run start)) / 3) + 1 bytes;
        // offsets around what the first positions have, in the run's middle, and beyond all.
        const uint32_t most = static_cast<uint32_t>(zeros / 3 * 4 + 1);
        for (const uint32_t offset : {most + 1, most, most - 4, most - 5, 2001u, 2002u, 2003u}) {
            runs += std::string(zeros, '\0') + bytes({0x10, 'a'}) + offset_le(offset) +
                    valid_sequences(rng, 6000);
        }
    }
    // Early trials cross the first block's end in a literal run that later ones end inside;
    // the early ones then read the offset as a token whose offset is bad, the later ones pass
    // it and wait for more input with enough output.
    constexpr uint32_t literals = default_blk_size - 2000;
    const std::string long_literal_run =
        bytes({int{length_code_extended << token_literal_shift}}) +
        std::string((literals - length_code_extended) / extension_continues, '\xFF') +
        bytes({int{(literals - length_code_extended) % extension_continues}}) +
        make_random(literals, 122) + bytes({0x10, 'a', 0xFF, 0xFF});
    const std::string crossing = make_random(300, 123) + std::string(3001, '\0') + long_literal_run;
    const std::pair<const std::string*, size_t> cases[] = {{&runs, out_size},
                                                           {&crossing, trial_out_size}};
    for (const auto& [input, window] : cases) {
        for (const uint32_t min1 : {4096u, 1u}) {
            lz_run_cache_clear(*parse_runs);
            EXPECT_GT(expect_stops_of_the_plain_path(r, GetParam(), *input, {0, min1, window}, rng,
                                                     parse_runs.get()),
                      0u);
        }
    }
}

// A trial from a zero run whose first block ends at a token of a later zero run, n zero
// sequences before a bad offset, fails in its second block, and so do those from the next n
// positions of its remainder, whose blocks end within those sequences; the one after ends its
// block past the offset, passes it and is a stream. Here a run of 999 zeros, whose other
// remainders fail at once on the offset after it, then a sequence with 1 to 4 literals, and
// either one long match that brings the trial from the run's first position to 4 * 20 - d
// bytes short of the block's end, then 20 + n zero sequences, or, for the trial's first
// sequences to reach the block's end alone, as many zero sequences as it takes and n more; then
// the bad offset and a literal run longer than the input holds. The first stream is at
// 3 (n + 1), for every way in which the block's end falls against the zero sequences.
TEST_P(StreamScanForm, PassesZeroRunPositionsAfterASecondBlockFailureAsThePlainPath) {
    scan_records r;
    auto parse_runs = std::make_unique<lz_run_cache>();
    std::mt19937 rng(13);
    constexpr size_t run = 999;
    constexpr uint32_t zero_sequences_after_match = 20;
    constexpr uint32_t match_extensions = 508;
    for (const bool long_match : {true, false}) {
        for (const uint32_t literals : {1u, 2u, 3u, 4u}) {
            for (const uint32_t n : {0u, 1u, 7u}) {
                // The output of the trial from position 0 after its first sequences.
                const uint32_t out_before = run / 3 * 4 + literals + min_match;
                std::string middle;
                uint32_t zero_sequences = 0;
                if (long_match) {
                    const uint32_t d = literals - 1;
                    const uint32_t match =
                        default_blk_size - 4 * zero_sequences_after_match + d - out_before;
                    const uint32_t match_last = match - min_match - length_code_extended -
                                                extension_continues * match_extensions;
                    ASSERT_LT(match_last, uint32_t{extension_continues});
                    middle = bytes({int{length_code_extended}}) + offset_le(1) +
                             std::string(match_extensions, '\xFF') +
                             bytes({static_cast<int>(match_last)});
                    zero_sequences = zero_sequences_after_match;
                } else {
                    zero_sequences = (default_blk_size - out_before + 3) / 4;
                }
                const std::string input =
                    std::string(run, '\0') +
                    bytes({static_cast<int>(literals << token_literal_shift)}) +
                    make_random(literals, 130) + offset_le(1) + middle +
                    std::string(3 * (zero_sequences + n), '\0') +
                    bytes({0x10, 'a', 0xFF, 0xFF, int{length_code_extended << token_literal_shift},
                           0xFF, 0xFE}) +
                    make_random(200, 131);
                // The fixture's boundary: the last position that the trial at 0 shows to fail,
                // and the first stream.
                const auto* data = reinterpret_cast<const uint8_t*>(input.data());
                const uint8_t* const end = data + input.size();
                ASSERT_EQ(lz_trial_parse(data + 3 * n, end, trial_out_size).status,
                          status_bad_data);
                const trial_outcome after = lz_trial_parse(data + 3 * (n + 1), end, trial_out_size);
                ASSERT_TRUE(trial_accepted(after.status == status_bad_data, after.c_out, 100));
                lz_run_cache_clear(*parse_runs);
                EXPECT_GT(expect_stops_of_the_plain_path(r, GetParam(), input,
                                                         {0, 100, trial_out_size}, rng,
                                                         parse_runs.get()),
                          0u)
                    << "long match " << long_match << " literals " << literals << " n " << n;
            }
        }
    }
}

// Sequences that are valid from every token on, where min1 is above what a trial reports once
// its first block has ended: only a trial whose first block runs into a literal run long enough
// to fill the window is a stream. The scan passes the positions that cannot reach such a run
// without trials; it must stop where the trials say, before, at and after the long run and the
// end of the input.
TEST_P(StreamScanForm, PassesPositionsWhoseFirstBlockDecidesAsTheTrials) {
    std::mt19937 rng(10);
    std::string input;
    const auto valid_run = [&](size_t n) {
        for (const size_t end = input.size() + n; input.size() < end;) {
            const uint32_t literals = 2 + rng() % 5;
            input += static_cast<char>(literals << token_literal_shift | rng() % 3);
            input += make_random(literals, rng());
            input += offset_le(1 + rng() % literals);
        }
    };
    valid_run(300000);
    // A literal run of 131085 bytes, longer than the window's room after a full block.
    input += bytes({int{length_code_extended << token_literal_shift}}) + std::string(514, '\xFF') +
             std::string(1, '\0');
    valid_run(600000);
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    for (const uint32_t min1 : {default_blk_size, uint32_t{trial_out_size - 1}}) {
        SCOPED_TRACE("min1 " + std::to_string(min1));
        screened_scan state(GetParam());
        const scan_input in = {data, input.size(), 0, 0, min1, trial_out_size};
        size_t accepted = 0;
        for (size_t from = 0; from < input.size();) {
            size_t expected = from;
            for (; expected < input.size(); ++expected) {
                const lz_trial_verdict v =
                    lz_trial_screen(data + expected, data + input.size(), trial_out_size,
                                    *state.memo, *state.runs, expected);
                if (!v.bad_data && static_cast<uint32_t>(v.c_out) >= min1) break;
            }
            size_t got = from;
            do {
                const size_t stop = std::min(input.size(), got + 1 + rng() % 70000);
                got = scan_for_stream(*state.scan, in, got, stop);
                if (got < stop) break;
            } while (got < input.size());
            ASSERT_EQ(got, expected);
            accepted += expected < input.size();
            from = expected + 1;
        }
        EXPECT_GT(accepted, 0u);
    }
}

// A trial whose first block runs to the end of the input is accepted, where min1 is above what a
// trial reports once that block has ended, only if it waits there in a literal run with enough
// output, and it reads little more than it gives: the scan passes the positions too far from
// the end for that. Here sequences that read exactly what they give, 131071 bytes of them,
// then a literal run one byte longer than the input holds, with r bytes of 0xFF in its length,
// so that the trial from the first of them is accepted exactly at that distance from the end;
// and a literal run whose length has a long run of 0xFF, which the bound leaves to the trials.
TEST_P(StreamScanForm, PassesPositionsTooFarFromTheEndAsTheTrials) {
    std::mt19937 rng(13);
    const auto no_ff = [&](size_t n) { // bytes that hold no 0xFF and make no run
        std::string out(n, '\0');
        for (char& c : out)
            c = static_cast<char>(rng() % extension_continues);
        return out;
    };
    for (const size_t r : {0u, 3u, 600u}) {
        SCOPED_TRACE("0xFF bytes in the last length " + std::to_string(r));
        std::string input = no_ff(200000);
        const size_t start = input.size();
        // Literal runs of 15 + 254 bytes and of 15 + 12, each with a 4-byte match: the token,
        // one extension byte and the offset read as much as the match gives.
        constexpr int long_run = length_code_extended + extension_last_max;
        constexpr int short_run = length_code_extended + 12;
        const std::string token = bytes({int{length_code_extended << token_literal_shift}});
        constexpr size_t c_s = default_blk_size - 1;
        for (size_t c = 0; c < c_s;) {
            const int run = c_s - c >= size_t{long_run} + min_match ? long_run : short_run;
            input += token + bytes({run - int{length_code_extended}}) + no_ff(run) + offset_le(1);
            c += run + min_match;
        }
        const size_t last = length_code_extended + extension_continues * r + extension_last_max;
        input +=
            token + std::string(r, '\xFF') + bytes({int{extension_last_max}}) + no_ff(last - 1);
        if (r < long_ff_run) {
            // As far from the end as the scan's bound lets a stream start: blk_size + 269 + 256 r.
            ASSERT_EQ(input.size() - start, default_blk_size + r + last);
        } else {
            // A run that long fills the window: the first trial is a stream whatever follows,
            // within the last first_block_reach bytes but further from the end than the bound.
            input += no_ff(20000);
            ASSERT_LT(input.size() - start, first_block_reach);
        }
        const auto* data = reinterpret_cast<const uint8_t*>(input.data());
        screened_scan state(GetParam());
        const scan_input in = {data, input.size(), 0, 0, default_blk_size, trial_out_size};
        std::vector<size_t> found, expected;
        for (size_t pos = 0; pos < input.size(); ++pos) {
            const lz_trial_verdict v = lz_trial_screen(
                data + pos, data + input.size(), trial_out_size, *state.memo, *state.runs, pos);
            if (!v.bad_data && static_cast<uint32_t>(v.c_out) >= default_blk_size)
                expected.push_back(pos);
        }
        for (size_t from = 0; from < input.size();) {
            const size_t stop = std::min(input.size(), from + 1 + rng() % 70000);
            const size_t got = scan_for_stream(*state.scan, in, from, stop);
            if (got < stop) found.push_back(got);
            from = got < stop ? got + 1 : stop;
        }
        EXPECT_EQ(found, expected);
        EXPECT_NE(std::find(expected.begin(), expected.end(), start), expected.end());
    }
}

} // namespace
