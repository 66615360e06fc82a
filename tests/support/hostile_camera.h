// Loopback cameras that never finish: response headers or a body trickled a byte at a time, or no
// answer at all. They keep going until the client or the server goes.
#pragma once

#include <ostream>
#include <string>

#include "loopback_server.h"

namespace tstest {

enum class Hostility {
    kSilent,       // reads the request and never answers
    kDripHeaders,  // a 200 status line, then header bytes one per interval, never the empty line
    kDripBody,     // a complete multipart head and part headers, then image bytes one per interval
};

// The connection handler of such a camera; bytes go out one every intervalMs.
Handler HostileCamera(Hostility hostility, int intervalMs = 100);

// A readable name for test output ("silent", "drip-headers", "drip-body").
std::string HostilityName(Hostility hostility);
inline void PrintTo(Hostility hostility, std::ostream* os) {
    *os << HostilityName(hostility);
}

}  // namespace tstest
