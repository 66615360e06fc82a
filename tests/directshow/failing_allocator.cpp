// A global operator new that fails on demand (in a file of its own, so the compiler never
// pairs its malloc with an inlined delete).
#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_fail = false;
}  // namespace

namespace tstest {
void FailAllocations(bool fail) {
    t_fail = fail;
}
}  // namespace tstest

void* operator new(std::size_t size) {
    if (t_fail) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
