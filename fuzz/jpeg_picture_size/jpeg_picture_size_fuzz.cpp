// Fuzzes the JPEG frame header scan: any input gives a size of 1 .. 65535 each way or false,
// and never reads past its bytes.
#include <cstdlib>
#include <vector>

#include "jpeg_picture_size.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read one byte past the end shows under the sanitizer.
    std::vector<BYTE> bytes(data, data + size);
    LONG width = -1, height = -1;
    if (JpegPictureSize(bytes.data(), DWORD(bytes.size()), &width, &height)) {
        if (width < 1 || width > 65535 || height < 1 || height > 65535) std::abort();
    } else if (width != -1 || height != -1) {
        std::abort();  // a failure writes nothing
    }
    return 0;
}
