// The AVX2 form of the scan: its group tests 32 positions at a time, the rest as in SSE2.
#include "scan_unit.h"

#if defined(KIT_SCAN_EMULATED)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx2.h>
#else
#include <immintrin.h>
#endif

#define KIT_SCAN_NAMESPACE KIT_SCAN_FORM(scan_avx2)
namespace KIT_SCAN_NAMESPACE {

#define KIT_SCAN_FORM_TEXT KIT_SCAN_FORM_LABEL("avx2")

bool runs_here() {
#if defined(KIT_SCAN_EMULATED)
    return true;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#endif
}

KIT_SCAN_REGION_BEGIN("avx2")

namespace {

#if defined(KIT_SCAN_EMULATED)
#include "simde_gaps_avx2.h"
#endif
#include "sse2_primitives.h"

#include "avx2_primitives.h"

inline first_sequence_lanes first_sequences16(const uint8_t* p) {
    return first_sequence_test16(p);
}

inline uint64_t closed_by(const uint8_t* p, uint8_t v, uint32_t count) {
    return scan_gate_closed_by16(p, v, count);
}

inline size_t same_windows(const uint8_t* p, size_t limit) {
    return same_windows16(p, limit);
}

inline size_t skip_first_sequences(const uint8_t* buf, size_t pos, size_t stop, size_t end) {
    return first_sequence_skip32(buf, pos, stop, end);
}

#include "scan_group.h"

inline first_sequence_group first_sequences64(const uint8_t* p) {
    return first_sequences_by32(p);
}

#include "scan_one_group.h"

#include "scan_loop.h"

} // namespace

#include "scan_form_entry.h"

KIT_SCAN_REGION_END

} // namespace KIT_SCAN_NAMESPACE
