// Names the scan's form that this build's programs choose on this processor, or, with --all,
// every form built here that the processor runs, one a line, for bench/kit_bench.sh.
#include <cstdio>
#include <cstring>

#include "scan_form.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--all") == 0) {
        for (const scan_form* f : scan_forms())
            if (f->runs_here()) std::printf("%s\n", f->name);
        return 0;
    }
    std::printf("%s\n", scan_form_chosen().name);
    return 0;
}
