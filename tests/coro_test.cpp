// The stack-copying coroutine: suspension and resumption with locals intact, the lifecycle of
// a decode, the c_out lag at a full window, and the checks that guard the slice.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <unwind.h>

#include "decode_driver.h"
#include "fresh_stack.h"
#include "stdout_capture.h"
#include "test_support.h"

namespace {

using kit_test::fresh_state;

// Sets an input window over `input` and an output window over `out` on an idle record.
void begin(codec_state& s, const std::string& input, uint8_t* out, size_t out_size,
           uint32_t in_eof) {
    codec_begin_decode(s);
    s.in_cur = s.in_beg = reinterpret_cast<const uint8_t*>(input.data());
    s.in_end = s.in_cur + input.size();
    s.in_eof = in_eof;
    s.out_cur = s.out_beg = out;
    s.out_end = out + out_size;
}

// An entry whose state lives in locals of its own frame: a counter and a small table that
// each step mixes, so any byte of the slice lost or misplaced changes what it gives.
constexpr int mixer_steps = 200;

void mixing_entry(codec_state* s) {
    volatile uint32_t table[32];
    for (uint32_t i = 0; i < 32; ++i)
        table[i] = i * 2654435761u;
    for (int step = 0; step < mixer_steps; ++step) {
        uint32_t h = 0;
        for (uint32_t i = 0; i < 32; ++i) {
            table[i] = table[i] * 31u + static_cast<uint32_t>(step);
            h ^= table[i];
        }
        *s->out_cur = static_cast<uint8_t>(h);
        s->out_cur += 1;
        coro_yield(s, status_output_full);
    }
    coro_yield(s, status_done);
    std::abort();
}

std::string mixer_expected() {
    uint32_t table[32];
    for (uint32_t i = 0; i < 32; ++i)
        table[i] = i * 2654435761u;
    std::string out;
    for (int step = 0; step < mixer_steps; ++step) {
        uint32_t h = 0;
        for (uint32_t i = 0; i < 32; ++i) {
            table[i] = table[i] * 31u + static_cast<uint32_t>(step);
            h ^= table[i];
        }
        out += static_cast<char>(static_cast<uint8_t>(h));
    }
    return out;
}

// Uses far more stack than the gap between resumptions, overwriting the slice's addresses.
[[gnu::noinline]] uint32_t scribble_stack(int depth) {
    volatile uint8_t area[16384];
    std::memset(const_cast<uint8_t*>(area), 0xA5, sizeof area);
    uint32_t sum = area[depth % sizeof area];
    if (depth > 0) sum += scribble_stack(depth - 1);
    return sum + area[0];
}

TEST(Coroutine, LocalsSurviveDeepDriverCallsBetweenResumes) {
    auto s = fresh_state();
    uint8_t out[mixer_steps];
    begin(*s, "", out, sizeof out, 0);
    for (int step = 0; step < mixer_steps; ++step) {
        ASSERT_EQ(coro_resume(s.get(), mixing_entry), status_output_full);
        EXPECT_GT(scribble_stack(12), 0u); // about 200 KiB of stack, well past the gap
    }
    EXPECT_EQ(coro_resume(s.get(), mixing_entry), status_done);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), mixer_expected());
}

TEST(Coroutine, FirstResumeWithEmptyWindowAsksForInput) {
    auto s = fresh_state();
    uint8_t out[16];
    begin(*s, "", out, sizeof out, 0);
    EXPECT_EQ(coro_resume(s.get(), lz_block_decoder), status_need_input);
    EXPECT_EQ(s->out_cur, out);

    // Resuming with nothing changed asks again and changes nothing.
    const codec_state before = *s;
    EXPECT_EQ(coro_resume(s.get(), lz_block_decoder), status_need_input);
    EXPECT_EQ(s->in_cur, before.in_cur);
    EXPECT_EQ(s->out_cur, before.out_cur);
    EXPECT_EQ(s->c_in, before.c_in);
    EXPECT_EQ(s->c_out, before.c_out);
}

TEST(Coroutine, IdleRecordWithEndOfInputFinishesAtOnce) {
    auto s = fresh_state();
    uint8_t out[16];
    begin(*s, "", out, sizeof out, 1);
    EXPECT_EQ(coro_resume(s.get(), lz_block_decoder), status_done);
    EXPECT_EQ(s->c_out, 0u);
    EXPECT_EQ(s->out_cur, out);
}

TEST(Coroutine, AfterDoneTheNextResumeBeginsANewDecode) {
    auto s = fresh_state();
    uint8_t out[16];
    const std::string first("\x30"
                            "abc"
                            "\x03\x00",
                            6); // abc, then a match of abca
    begin(*s, first, out, sizeof out, 1);
    ASSERT_EQ(coro_resume(s.get(), lz_block_decoder), status_done);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 7), "abcabca");

    const std::string second("\x20"
                             "xy"
                             "\x02\x00",
                             5);
    begin(*s, second, out, sizeof out, 1);
    ASSERT_EQ(coro_resume(s.get(), lz_block_decoder), status_done);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "xyxyxy");
    EXPECT_EQ(s->c_in, second.size());
}

TEST(Coroutine, OneByteOutputWindowLagsTheCountByOne) {
    auto s = fresh_state();
    uint8_t out[1];
    const std::string input = "\x40"
                              "abcd";
    begin(*s, input, out, sizeof out, 1);
    for (uint64_t given = 1; given <= 4; ++given) {
        ASSERT_EQ(coro_resume(s.get(), lz_block_decoder), status_output_full);
        EXPECT_EQ(out[0], static_cast<uint8_t>("abcd"[given - 1]));
        EXPECT_EQ(s->c_out, given - 1); // the byte that filled the window is not counted yet
        s->out_cur = out;
    }
    kit_test::stdout_capture capture;
    EXPECT_EQ(coro_resume(s.get(), lz_block_decoder), status_bad_data); // no offset follows
    capture.finish();
    EXPECT_EQ(s->c_out, 4u);
}

TEST(Coroutine, ClearingStatusAbandonsASuspendedDecode) {
    auto s = fresh_state();
    uint8_t out[16];
    const std::string cut_short = "\xF0";
    begin(*s, cut_short, out, sizeof out, 0); // suspended inside a literal length
    ASSERT_EQ(coro_resume(s.get(), lz_block_decoder), status_need_input);

    const std::string fresh("\x20"
                            "pq"
                            "\x01\x00",
                            5);
    begin(*s, fresh, out, sizeof out, 1);
    ASSERT_EQ(coro_resume(s.get(), lz_block_decoder), status_done);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "pqqqqq");
    EXPECT_EQ(s->c_in, fresh.size());
}

// A backtrace taken inside the coroutine runs on through coro_start and coro_resume into the
// driver, also after resumptions between which the driver used the stack of the gap.
constexpr int backtrace_yields = 3;
void* backtrace_target = nullptr; // the driver's entry address
bool backtrace_reached_driver = false;

_Unwind_Reason_Code find_target(_Unwind_Context* ctx, void*) {
    const auto ip = reinterpret_cast<void*>(_Unwind_GetIP(ctx));
    if (_Unwind_FindEnclosingFunction(ip) == backtrace_target) {
        backtrace_reached_driver = true;
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

void backtrace_entry(codec_state* s) {
    for (int i = 0; i < backtrace_yields; ++i)
        coro_yield(s, status_output_full);
    _Unwind_Backtrace(find_target, nullptr);
    coro_yield(s, status_done);
    std::abort();
}

// Kept out of line and out of interprocedural optimisation, so its address is the frame that
// the backtrace must reach; clang knows no noipa, and noinline does that there.
#ifdef __clang__
#define KIT_OWN_FRAME [[gnu::noinline]]
#else
#define KIT_OWN_FRAME [[gnu::noinline, gnu::noipa]]
#endif
KIT_OWN_FRAME void drive_backtrace_decode(codec_state* s) {
    uint8_t out[16];
    begin(*s, "", out, sizeof out, 0);
    while (coro_resume(s, backtrace_entry) == status_output_full)
        scribble_stack(2);
}

TEST(Coroutine, BacktraceFromInsideReachesTheDriver) {
    auto s = fresh_state();
    backtrace_target = reinterpret_cast<void*>(&drive_backtrace_decode);
    backtrace_reached_driver = false;
    drive_backtrace_decode(s.get());
    EXPECT_TRUE(backtrace_reached_driver);
}

// A fresh decode touches every page of the gap, from the top down, before the decoder runs
// below it: where the stack grows by a guard page, a page skipped would stop the program.
// On a thread stack that nothing has touched yet, every page of the gap is in use afterwards.
struct probe_result {
    uint8_t* stack_top = nullptr;
    size_t untouched_pages = 0;
    uint32_t status = status_done;
};

void start_decode_and_check_the_gap(void* arg) {
    auto& r = *static_cast<probe_result*>(arg);
    auto s = fresh_state();
    uint8_t out[16];
    begin(*s, "", out, sizeof out, 0);
    r.status = coro_resume(s.get(), lz_block_decoder);
    r.stack_top = s->stack_top;
    // The gap's whole pages above stack_top; the top one, next to this frame, is in use anyway.
    const uintptr_t page = kit_test::stack_page_size();
    const auto top = reinterpret_cast<uintptr_t>(s->stack_top);
    const uintptr_t gap_end = top - CORO_SLICE_ABOVE_SP + CORO_STACK_GAP;
    for (uintptr_t p = (top + page - 1) / page * page; p + 2 * page <= gap_end; p += page)
        if (!kit_test::stack_page_in_use(reinterpret_cast<const void*>(p))) ++r.untouched_pages;
}

TEST(Coroutine, StartingADecodeTouchesEveryPageOfTheGap) {
    probe_result r;
    kit_test::run_on_fresh_stack(start_decode_and_check_the_gap, &r);
    EXPECT_EQ(r.status, status_need_input);
    EXPECT_NE(r.stack_top, nullptr);
    EXPECT_EQ(r.untouched_pages, 0u);
}

// The guards below end the program with abort(), which shows as SIGABRT on POSIX systems and
// as exit code 3 from the Windows C runtime.
#ifdef _WIN32
constexpr int windows_abort_exit_code = 3;
const auto aborted = testing::ExitedWithCode(windows_abort_exit_code);
#else
const auto aborted = testing::KilledBySignal(SIGABRT);
#endif

// Keeps the whole of an array in its frame: its address escapes into an asm statement that
// may read and write any memory, so the compiler can neither drop nor shrink it.
template <typename T> void keep_in_frame(T& array) {
    asm volatile("" : : "r"(&array) : "memory");
}

// A yield whose slice would not fit the save area stops the program (abort, not a stray
// fault) instead of overrunning.
void oversized_entry(codec_state* s) {
    uint8_t big[stack_save_size + 1024];
    big[0] = status_need_input;
    keep_in_frame(big);
    coro_yield(s, big[0]);
    std::abort();
}

// Resumes from a frame more than the stack gap below the one that began the decode.
[[gnu::noinline]] uint32_t resume_deeper(codec_state* s) {
    uint8_t pad[CORO_STACK_GAP + 4096];
    pad[0] = 0;
    keep_in_frame(pad);
    return coro_resume(s, lz_block_decoder) + pad[0];
}

TEST(CoroutineDeathTest, SliceLargerThanTheSaveAreaAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto s = fresh_state();
            coro_resume(s.get(), oversized_entry);
        },
        aborted, "");
}

TEST(CoroutineDeathTest, ResumingBelowTheSliceAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto s = fresh_state();
            uint8_t out[16];
            begin(*s, "", out, sizeof out, 0);
            coro_resume(s.get(), lz_block_decoder);
            resume_deeper(s.get());
        },
        aborted, "");
}

} // namespace
