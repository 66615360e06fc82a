// Fuzz target: frame extraction from a multipart body. The first input byte gives the marker
// length (1 to 16), the next bytes the marker, the rest the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "mjpg_reader_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t markerLength = 1 + data[0] % 16;
    if (size < 1 + markerLength) return 0;
    std::u16string type = u"multipart/x-mixed-replace;boundary=\"";
    type.append(data + 1, data + 1 + markerLength);
    type += u'"';
    MjpgReader reader;
    MjpgReaderProbe::SetContentType(reader, std::move(type));
    if (!reader.FindBoundary()) return 0;
    reader.ClearAfterMarker();
    const std::string body(reinterpret_cast<const char*>(data) + 1 + markerLength,
                           size - 1 - markerLength);
    MjpgReaderProbe::SetBody(reader, body);
    // Every frame comes out of the body, so frames never hold more bytes than it had.
    size_t total = 0;
    for (;;) {
        DWORD length = 0;
        std::unique_ptr<BYTE[]> image(reader.ReadNextFrame(&length));
        if (!image) break;
        total += length;
        if (total > body.size()) std::abort();
    }
    return 0;
}
