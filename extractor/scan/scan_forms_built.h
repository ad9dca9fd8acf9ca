// The forms that the build compiled, each in the namespace of its unit.
#pragma once

#include <span>

#include "scan_form.h"

namespace scan_portable {
extern const scan_form form;
}
namespace scan_sse2 {
extern const scan_form form;
}
namespace scan_avx2 {
extern const scan_form form;
}
namespace scan_avx512 {
extern const scan_form form;
}
namespace scan_neon {
extern const scan_form form;
}

// The forms a test build compiled through the portable emulation of their intrinsics, all of
// which run anywhere: sse2, avx2 and avx512, as "(emulated)".
std::span<const scan_form* const> scan_forms_emulated();
