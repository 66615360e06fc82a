// Fuzz target: FindBoundary on any content type; the marker must fit its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mjpg_reader_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string type(data, data + size);
    MjpgReader reader;
    MjpgReaderProbe::SetContentType(reader, std::move(type));
    const bool found = reader.FindBoundary();
    const size_t length = strnlen(reader.GetMarker(), 256);
    if (length > MjpgReader::kMaxMarkerLength || (found && length == 0)) std::abort();
    return 0;
}
