// Chunks are scanned from their first byte as if nothing came before. A stream found in one
// chunk may run into the next; the join then drops the next chunk's streams that start inside
// it and scans again, from its end, the starts that the dropped ones had covered, until the
// two scans meet.
#include "parallel_scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "scanner.h"

namespace {

// Fixed, so that the chunks and with them the result are the same for every thread count.
constexpr uint64_t chunk_size = 4u << 20;
constexpr auto progress_interval = std::chrono::milliseconds(500);
constexpr double mib = 1024.0 * 1024.0;

uint64_t stream_end(const carved_stream& s) {
    return s.offset + std::max<uint64_t>(s.span, 1);
}

struct chunk_slot {
    std::vector<carved_stream> streams;
    bool done = false;
};

class progress_line {
  public:
    progress_line(bool on, uint64_t size) : on_(on), size_(size) {}
    void show(uint64_t at) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < progress_interval) return;
        last_ = now;
        if (size_ != UINT64_MAX)
            std::fprintf(stderr, "\rcarver: %.0f of %.0f MiB", at / mib, size_ / mib);
        else
            std::fprintf(stderr, "\rcarver: %.0f MiB", at / mib);
        shown_ = true;
    }
    ~progress_line() {
        if (shown_) std::fputs("\r\033[K", stderr);
    }

  private:
    bool on_;
    uint64_t size_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// The single scan: chunk by chunk, so the progress line moves.
std::vector<carved_stream> scan_one_thread(input_source& src, const scan_options& o) {
    scanner sc(src, o.min_output);
    progress_line progress(o.progress, src.size);
    std::vector<carved_stream> found;
    uint64_t pos = 0;
    for (uint64_t from = 0;; from += chunk_size) {
        size_t avail;
        sc.window().view(std::max(pos, from), 1, avail);
        if (avail == 0) break;
        if (pos < from + chunk_size)
            sc.scan(std::max(pos, from), from + chunk_size, found, o.writer);
        if (!found.empty()) pos = std::max(pos, stream_end(found.back()));
        progress.show(from + chunk_size);
    }
    return found;
}

} // namespace

std::vector<carved_stream> scan_input(input_source& src, const scan_options& o) {
    if (o.jobs <= 1 || !src.seekable || src.size == UINT64_MAX) return scan_one_thread(src, o);
    const uint64_t chunks = (src.size + chunk_size - 1) / chunk_size;
    std::vector<chunk_slot> slots(chunks);
    std::atomic<uint64_t> next{0};
    std::mutex m;
    std::condition_variable cv;
    const auto work = [&] {
        scanner sc(src, o.min_output);
        for (uint64_t k; (k = next++) < chunks;) {
            std::vector<carved_stream> found;
            sc.scan(k * chunk_size, (k + 1) * chunk_size, found, nullptr);
            std::lock_guard<std::mutex> lock(m);
            slots[k].streams = std::move(found);
            slots[k].done = true;
            cv.notify_all();
        }
    };
    std::vector<std::thread> workers;
    const unsigned threads = static_cast<unsigned>(std::min<uint64_t>(o.jobs, chunks));
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back(work);

    // The join, with a scanner of its own for the starts scanned again and for writing.
    scanner joiner(src, o.min_output);
    progress_line progress(o.progress, src.size);
    std::vector<carved_stream> result;
    uint64_t pos = 0; // where the single scan would go on
    const auto keep = [&](carved_stream&& s, bool built_here) {
        if (o.writer != nullptr && !built_here) s.written = joiner.write_again(s, *o.writer);
        pos = stream_end(s);
        result.push_back(std::move(s));
    };
    for (uint64_t k = 0; k < chunks; ++k) {
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return slots[k].done; });
        }
        std::vector<carved_stream> streams = std::move(slots[k].streams);
        const uint64_t chunk_end = (k + 1) * chunk_size;
        size_t i = 0;
        for (;;) {
            uint64_t covered = 0; // end of a dropped stream that started before pos
            for (; i < streams.size() && streams[i].offset < pos; ++i)
                covered = std::max(covered, stream_end(streams[i]));
            if (covered <= pos || pos >= chunk_end) break;
            std::vector<carved_stream> again;
            const uint64_t until = std::min(covered, chunk_end);
            joiner.scan(pos, until, again, o.writer);
            for (carved_stream& s : again)
                keep(std::move(s), true);
            if (pos <= covered) break; // the scans meet at `covered`
        }
        for (; i < streams.size(); ++i)
            if (streams[i].offset >= pos) keep(std::move(streams[i]), false);
        progress.show(chunk_end);
    }
    for (std::thread& t : workers)
        t.join();
    return result;
}
