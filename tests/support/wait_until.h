// Polling a condition a test waits for.
#pragma once

#include <functional>

namespace tstest {

// Polls cond every 10 ms for up to ms; true once it holds (checked a last time at the end).
bool WaitUntil(const std::function<bool()>& cond, int ms);

}  // namespace tstest
