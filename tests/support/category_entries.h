// The entries of a filter category as the runtime's device enumerator lists them.
#pragma once

#include <tsdshow/dshow.h>

#include <string>
#include <vector>

namespace tstest {

// One entry: its friendly name and class identifier (empty and CLSID_NULL when unreadable).
struct CategoryEntry {
    std::u16string name;
    CLSID clsid;
};

// The entries of the category in the enumerator's order; none when it has none or cannot be read.
std::vector<CategoryEntry> CategoryEntries(REFCLSID category);

}  // namespace tstest
