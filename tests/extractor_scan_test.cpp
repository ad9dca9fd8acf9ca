// The extractor end to end with its fast scan: the programs, and the test build under each
// form of the scan, give the same console lines and split sets as the build that runs every
// trial in full.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lz4_streams.h"
#include "scan_form.h"
#include "scan_forms_under_test.h"
#include "scan_material.h"
#include "test_support.h"

namespace {

using namespace kit_test;

// Inputs of each kind the scan meets, with streams among them.
std::vector<std::pair<std::string, std::string>> scan_inputs() {
    std::mt19937 rng(11);
    const std::string stream_content = make_text(300000, 5);
    const std::string container = make_text(3000, 6) + compress_independent(stream_content) +
                                  make_random(5000, 7) + make_binary(20000, 8) +
                                  compress_independent(make_text(9000, 9));
    return {
        {"container", container},
        {"binary records", make_binary(200000, 10)},
        {"half zeros", zero_rich(200000, 12)},
        {"a program", read_file(program_path("extractor"))},
        {"runs, short sequences, streams and noise", parse_material(rng, 300000)},
    };
}

// The console lines and the whole split set of one run of a program on `input`.
std::string results_of(const std::string& program, const std::string& input,
                       const std::vector<std::string>& params) {
    temp_dir dir;
    write_file(dir.file("in"), input);
    fs::create_directory(dir.path() / "s");
    std::vector<std::string> args = {"in", "plain", "index", "s/"};
    args.insert(args.end(), params.begin(), params.end());
    const run_result r = run_program(program_path(program), args, dir.path().string());
    // Appended piece by piece: GCC's -O3 takes chains of + on strings for overlapping copies.
    std::string results = std::to_string(r.exit_code);
    for (const std::string& piece :
         {r.out, read_file(dir.file("plain")), read_file(dir.file("index"))})
        results.append("|").append(piece);
    for (const auto& f : fs::directory_iterator(dir.path() / "s"))
        results.append("|")
            .append(f.path().filename().string())
            .append("=")
            .append(read_file(f.path().string()));
    return results;
}

// The defaults; everything open; and a min1 that only trials stopping in their first block
// reach, with the gate open everywhere.
const std::vector<std::vector<std::string>> param_sets = {
    {}, {"0", "0", "0", "0"}, {"0", "131072", "0", "0"}};

// The results of the build that runs every trial, worked out once per process for each input
// and parameter set, as every form is held to them.
const std::string& every_trial_results(const std::string& name, const std::string& input,
                                       const std::vector<std::string>& params) {
    static std::map<std::string, std::string> known;
    std::string key = name;
    for (const std::string& p : params)
        key += " " + p;
    const auto found = known.find(key);
    if (found != known.end()) return found->second;
    return known[key] = results_of("extractor_all_trials", input, params);
}

// Runs `program` on every input with every parameter set, as the build that runs every trial.
void expect_as_every_trial(const std::string& program) {
    for (const auto& [name, input] : scan_inputs()) {
        for (const auto& params : param_sets) {
            std::string trace = name;
            for (const std::string& p : params)
                trace += " " + p;
            SCOPED_TRACE(trace);
            EXPECT_TRUE(results_of(program, input, params) ==
                        every_trial_results(name, input, params));
        }
    }
}

TEST(ExtractorScan, ResultsEqualTheBuildThatRunsEveryTrial) {
    expect_as_every_trial("extractor");
}

#if KIT_TEST_HAS_EXTRACTOR_FORMS
class ExtractorScanForm : public ::testing::TestWithParam<const scan_form*> {};
KIT_FOR_EACH_SCAN_FORM(ExtractorScanForm);

// The test build of the extractor, told to take each form, also gives them.
TEST_P(ExtractorScanForm, ResultsEqualTheBuildThatRunsEveryTrial) {
    ASSERT_EQ(setenv("KIT_SCAN_FORM", GetParam()->name, 1), 0);
    expect_as_every_trial("extractor_forms");
    unsetenv("KIT_SCAN_FORM");
}
#endif

} // namespace
