// Fuzz target: the extractor's shortcuts against their full paths on arbitrary bytes. The gate,
// walked as the scan walks it (one-byte steps, jumps past streams, a look-ahead that grows),
// must hold after every evaluation what a rebuild of the same window gives; wherever the trial
// shortcuts claim that a trial fails in its first sequences, a real trial must fail; the
// parse-only trial must report what the real trial's first resumption does; and every form of
// the scan, native or emulated, must tell what the others tell.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "entropy_gate.h"
#include "fuzz_support.h"
#include "lz_trial_parse.h"
#include "real_trial.h"
#include "scan_form.h"
#include "scan_forms_built.h"
#include "scan_reference.h"
#include "stream_scan.h"

using namespace kit_fuzz;

namespace {

constexpr uint32_t threshold_base = 0x30000; // thresholds from 3.0 bits per byte...
constexpr uint32_t threshold_span = 0x52000; // ...to 8.125, unless taken raw
constexpr uint8_t raw_threshold = 1;
constexpr int jump_odds = 256;              // one step in this many skips bytes, as a stream does
constexpr uint64_t max_jump = 300;          // bytes skipped at most
constexpr uint64_t short_read = 2;          // look-ahead growth: a byte or two...
constexpr uint64_t medium_read = 256;       // ...up to a few hundred, or anything up to the end
constexpr uint64_t max_trial_window = 4096; // the shortcut's window ends anywhere up to here

// A copy of [p, p + n) in an allocation of its own, so reading past it is caught.
std::unique_ptr<uint8_t[]> exact_copy(const uint8_t* p, size_t n) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
    std::memcpy(copy.get(), p, n);
    return copy;
}

// The gate after an evaluation against a rebuild of the same window on a gate of its own.
void check_gate(const entropy_gate& g, const uint8_t* window, size_t n, bool open,
                uint32_t threshold, uint64_t offset) {
    static entropy_gate ref = [] {
        entropy_gate r;
        gate_init(r);
        return r;
    }();
    gate_rebuild(ref, window, n);
    if (g.window_sum != ref.window_sum)
        fuzz_fail("offset %llu: window_sum %u, rebuilt %u", static_cast<unsigned long long>(offset),
                  g.window_sum, ref.window_sum);
    if (std::memcmp(g.value_counts, ref.value_counts, sizeof g.value_counts) != 0)
        fuzz_fail("offset %llu: value counts differ from a rebuild",
                  static_cast<unsigned long long>(offset));
    for (uint32_t i = 0; i < gate_window_size; ++i) {
        const uint32_t from_end = static_cast<uint32_t>(gate_window_size) - i;
        if (g.recent_ring[(g.ring_pos - from_end) & gate_ring_mask] !=
            ref.recent_ring[(ref.ring_pos - from_end) & gate_ring_mask])
            fuzz_fail("offset %llu: window slot %u differs from a rebuild",
                      static_cast<unsigned long long>(offset), i);
    }
    if (open != (gate_score(ref) >= threshold))
        fuzz_fail("offset %llu: gate says %d at score %u, threshold %u",
                  static_cast<unsigned long long>(offset), open, gate_score(ref), threshold);
    if (!gate_consistent(g))
        fuzz_fail("offset %llu: gate inconsistent", static_cast<unsigned long long>(offset));
}

// Every form this processor runs, and every emulated one.
const std::vector<const scan_form*>& all_forms() {
    static const std::vector<const scan_form*> forms = [] {
        std::vector<const scan_form*> f;
        for (const scan_form* form : scan_forms())
            if (form->runs_here()) f.push_back(form);
        for (const scan_form* form : scan_forms_emulated())
            f.push_back(form);
        return f;
    }();
    return forms;
}

// The forms against each other on the 64 positions at p, the first telling for all: the same
// first-sequence lanes, test of literal extensions and gate counts, a skip (where a form has
// one) that passes only positions that fail, and wherever one form's group candidates leave a position out that another keeps, a
// real trial there fails or the gate is closed; then each form's scan over the whole window
// stops at the same position.
void check_forms(const uint8_t* begin, const uint8_t* end, uint32_t threshold, uint64_t offset) {
    static entropy_gate gate;
    static stream_scan scan;
    static codec_state s;
    gate_init(gate);
    stream_scan_init(scan, gate);
    const uint32_t closing_count = scan_gate_closing_count(scan.fast, threshold);
    const scan_form& first = *all_forms().front();
    const first_sequence_group lanes = first.first_sequences(begin);
    const uint64_t extended = lanes.extended;
    const size_t n = static_cast<size_t>(end - begin);
    for (const scan_form* f : all_forms()) {
        const first_sequence_group l = f->first_sequences(begin);
        if (l.maybe != lanes.maybe || l.extended != lanes.extended)
            fuzz_fail("offset %llu: %s and %s differ in the first-sequence test",
                      static_cast<unsigned long long>(offset), f->name, first.name);
        if (f->extended_fails(begin, end, extended) != first.extended_fails(begin, end, extended))
            fuzz_fail("offset %llu: %s and %s differ in the test of literal extensions",
                      static_cast<unsigned long long>(offset), f->name, first.name);
        for (const uint8_t v : {uint8_t{0}, extension_continues})
            if (f->closed_by(begin, v, closing_count) != first.closed_by(begin, v, closing_count))
                fuzz_fail("offset %llu: %s and %s differ in the gate's counts",
                          static_cast<unsigned long long>(offset), f->name, first.name);
        // Forms may skip different amounts (a wider test passes more blocks), but only whole
        // groups, never past the end, and only positions whose first sequence fails.
        const size_t skipped = f->skip(begin, 0, n, n);
        if (skipped > n || skipped % scan_group != 0)
            fuzz_fail("offset %llu: %s skips %zu of %zu bytes",
                      static_cast<unsigned long long>(offset), f->name, skipped, n);
        for (size_t q = 0; q < skipped; ++q)
            if (!first_sequence_fails(begin + q, end))
                fuzz_fail("offset %llu: %s skips a position whose first sequence may pass",
                          static_cast<unsigned long long>(offset + q), f->name);
    }
    uint64_t kept_by_some = 0, kept_by_all = ~uint64_t{0};
    for (const scan_form* f : all_forms()) {
        const uint64_t maybe =
            f->candidates(begin, end, closing_count, kit_test::trial_out_size).maybe;
        kept_by_some |= maybe;
        kept_by_all &= maybe;
    }
    for (uint64_t m = kept_by_some & ~kept_by_all; m != 0; m &= m - 1) {
        const unsigned i = static_cast<unsigned>(std::countr_zero(m));
        const uint8_t* const p = begin + i;
        const auto zeros = std::count(p, p + gate_window_size, 0);
        const auto ones = std::count(p, p + gate_window_size, extension_continues);
        if (static_cast<uint32_t>(std::max(zeros, ones)) >= closing_count) continue;
        if (kit_test::real_trial(s, p, end).status != status_bad_data)
            fuzz_fail("offset %llu: a form leaves out a position whose trial does not fail",
                      static_cast<unsigned long long>(offset + i));
    }
    size_t stops_first = 0;
    for (const scan_form* f : all_forms()) {
        gate_init(gate);
        stream_scan_init(scan, gate);
        scan.form = f;
        const scan_input in = {begin, n, offset, threshold, 0, kit_test::trial_out_size};
        const size_t stop = scan_for_stream(scan, in, 0, n);
        if (f == &first) stops_first = stop;
        if (stop != stops_first)
            fuzz_fail("offset %llu: the scan in %s stops at %zu, in %s at %zu",
                      static_cast<unsigned long long>(offset), f->name, stop, first.name,
                      stops_first);
    }
}

// A fresh trial resumption over [p, end), as the extractor makes one.
void check_shortcut(const uint8_t* p, size_t n, uint64_t offset, uint32_t threshold) {
    const auto look_ahead = exact_copy(p, n);
    const uint8_t* const begin = look_ahead.get();
    const uint8_t* const end = begin + n;
    static codec_state s;
    const trial_outcome real = kit_test::real_trial(s, begin, end);
    const trial_outcome parsed = lz_trial_parse(begin, end, kit_test::trial_out_size);
    if (!(parsed == real))
        fuzz_fail("offset %llu: the parse gives status %u, %llu in, c_out %llu; the trial %u, "
                  "%llu in, c_out %llu",
                  static_cast<unsigned long long>(offset), parsed.status,
                  static_cast<unsigned long long>(parsed.consumed),
                  static_cast<unsigned long long>(parsed.c_out), real.status,
                  static_cast<unsigned long long>(real.consumed),
                  static_cast<unsigned long long>(real.c_out));
    const bool extended = token_literal_code(begin[0]) == length_code_extended;
    const bool claims_failure =
        first_sequence_fails(begin, end) ||
        (n >= early_sequences_span && early_sequences_fail(begin)) ||
        (extended && n > extension_told_bytes &&
         (extended_first_sequence_fails(begin, end) ||
          extended_later_sequences_fail(begin, end))) ||
        (extended && n >= extended_probe_span && single_extension_first_fails(begin));
    if (claims_failure && real.status != status_bad_data)
        fuzz_fail("offset %llu: a shortcut claims a failure, the trial gives status %u",
                  static_cast<unsigned long long>(offset), real.status);
    // Now and then the forms of the scan on the 64 positions from here.
    if (n >= 2 * scan_group_span && offset % scan_group == 0)
        check_forms(begin, end, threshold, offset);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_input in(data, size);
    const uint8_t flags = in.take_u8();
    const uint32_t t = in.take_u32();
    const uint32_t threshold = flags & raw_threshold ? t : threshold_base + t % threshold_span;
    fuzz_rng walk{in.take_u32()};
    const std::string body = in.rest();
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
    if (body.empty()) return 0;

    static entropy_gate g;
    gate_init(g);
    // The look-ahead ends at `seen`; the scan is at `pos`, before it whenever the gate is asked.
    size_t seen = 1 + static_cast<size_t>(walk.below(medium_read));
    for (size_t pos = 0; pos < body.size();) {
        // Near its end the look-ahead grows by a read: often a short one of a byte or two, as
        // from a pipe, or a few hundred bytes, or all the rest.
        if (seen == pos || (seen - pos < gate_window_size && walk.below(2) == 0)) {
            const uint64_t kind = walk.below(4);
            seen += static_cast<size_t>(kind < 2    ? 1 + walk.below(short_read)
                                        : kind == 2 ? 1 + walk.below(medium_read)
                                                    : body.size());
        }
        seen = std::min(seen, body.size());
        const size_t n = std::min(gate_window_size, seen - pos);
        const auto window = exact_copy(bytes + pos, n);
        const bool open = gate_evaluate(g, window.get(), n, pos, threshold);
        check_gate(g, window.get(), n, open, threshold, pos);
        const uint64_t ahead = std::min<uint64_t>(seen - pos, max_trial_window);
        check_shortcut(bytes + pos, static_cast<size_t>(1 + walk.below(ahead)), pos, threshold);
        // Mostly the next byte; now and then the scan stays (the look-ahead grows at the
        // same position) or jumps past bytes a stream took, which lie within the look-ahead.
        const uint64_t r = walk.below(jump_odds);
        if (r == 0)
            pos = std::min(seen, pos + static_cast<size_t>(1 + walk.below(max_jump)));
        else if (r != 1 || n == gate_window_size)
            pos += 1;
    }
    return 0;
}
