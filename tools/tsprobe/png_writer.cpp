// PNG writing with libpng's simplified API.
#include "png_writer.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "output_file.h"

// Turns a bottom-up blue-green-red frame into upright RGB rows in a buffer of its own, then has
// libpng write them through a stdio stream opened over the output descriptor. The caller must
// supply width * height * 3 bytes without row padding.
bool WriteBottomUpFramePng(const std::string& path, const BYTE* frame, int width, int height,
                           std::string* error) {
    // Upright RGB rows: the frame's last row first, channels swapped.
    const size_t rowBytes = size_t(width) * 3;
    std::vector<BYTE> rgb(rowBytes * height);
    for (int y = 0; y < height; ++y) {
        const BYTE* src = frame + size_t(height - 1 - y) * rowBytes;
        BYTE* dst = &rgb[size_t(y) * rowBytes];
        for (int x = 0; x < width; ++x) {
            dst[x * 3 + 0] = src[x * 3 + 2];
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3 + 0];
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    // Never through a link someone placed at the path.
    const int fd = tstool::OpenOutputFile(path, error);
    if (fd < 0) return false;
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        // fdopen takes over the descriptor only when it succeeds, so it is closed by hand here;
        // afterwards fclose closes both.
        close(fd);
        *error = std::strerror(errno);
        return false;
    }
    const bool written =
        png_image_write_to_stdio(&image, file, 0, rgb.data(), png_int_32(rowBytes), nullptr);
    if (!written) *error = image.message;
    png_image_free(&image);
    // fclose flushes buffered data and can fail after a successful write. When libpng failed
    // already, its message is kept.
    if (std::fclose(file) != 0 && written) {
        *error = std::strerror(errno);
        return false;
    }
    return written;
}
