// Which vector instructions the scan's tests are built with: SSE2 where the target has it, and
// AVX2 and AVX-512 forms chosen at run time on x86-64 with GCC or Clang.
#pragma once

// SSE2 is part of every x86-64; KIT_SCAN_PORTABLE selects the scalar path there too, for tests.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(KIT_SCAN_PORTABLE)
#include <emmintrin.h>
#define KIT_SCAN_SSE2 1
#if defined(__GNUC__)
#define KIT_SCAN_NOINLINE [[gnu::noinline]]
#else
#define KIT_SCAN_NOINLINE
#endif
// AVX2 is chosen at run time, in functions compiled for it alone, so the build needs no flag.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define KIT_SCAN_AVX2 1
#define KIT_SCAN_TARGET_AVX2 __attribute__((target("avx2")))
// The 64-lane byte permutes, likewise; not on Windows, whose compilers here do not keep the
// stack aligned for 64-byte vectors.
#if !defined(_WIN32)
#define KIT_SCAN_AVX512 1
#define KIT_SCAN_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt")))
#endif
#endif
#endif
