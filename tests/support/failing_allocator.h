// A global operator new (its plain and nothrow forms) that fails on demand, for a test binary of
// its own that links failing_allocator.cpp.
#pragma once

namespace tstest {

// While set, every allocation of the calling thread throws std::bad_alloc.
void FailAllocations(bool fail);

}  // namespace tstest
