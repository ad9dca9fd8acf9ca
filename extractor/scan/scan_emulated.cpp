// The list of the forms a test build compiled through the emulation of their intrinsics.
#include "scan_forms_built.h"

namespace scan_sse2_emulated {
extern const scan_form form;
}
namespace scan_avx2_emulated {
extern const scan_form form;
}
namespace scan_avx512_emulated {
extern const scan_form form;
}

namespace {
constexpr const scan_form* emulated[] = {&scan_avx512_emulated::form, &scan_avx2_emulated::form,
                                         &scan_sse2_emulated::form};
}

std::span<const scan_form* const> scan_forms_emulated() {
    return emulated;
}
