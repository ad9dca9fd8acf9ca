// The NEON form of the scan, for AArch64, where NEON is always there: its tests 16 positions
// at a time, as the SSE2 form's.
#include "scan_unit.h"

#include <arm_neon.h>

namespace scan_neon {

#define KIT_SCAN_FORM_TEXT "neon"

bool runs_here() {
    return true;
}

namespace {

#include "neon_primitives.h"

inline first_sequence_lanes first_sequences16(const uint8_t* p) {
    return first_sequence_test_neon(p);
}

inline uint64_t closed_by(const uint8_t* p, uint8_t v, uint32_t count) {
    return scan_gate_closed_by_neon(p, v, count);
}

inline size_t same_windows(const uint8_t* p, size_t limit) {
    return same_windows_neon(p, limit);
}

inline size_t skip_first_sequences(const uint8_t* buf, size_t pos, size_t stop, size_t end) {
    return first_sequence_skip_neon(buf, pos, stop, end);
}

#include "scan_group.h"

inline first_sequence_group first_sequences64(const uint8_t* p) {
    return first_sequences_by16(p);
}

#include "scan_one_group.h"

#include "scan_loop.h"

} // namespace

#include "scan_form_entry.h"

} // namespace scan_neon
