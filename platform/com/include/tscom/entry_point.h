// The exception rule at the COM boundary: no allocation failure leaves an entry point as an
// exception; it becomes E_OUTOFMEMORY, by the one handler below.
#pragma once

#include <new>

#include "tscom/hresult.h"

// The handler of an entry point whose body may allocate, written as a function-try-block:
//
//     HRESULT Thing::Method(...) try {
//         ...
//     } catch (...) {
//         return TsEntryPointFailure();
//     }
//
// Called inside that handler only. std::bad_alloc gives E_OUTOFMEMORY; any other exception is a
// fault of the code and goes on as it came.
inline HRESULT TsEntryPointFailure() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
