// The one place that chooses the scan's form: the most capable form built for this target
// that the processor runs, asked once per run. A test build can name the form instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scan_form.h"
#include "scan_forms_built.h"

namespace {

// The build defines which forms exist for its target, from the best down.
constexpr const scan_form* built[] = {
#if defined(KIT_SCAN_HAS_AVX512)
    &scan_avx512::form,
#endif
#if defined(KIT_SCAN_HAS_AVX2)
    &scan_avx2::form,
#endif
#if defined(KIT_SCAN_HAS_SSE2)
    &scan_sse2::form,
#endif
#if defined(KIT_SCAN_HAS_NEON)
    &scan_neon::form,
#endif
    &scan_portable::form,
};

#if defined(KIT_SCAN_FORM_FROM_ENVIRONMENT)
// A test build's programs take the form named by KIT_SCAN_FORM, native or emulated, so that
// their whole runs can be compared form by form; an unknown name, or a native form that this
// processor does not run, ends the run.
const scan_form* named_form() {
    const char* name = std::getenv("KIT_SCAN_FORM");
    if (name == nullptr || *name == '\0') return nullptr;
    for (const auto& list : {scan_forms(), scan_forms_emulated()})
        for (const scan_form* f : list)
            if (std::strcmp(f->name, name) == 0) {
                if (f->runs_here()) return f;
                std::fprintf(stderr, "KIT_SCAN_FORM: this processor does not run %s\n", name);
                std::exit(EXIT_FAILURE);
            }
    std::fprintf(stderr, "KIT_SCAN_FORM: no form named %s\n", name);
    std::exit(EXIT_FAILURE);
}
#endif

const scan_form& choose() {
#if defined(KIT_SCAN_FORM_FROM_ENVIRONMENT)
    if (const scan_form* f = named_form()) return *f;
#endif
    for (const scan_form* f : built)
        if (f->runs_here()) return *f;
    return scan_portable::form;
}

} // namespace

std::span<const scan_form* const> scan_forms() {
    return built;
}

const scan_form& scan_form_chosen() {
    static const scan_form& chosen = choose();
    return chosen;
}
