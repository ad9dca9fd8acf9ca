// Unit tests of the extractor's parameters: decimal sizes and the entropy threshold read from
// text, and the parameter line printed back from the stored 32-bit values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "extractor_params.h"
#include "stdout_capture.h"

namespace {

constexpr uint32_t int32_max = 0x7FFFFFFF;
constexpr uint32_t int32_min_bits = 0x80000000; // INT32_MIN stored as 32 bits

struct parse_case {
    std::string name;
    std::string text;
    uint32_t expected;
};

void PrintTo(const parse_case& c, std::ostream* os) {
    *os << c.name << " (\"" << c.text << "\")";
}

std::string case_name(const ::testing::TestParamInfo<parse_case>& info) {
    return info.param.name;
}

// --- Sizes: base 10, clamped to the signed 32-bit range, stored as two's complement -----------

std::vector<parse_case> size_cases() {
    return {
        {"default_min1", "4096", 4096},
        {"zero", "0", 0},
        {"negative_is_twos_complement", "-5", 0xFFFFFFFB},
        {"minus_one", "-1", 0xFFFFFFFF},
        {"largest_int32", "2147483647", int32_max},
        {"one_above_int32_is_clamped", "2147483648", int32_max},
        {"smallest_int32", "-2147483648", int32_min_bits},
        {"one_below_int32_is_clamped", "-2147483649", int32_min_bits},
        {"far_above_is_clamped", "99999999999", int32_max},
        {"far_below_is_clamped", "-99999999999", int32_min_bits},
        {"beyond_64_bits_is_clamped", "99999999999999999999999999", int32_max},
        {"beyond_64_bits_below_is_clamped", "-99999999999999999999999999", int32_min_bits},
        {"not_a_number", "abc", 0},
        {"empty", "", 0},
        {"trailing_text_is_ignored", "12abc", 12},
        {"leading_space_and_plus", " +42", 42},
        {"decimal_point_stops_the_number", "3.9", 3},
        {"exponent_is_not_read", "1e3", 1},
        {"hex_prefix_is_not_read", "0x10", 0},
    };
}

class size_param : public ::testing::TestWithParam<parse_case> {};

TEST_P(size_param, parses_as_a_clamped_decimal) {
    EXPECT_EQ(parse_size_param(GetParam().text.c_str()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(cases, size_param, ::testing::ValuesIn(size_cases()), case_name);

// --- Entropy: times 65536, truncated toward zero to 64 bits, low 32 bits kept ----------------

std::vector<parse_case> entropy_cases() {
    return {
        {"default", "4.5", 0x48000},
        {"fraction_is_truncated", "3.2", 209715}, // 209715.2
        {"zero_opens_the_gate_everywhere", "0", 0},
        {"eight_bits", "8", 0x80000},
        {"one_unit", "0.0000152587890625", 1}, // 1/65536
        {"below_one_unit", "0.00001", 0},
        {"small_negative_truncates_to_zero", "-0.00001", 0},
        {"minus_one", "-1", 0xFFFF0000},
        {"minus_a_half", "-0.5", 0xFFFF8000},
        {"only_the_low_32_bits_are_kept", "65536", 0},
        {"low_bits_of_a_large_value", "65537.25", 0x14000},
        // 2^47 - 1/2 gives 2^63 - 2^15, the last products that fit; 2^47 gives 2^63.
        {"largest_in_range", "140737488355327.5", 0xFFFF8000},
        {"first_out_of_range", "140737488355328", 0},
        {"most_negative_in_range", "-140737488355327.5", 0x8000},
        {"far_out_of_range", "1e300", 0},
        {"far_out_of_range_negative", "-1e300", 0},
        {"infinity", "inf", 0},
        {"not_a_number_value", "nan", 0},
        {"not_a_number", "abc", 0},
        {"empty", "", 0},
        {"trailing_text_is_ignored", "4.5bits", 0x48000},
        {"leading_space", "  2", 0x20000},
    };
}

class entropy_param : public ::testing::TestWithParam<parse_case> {};

TEST_P(entropy_param, parses_to_16_16_fixed_point) {
    EXPECT_EQ(parse_entropy_param(GetParam().text.c_str()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(cases, entropy_param, ::testing::ValuesIn(entropy_cases()), case_name);

// --- The parameter line ------------------------------------------------------------------------

struct print_case {
    std::string name;
    uint32_t blk_minsize[blk_minsize_count];
    std::string expected;
};

void PrintTo(const print_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<print_case> print_cases() {
    return {
        {"defaults",
         {blk_minsize_defaults[0], blk_minsize_defaults[1], blk_minsize_defaults[2],
          blk_minsize_defaults[3]},
         "blk_minsize[] = { 99999, 4096, 10, 4.500 }\n"},
        {"sizes_are_signed",
         {0xFFFFFFFB, int32_min_bits, int32_max, 0},
         "blk_minsize[] = { -5, -2147483648, 2147483647, 0.000 }\n"},
        {"threshold_is_unsigned",
         {0, 0, 0, 0xFFFF0000},
         "blk_minsize[] = { 0, 0, 0, 65535.000 }\n"},
        {"threshold_rounds_to_three_decimals",
         {1, 2, 3, 209715},
         "blk_minsize[] = { 1, 2, 3, 3.200 }\n"},
        {"largest_threshold_rounds_up",
         {0, 0, 0, 0xFFFFFFFF},
         "blk_minsize[] = { 0, 0, 0, 65536.000 }\n"},
        {"one_unit_shows_as_zero", {0, 0, 0, 1}, "blk_minsize[] = { 0, 0, 0, 0.000 }\n"},
    };
}

class blk_minsize_line : public ::testing::TestWithParam<print_case> {};

TEST_P(blk_minsize_line, prints_sizes_and_threshold) {
    kit_test::stdout_capture capture;
    print_blk_minsize(GetParam().blk_minsize);
    EXPECT_EQ(capture.finish(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(cases, blk_minsize_line, ::testing::ValuesIn(print_cases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
