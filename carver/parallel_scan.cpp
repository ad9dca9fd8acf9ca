// Chunks are scanned from their first byte as if nothing came before. A stream found in one
// chunk may run into the next; the join then drops the next chunk's streams that start inside
// it and scans again, from its end, the starts that the dropped ones had covered, until the
// two scans meet. The join is no thread of its own: the thread that finishes the chunk it waits
// for takes it on, so no thread sleeps while chunks are left and none is woken per chunk. The
// content of the streams it keeps is written by the workers, each building the stream again
// where the scan found it, so that writing goes on all threads too.
#include "parallel_scan.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "progress_line.h"
#include "scanner.h"

namespace {

// Fixed, so that the chunks and with them the result are the same for every thread count.
constexpr uint64_t chunk_size = 4u << 20;

uint64_t stream_end(const carved_stream& s) {
    return s.offset + std::max<uint64_t>(s.span, 1);
}

// How far the scan has come once it is through `end`: no further than the input goes.
uint64_t scanned_to(const input_source& src, uint64_t end) {
    return std::min(end, src.seekable ? src.size : src.pipe_read);
}

// The streams to report: those that are not only passed over.
std::vector<carved_stream> drop_silent(std::vector<carved_stream>&& all) {
    std::erase_if(all, [](const carved_stream& s) { return s.silent; });
    return std::move(all);
}

struct chunk_slot {
    std::vector<carved_stream> streams;
    bool done = false;
};

// A stream that the join keeps, to be built again and written by a worker.
struct content_job {
    size_t index; // in the join's result
    carved_stream stream;
};

// The single scan: chunk by chunk, so the progress line moves.
std::vector<carved_stream> scan_one_thread(input_source& src, const scan_options& o) {
    scanner sc(src, o.min_output);
    std::vector<carved_stream> found;
    uint64_t pos = 0;
    for (uint64_t from = 0;; from += chunk_size) {
        if (!sc.has_input_at(std::max(pos, from))) break;
        if (pos < from + chunk_size)
            sc.scan(std::max(pos, from), from + chunk_size, found, o.writer);
        if (!found.empty()) pos = std::max(pos, stream_end(found.back()));
        progress_update(scanned_to(src, from + chunk_size), found.size());
    }
    progress_hide();
    return drop_silent(std::move(found));
}

} // namespace

std::vector<carved_stream> scan_input(input_source& src, const scan_options& o) {
    if (o.jobs <= 1 || !src.seekable || src.size == UINT64_MAX) return scan_one_thread(src, o);
    const uint64_t chunks = (src.size + chunk_size - 1) / chunk_size;
    std::vector<chunk_slot> slots(chunks);
    // Shared under m: the next chunk to scan and the next to join, whether a thread is joining,
    // the streams whose content the join has kept and that wait to be written, what their
    // writing gave, and whether the join is over.
    std::mutex m;
    std::condition_variable cv;
    uint64_t next = 0;
    uint64_t next_join = 0;
    bool joining = false;
    std::deque<content_job> to_write;
    std::vector<std::pair<size_t, bool>> written;
    bool joined = chunks == 0;

    // The join's own state, used only by the thread that holds the join: a scanner for the
    // starts scanned again, which it writes itself, the result, and where the single scan
    // would go on.
    scanner joiner(src, o.min_output);
    std::vector<carved_stream> result;
    uint64_t pos = 0;
    const auto keep = [&](carved_stream&& s, bool built_here) {
        if (o.writer != nullptr && !built_here && !s.silent) {
            // Built again and written by a worker: only what the build needs goes with it.
            carved_stream bare{s.found_at, s.offset, s.span, s.decoded, s.layout, s.complete,
                               s.checksums, false, false, {}};
            std::lock_guard<std::mutex> lock(m);
            to_write.push_back(content_job{result.size(), std::move(bare)});
            cv.notify_one();
        }
        pos = stream_end(s);
        result.push_back(std::move(s));
    };
    const auto join_chunk = [&](uint64_t k, std::vector<carved_stream>&& streams) {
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
        progress_update(scanned_to(src, chunk_end), result.size());
    };

    // Each thread joins what is ready first, then writes kept streams, so that few wait, then
    // scans the next chunk; once all are scanned it writes until the join is over.
    const auto work = [&] {
        std::optional<scanner> sc;
        sc.emplace(src, o.min_output);
        std::optional<content_writer> writer;
        if (o.writer != nullptr) writer.emplace(*o.writer);
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            if (!joining && next_join < chunks && slots[next_join].done) {
                joining = true;
                while (next_join < chunks && slots[next_join].done) {
                    const uint64_t k = next_join;
                    std::vector<carved_stream> streams = std::move(slots[k].streams);
                    lock.unlock();
                    join_chunk(k, std::move(streams));
                    lock.lock();
                    ++next_join;
                }
                joining = false;
                if (next_join == chunks) {
                    joined = true;
                    cv.notify_all();
                }
            } else if (!to_write.empty()) {
                const content_job job = to_write.front();
                to_write.pop_front();
                lock.unlock();
                const bool ok = sc->write_again(job.stream, *writer);
                lock.lock();
                written.emplace_back(job.index, ok);
            } else if (next < chunks) {
                const uint64_t k = next++;
                lock.unlock();
                std::vector<carved_stream> found;
                sc->scan(k * chunk_size, (k + 1) * chunk_size, found, nullptr);
                lock.lock();
                slots[k].streams = std::move(found);
                slots[k].done = true;
            } else if (sc && o.writer == nullptr) {
                // Nothing is left to scan, and with no content to write the scanner is done:
                // freed now, while the last chunks are still scanned, its buffers cost the end
                // of the run nothing (freeing them takes the process's mapping lock, one
                // thread after another).
                lock.unlock();
                sc.reset();
                lock.lock();
            } else if (joined) {
                return;
            } else {
                cv.wait(lock);
            }
        }
    };
    // The calling thread is one of them.
    const unsigned threads = static_cast<unsigned>(std::min<uint64_t>(o.jobs, chunks));
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers)
        t.join();
    for (const auto& [index, ok] : written)
        result[index].written = ok;
    progress_hide();
    return drop_silent(std::move(result));
}
