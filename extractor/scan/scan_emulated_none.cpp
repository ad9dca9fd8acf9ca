// The list of emulated forms where the build has no emulation of the intrinsics: empty.
#include "scan_forms_built.h"

std::span<const scan_form* const> scan_forms_emulated() {
    return {};
}
