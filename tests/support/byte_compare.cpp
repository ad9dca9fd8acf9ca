// Byte-for-byte comparison of test outputs.
#include "byte_compare.h"

namespace kit_test {

size_t first_difference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    // Comparing "abc" with "abcd" ends the loop at 3, the shorter length; equal strings give their
    // common size, so the result alone does not prove a difference.
    return i;
}

::testing::AssertionResult same_bytes(const std::string& got, const std::string& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    // Reached only on a mismatch, so the offset search costs nothing when the strings match.
    return ::testing::AssertionFailure()
           << "got " << got.size() << " bytes, expected " << expected.size()
           << ", first difference at " << first_difference(got, expected);
}

} // namespace kit_test
