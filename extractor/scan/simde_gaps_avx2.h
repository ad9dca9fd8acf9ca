// Where the emulation library's AVX2 gives other results than the processor: its test of two
// 32-byte vectors answers "no common bit" as soon as one 8-byte part has none. Made here of
// parts it gets right. Included by the emulated units of AVX2 and above inside their namespace.

#undef _mm256_testz_si256
inline int _mm256_testz_si256(__m256i a, __m256i b) {
    alignas(32) uint64_t both[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(both), _mm256_and_si256(a, b));
    return (both[0] | both[1] | both[2] | both[3]) == 0;
}
