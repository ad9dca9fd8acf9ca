// The extractor's input, mapped where it can be, else read.
#include "input_source.h"

#include <cassert>
#include <cstring>

#include "checked_io.h"

#ifndef _WIN32
#include <csetjmp>
#include <csignal>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define KIT_INPUT_MAPPED 1
#endif

namespace {

#ifdef KIT_INPUT_MAPPED
int mapped_failed_exit = 1;

// The source being read while a guarded pass runs, and where that pass goes back to.
const input_source* volatile guarded_source = nullptr;
sigjmp_buf guard_exit;

// A mapped page that cannot be read raises SIGBUS where a read would have failed. The pass is
// left at once, with no I/O here: it stops on the normal path, where its files are closed.
// A fault anywhere else is no input's, and takes the signal's default action.
void mapped_input_failed(int signal_number, siginfo_t* info, void*) {
    const input_source* s = guarded_source;
    const auto* at = static_cast<const uint8_t*>(info->si_addr);
    if (s != nullptr && s->map != nullptr && at >= s->map && at < s->map + s->map_size)
        siglongjmp(guard_exit, 1);
    std::signal(signal_number, SIG_DFL); // the faulting access runs again and ends the program
}

// The bytes of the file from offset on, up to s.window_size of them, mapped read-only; null
// when the system refuses.
uint8_t* map_window(const input_source& s, uint64_t offset, size_t& mapped) {
    const uint64_t left = s.size - offset;
    mapped = left < s.window_size ? static_cast<size_t>(left) : s.window_size;
    void* const m =
        mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, fileno(s.file), static_cast<off_t>(offset));
    if (m == MAP_FAILED) return nullptr;
    madvise(m, mapped, MADV_SEQUENTIAL); // only advice: its failure changes nothing
    return static_cast<uint8_t*>(m);
}

// Whether the input is a regular file with bytes in it that the system can map.
bool mappable(const input_source& s, uint64_t& size) {
    struct stat st;
    if (fstat(fileno(s.file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return size == static_cast<uint64_t>(static_cast<off_t>(size));
}

// From mapping to reading, for a window the system no longer maps: the look-ahead's bytes go to
// the buffer, and reading goes on where the mapped bytes end.
uint8_t* fall_back_to_reading(input_source& s, const uint8_t* next, size_t held) {
    std::memcpy(s.room, next, held);
    munmap(s.map, s.map_size);
    s.map = nullptr;
    if (fseeko(s.file, static_cast<off_t>(s.taken), SEEK_SET) != 0) _exit(mapped_failed_exit);
    return s.room;
}
#endif

} // namespace

void input_source_open(input_source& s, FILE* f, uint8_t* room, size_t room_size,
                       size_t window_size, int failed_exit) {
    s = {.file = f,
         .room = room,
         .room_size = room_size,
         .map = nullptr,
         .map_offset = 0,
         .map_size = 0,
         .window_size = window_size,
         .size = 0,
         .taken = 0};
#ifdef KIT_INPUT_MAPPED
    if (!mappable(s, s.size)) return;
    mapped_failed_exit = failed_exit;
    struct sigaction on_bus = {};
    on_bus.sa_sigaction = mapped_input_failed;
    on_bus.sa_flags = SA_SIGINFO;
    sigemptyset(&on_bus.sa_mask);
    if (sigaction(SIGBUS, &on_bus, nullptr) != 0) return;
    s.map = map_window(s, 0, s.map_size);
#else
    (void)failed_exit;
#endif
}

bool input_source_guard(const input_source& s, void (*body)(void*), void* arg) {
#ifdef KIT_INPUT_MAPPED
    // The signal mask is saved, as the handler is left with SIGBUS blocked.
    if (sigsetjmp(guard_exit, 1) != 0) {
        guarded_source = nullptr;
        return false;
    }
    guarded_source = &s;
    body(arg);
    guarded_source = nullptr;
#else
    (void)s;
    body(arg);
#endif
    return true;
}

bool input_source_mapped(const input_source& s) {
    return s.map != nullptr;
}

uint8_t* input_source_start(const input_source& s) {
    return s.map != nullptr ? s.map : s.room;
}

bool input_source_keeps(const input_source& s, const uint8_t* next, size_t span) {
    if (s.map != nullptr) {
        const uint64_t offset = s.map_offset + static_cast<uint64_t>(next - s.map);
        const uint64_t mapped_end = s.map_offset + s.map_size;
        return offset + span <= mapped_end || mapped_end == s.size;
    }
    assert(span <= s.room_size);
    return next + span <= s.room + s.room_size;
}

uint8_t* input_source_restart(input_source& s, uint8_t* next, size_t held, size_t span) {
    if (input_source_keeps(s, next, span)) return next;
#ifdef KIT_INPUT_MAPPED
    if (s.map != nullptr) {
        const uint64_t offset = s.map_offset + static_cast<uint64_t>(next - s.map);
        // The next window starts at the page that holds the look-ahead's first byte.
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        const uint64_t start = offset - offset % page;
        size_t mapped;
        uint8_t* const m = map_window(s, start, mapped);
        if (m == nullptr) return fall_back_to_reading(s, next, held);
        munmap(s.map, s.map_size);
        s.map = m;
        s.map_offset = start;
        s.map_size = mapped;
        return m + (offset - start);
    }
#endif
    std::memmove(s.room, next, held);
    return s.room;
}

size_t input_source_take(input_source& s, uint8_t* at, size_t n) {
#ifdef KIT_INPUT_MAPPED
    if (s.map != nullptr) {
        assert(at == s.map + (s.taken - s.map_offset));
        const uint64_t left = s.size - s.taken;
        const size_t got = left < n ? static_cast<size_t>(left) : n;
        assert(s.taken + got <= s.map_offset + s.map_size);
        (void)at;
        s.taken += got;
        return got;
    }
#endif
    const size_t got = read_input(s.file, at, n);
    s.taken += got;
    return got;
}

void input_source_close(input_source& s) {
#ifdef KIT_INPUT_MAPPED
    if (s.map != nullptr) munmap(s.map, s.map_size);
#endif
    s.map = nullptr;
}
