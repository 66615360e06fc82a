// Fuzz target: the response header tokenizer and the boundary taken from what it stores.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mjpg_reader_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each header byte is one UTF-16 unit, as the HTTP layer delivers them.
    std::u16string text(data, data + size);
    MjpgReader reader;
    MjpgReaderProbe::SetRawHeaders(reader, std::move(text));
    if (reader.ParseHeaders()) reader.FindBoundary();
    return 0;
}
