// Loopback cameras that never finish.
#include "hostile_camera.h"

namespace tstest {

namespace {

// Sends bytes one at a time, intervalMs apart, for ever; returns when the peer or server goes.
void Drip(ServerConnection& c, const std::string& pattern, int intervalMs) {
    // The outer loop has no exit of its own: only a failed Send or Pause ends it, so pattern must
    // hold at least one byte.
    for (;;)
        for (char b : pattern)
            if (!c.Send(std::string_view(&b, 1)) || !c.Pause(intervalMs)) return;
}

}  // namespace

Handler HostileCamera(Hostility hostility, int intervalMs) {
    return [hostility, intervalMs](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        switch (hostility) {
            case Hostility::kSilent:
                c.Stall();
                return;
            case Hostility::kDripHeaders:
                if (!c.Send("HTTP/1.1 200 OK\r\n")) return;
                // Each round of the 10-byte pattern is one complete header line, so at 100 ms a
                // byte the client gets a well-formed line about every second.
                Drip(c, "X-Pad: 0\r\n", intervalMs);
                return;
            case Hostility::kDripBody:
                // FF D8 opens a JPEG and counts towards the promised 100000 bytes; at 100 ms each,
                // the other 99998 would take nearly three hours.
                if (!c.Send(MultipartStreamHead("myboundary") +
                            "--myboundary\r\nContent-Type: image/jpeg\r\n"
                            "Content-Length: 100000\r\n\r\n\xFF\xD8"))
                    return;
                Drip(c, "\xFF", intervalMs);
                return;
        }
    };
}

std::string HostilityName(Hostility hostility) {
    switch (hostility) {
        case Hostility::kSilent:
            return "silent";
        case Hostility::kDripHeaders:
            return "drip-headers";
        case Hostility::kDripBody:
            return "drip-body";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

}  // namespace tstest
