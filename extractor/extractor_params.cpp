// The extractor's parameters.
#include "extractor_params.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double fixed_point_one = 65536.0;
// 2^63: the first product that no longer fits a signed 64-bit value.
constexpr double int64_limit = 9223372036854775808.0;

} // namespace

uint32_t parse_size_param(const char* text) {
    long long v = std::strtoll(text, nullptr, 10);
    // A number too long for 64 bits already saturates in strtoll, so it ends at these same limits;
    // 3000000000 becomes 2147483647.
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

uint32_t parse_entropy_param(const char* text) {
    const double product = std::trunc(std::strtod(text, nullptr) * fixed_point_one);
    if (!(product >= -int64_limit && product < int64_limit)) // also false for NaN
        return 0;
    // The signed step comes first because converting a double of -1 or less straight to an
    // unsigned type is undefined: "-1" gives -65536, kept as 0xFFFF0000.
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(product)));
}

void print_blk_minsize(const uint32_t blk_minsize[blk_minsize_count]) {
    // Unlike the sizes, the threshold is scaled as unsigned: 0x48000 prints as 4.500, 0xFFFF0000
    // as 65535.000.
    std::printf("blk_minsize[] = { %i, %i, %i, %.3lf }\n", static_cast<int32_t>(blk_minsize[0]),
                static_cast<int32_t>(blk_minsize[1]), static_cast<int32_t>(blk_minsize[2]),
                blk_minsize[blk_minsize_entropy] * (1.0 / fixed_point_one));
}
