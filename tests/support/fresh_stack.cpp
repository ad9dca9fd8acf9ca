// A thread on an untouched stack, for POSIX systems (its own anonymous mapping, pages coming
// into use as they are touched) and Windows (a reserved stack committed by its guard page).
#include "fresh_stack.h"

#include <cstdint>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace kit_test {

namespace {

// Room for the thread's start and a decode's gap and frames, below the size of a huge page,
// so that the mapping is never backed by one that would bring every page in at once.
constexpr size_t fresh_stack_size = 1 << 20;

struct call {
    void (*fn)(void*);
    void* arg;
};

} // namespace

#ifdef _WIN32

void run_on_fresh_stack(void (*fn)(void*), void* arg) {
    call c{fn, arg};
    const auto start = [](void* p) -> DWORD {
        auto* cp = static_cast<call*>(p);
        cp->fn(cp->arg);
        return 0;
    };
    HANDLE t = CreateThread(nullptr, fresh_stack_size, start, &c, STACK_SIZE_PARAM_IS_A_RESERVATION,
                            nullptr);
    if (t == nullptr) throw std::runtime_error("CreateThread failed");
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

size_t stack_page_size() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwPageSize;
}

bool stack_page_in_use(const void* p) {
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(p, &mbi, sizeof mbi) == 0) return false;
    return mbi.State == MEM_COMMIT && (mbi.Protect & PAGE_GUARD) == 0;
}

#else

void run_on_fresh_stack(void (*fn)(void*), void* arg) {
    void* stack = mmap(nullptr, fresh_stack_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED) throw std::runtime_error("mmap failed");
#ifdef MADV_NOHUGEPAGE
    madvise(stack, fresh_stack_size, MADV_NOHUGEPAGE);
#endif
    call c{fn, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, fresh_stack_size);
    pthread_t t;
    const auto start = [](void* p) -> void* {
        auto* cp = static_cast<call*>(p);
        cp->fn(cp->arg);
        return nullptr;
    };
    const int err = pthread_create(&t, &attr, start, &c);
    pthread_attr_destroy(&attr);
    if (err == 0) pthread_join(t, nullptr);
    munmap(stack, fresh_stack_size);
    if (err != 0) throw std::runtime_error("pthread_create failed");
}

size_t stack_page_size() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

bool stack_page_in_use(const void* p) {
    const size_t page = stack_page_size();
    void* base = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) / page * page);
    unsigned char vec = 0;
    return mincore(base, page, &vec) == 0 && (vec & 1) != 0;
}

#endif

} // namespace kit_test
