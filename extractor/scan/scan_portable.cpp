// The portable form of the scan: each position's tests one at a time, in plain C++, for any
// processor; the form every other is held to.
#include "scan_unit.h"

namespace scan_portable {

#define KIT_SCAN_FORM_TEXT "portable"

bool runs_here() {
    return true;
}

namespace {

inline first_sequence_lanes first_sequences16(const uint8_t* p) {
    return first_sequence_test_reference(p);
}

inline uint64_t closed_by(const uint8_t* p, uint8_t v, uint32_t count) {
    return scan_gate_closed_by_reference(p, v, count);
}

inline size_t same_windows(const uint8_t* p, size_t limit) {
    return same_windows_reference(p, limit);
}

// No test here passes many positions at once more cheaply than one by one.
inline size_t skip_first_sequences(const uint8_t*, size_t, size_t, size_t) {
    return 0;
}

#include "scan_group.h"

inline first_sequence_group first_sequences64(const uint8_t* p) {
    return first_sequences_by16(p);
}

#include "scan_one_group.h"

#include "scan_loop.h"

} // namespace

#include "scan_form_entry.h"

} // namespace scan_portable
