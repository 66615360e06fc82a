// A global operator new that fails on demand (in a file of its own, so the compiler never
// pairs its malloc with an inlined delete).
#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {
// Allocations left before they fail; negative while none is to fail.
thread_local int t_left = -1;

bool Fails() {
    if (t_left < 0) return false;
    if (t_left == 0) return true;
    --t_left;
    return false;
}
}  // namespace

namespace tstest {
void FailAllocations(bool fail) {
    t_left = fail ? 0 : -1;
}
void FailAllocationsAfter(int n) {
    t_left = n;
}
}  // namespace tstest

// Every form that the program's code may pair, so that each allocation and its release go
// through this file (the sanitizers' own forms would otherwise meet these).
namespace {
void* Allocate(std::size_t size) {
    if (Fails()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* AllocateNoThrow(std::size_t size) noexcept {
    return Fails() ? nullptr : std::malloc(size ? size : 1);
}
}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
