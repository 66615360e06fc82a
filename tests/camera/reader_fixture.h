// Helpers shared by the reader suites: a canned camera on loopback and a reader pointed at it.
#pragma once

#include <tscamera/mjpg_reader.h>

#include <memory>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "tscom/strings.h"

namespace readertest {

// After the canned bytes the camera either closes the connection or keeps it open silently.
enum class After { kClose, kStall };

inline std::unique_ptr<tstest::LoopbackServer> Camera(std::string response,
                                                      std::vector<size_t> cuts = {},
                                                      After after = After::kClose) {
    return std::make_unique<tstest::LoopbackServer>([response = std::move(response),
                                                     cuts = std::move(cuts),
                                                     after](tstest::ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.SendSplit(response, cuts, 30);
        if (after == After::kStall) c.Stall();
        c.Close();
    });
}

inline std::unique_ptr<MjpgReader> ReaderFor(const std::string& baseUrl,
                                             const std::u16string& path = u"MJPEG.CGI",
                                             const std::u16string& user = u"user",
                                             const std::u16string& password = u"pass") {
    auto reader = std::make_unique<MjpgReader>();
    reader->SetBaseUrl(TsUtf8ToUtf16(baseUrl).c_str());
    reader->SetCredentials(user.c_str(), password.c_str());
    reader->SetStreamPath(path.c_str());
    return reader;
}

// Connect, ParseHeaders and FindBoundary as the worker runs them, clearing the flag after.
inline bool Open(MjpgReader& reader) {
    const bool ok = reader.Connect() && reader.ParseHeaders() && reader.FindBoundary();
    reader.ClearAfterMarker();
    return ok;
}

struct Frame {
    bool ok = false;
    std::string bytes;
};

inline Frame Next(MjpgReader& reader) {
    DWORD length = 0;
    std::unique_ptr<BYTE[]> image(reader.ReadNextFrame(&length));
    if (!image) return {};
    return {true, std::string(reinterpret_cast<const char*>(image.get()), length)};
}

inline std::string Head(const std::string& contentType) {
    return tstest::ResponseHead("HTTP/1.1 200 OK", {"Content-Type: " + contentType});
}

}  // namespace readertest
