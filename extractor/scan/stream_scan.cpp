// The fast scan's entry: binds a scan to its gate and to the form chosen for this processor,
// and hands each call to that form.
#include "stream_scan.h"

#include "scan_form.h"

void stream_scan_init_unused(stream_scan& sc, entropy_gate& gate) {
    sc.gate = &gate;
    scan_gate_init(sc.fast, gate);
    sc.closing_known = false;
    sc.form = &scan_form_chosen();
    sc.run = {};
    sc.ff = {};
    sc.near_end = {};
    sc.zero_classes = {};
}

void stream_scan_init(stream_scan& sc, entropy_gate& gate) {
    lz_run_cache_clear(sc.runs);
    lz_trial_memo_clear(sc.memo);
    stream_scan_init_unused(sc, gate);
}

size_t scan_for_stream(stream_scan& sc, const scan_input& in, size_t from, size_t stop) {
    return sc.form->scan(sc, in, from, stop);
}
