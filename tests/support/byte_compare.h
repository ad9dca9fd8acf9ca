// Byte-for-byte comparison of test outputs that may be megabytes long, with a failure message
// that names the sizes and the first differing offset instead of printing the bytes.
#pragma once

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

namespace kit_test {

// Offset of the first byte where a and b differ; the shorter length when one is a prefix of
// the other.
size_t first_difference(const std::string& a, const std::string& b);

// Success when got equals expected; else the sizes and the first difference.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& expected);

} // namespace kit_test
