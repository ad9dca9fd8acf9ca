// The scan loop: the start filter over the window, a build at each start it passes.
#include "scanner.h"

#include "carver_io.h"

#include "start_filter.h"

namespace {

// Starts looked at per window view: few enough bytes that those a view reads are still in the
// processor's cache while the filter looks at them.
constexpr size_t scan_stretch = 256u << 10;
// The start filter reads this far past a position.
constexpr size_t filter_reach = start_reach;
// Builds in a stretch from which the next stretch is looked at through the builds' window: its
// pages are then mapped for the builds anyway, and reading them as well would cost twice.
constexpr unsigned dense_builds = 16;

} // namespace

scanner::scanner(input_source& src, uint64_t min_output)
    : window_(src), reader_(src, false), builder_(window_), min_output_(min_output),
      may_read_(src.mappable) {}

input_window& scanner::filter_window() {
    return may_read_ && !dense_ ? reader_ : window_;
}

bool scanner::has_input_at(uint64_t off) {
    size_t avail;
    filter_window().view(off, 1, avail);
    return avail != 0;
}

void scanner::scan(uint64_t from, uint64_t to, std::vector<carved_stream>& found,
                   content_writer* writer) {
    uint64_t p = from;
    uint64_t counted_from = from; // builds are counted over the stretch from here
    unsigned builds = 0;
    while (p < to) {
        if (p - counted_from >= scan_stretch) {
            dense_ = builds >= dense_builds;
            counted_from = p;
            builds = 0;
        }
        size_t avail;
        const size_t wanted = to - p < scan_stretch ? static_cast<size_t>(to - p) : scan_stretch;
        const uint8_t* b = filter_window().view(p, wanted + filter_reach, avail);
        if (avail == 0) return;
        const size_t stretch = avail < wanted ? avail : wanted;
        const size_t k = next_start(b, 0, stretch, avail);
        p += k;
        if (k == stretch) continue;
        ++builds;
        // A build that comes to nothing leaves the scan at the next byte, however far it read.
        window_.hold_from(p);
        if (writer != nullptr) writer->begin(p);
        if (builder_.build(p, scratch_, writer) &&
            (scratch_.decoded >= min_output_ || scratch_.silent)) {
            if (writer != nullptr) {
                if (scratch_.silent) {
                    writer->abandon();
                } else {
                    // The file is named after where the build began; a stream that starts
                    // later takes its own name.
                    scratch_.written = writer->finish_as(scratch_.offset);
                }
            }
            found.push_back(scratch_);
            p = scratch_.offset + (scratch_.span > 0 ? scratch_.span : 1);
        } else {
            if (writer != nullptr) writer->abandon();
            ++p;
        }
    }
}

bool scanner::write_again(const carved_stream& s, content_writer& writer) {
    if (s.silent) return false;
    writer.begin(s.offset);
    const bool same = builder_.build(s.found_at, scratch_, &writer) &&
                      scratch_.offset == s.offset && scratch_.span == s.span &&
                      scratch_.decoded == s.decoded;
    if (!same) {
        // Content that is not the reported stream's is never left under its name.
        writer.abandon();
        char name[content_name_size];
        content_file_name(s.offset, name);
        report_error(name, "the stream's content could not be made again to be written");
        return false;
    }
    return writer.finish();
}
