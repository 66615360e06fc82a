// A global operator new (its plain and nothrow forms) that fails on demand, for a test binary of
// its own that links failing_allocator.cpp.
#pragma once

namespace tstest {

// While set, every allocation of the calling thread throws std::bad_alloc (the nothrow forms
// give null).
void FailAllocations(bool fail);
// The calling thread's next n allocations succeed and every one after them fails, until
// FailAllocations(false). Walking n up from 0 fails each allocation of a call in turn.
void FailAllocationsAfter(int n);

// Runs call with every allocation of the calling thread failing; returns its result.
template <class Call>
auto WithoutMemory(Call call) {
    FailAllocations(true);
    auto result = call();
    FailAllocations(false);
    return result;
}

}  // namespace tstest
