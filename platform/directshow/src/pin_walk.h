// Walking a filter's pins inside the runtime: its pins in order, and a pin's direction.
#pragma once

#include <tscom/unknown.h>
#include <tsdshow/filter_interfaces.h>

#include <vector>

namespace tsds {

// The filter's pins, each a new reference; empty when it cannot enumerate them.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);
// The pin's direction (input when it will not say).
PIN_DIRECTION DirectionOf(IPin* pin);

}  // namespace tsds
