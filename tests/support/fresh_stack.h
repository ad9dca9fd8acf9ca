// A thread whose stack nothing has touched yet, and a look at which of its pages are in use:
// what the coroutine tests need to see that a decode's start touches the whole stack gap.
#pragma once

#include <cstddef>

namespace kit_test {

// Runs fn(arg) on a new thread with a stack of its own, of which only the pages that the
// thread itself touches come into use, and waits for it.
void run_on_fresh_stack(void (*fn)(void*), void* arg);

// The page size of the stack's memory.
size_t stack_page_size();

// Whether the page holding p has been touched: resident on POSIX systems, committed on
// Windows, where the stack grows one guard page at a time.
bool stack_page_in_use(const void* p);

} // namespace kit_test
