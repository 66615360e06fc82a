// Test JPEGs from ffmpeg, TurboJPEG and libjpeg.
#include "jpeg_files.h"

#include <jpeglib.h>
#include <stdio.h>  // jpeglib.h needs FILE
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tstest {

// Builds JPEG bytes in memory for the decoder tests by three routes: the ffmpeg program through a
// temporary file, the TurboJPEG API from packed pixels, and the libjpeg API with a scan script
// made here. ReferenceColour gives the expected colour of a pixel and TurboJpeg paints from it,
// while FfmpegJpeg spells the same quadrants as a filter string, so a change to one must be made
// in the other. ManyScanJpeg asks ProgressiveJpeg for its largest scan count; their picture is a
// grey pattern, not the quadrants.
void ReferenceColour(int width, int height, int x, int y, BYTE bgr[3]) {
    bgr[0] = 255, bgr[1] = 0, bgr[2] = 0;  // blue
    if (y < height / 2) {
        if (x < width / 2)
            bgr[0] = 0, bgr[1] = 255, bgr[2] = 0;  // green
        else
            bgr[0] = 0, bgr[1] = 0, bgr[2] = 255;  // red
    }
}

std::vector<BYTE> FfmpegJpeg(int width, int height, const std::string& pixFmt) {
    // mkdtemp replaces the X's in place, so the path must be a writable array and is known only
    // after the call.
    char dir[] = "/tmp/tsjpegXXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string out = std::string(dir) + "/picture.jpg";
    const std::string filter = "color=c=blue:s=" + std::to_string(width) + "x" +
                               std::to_string(height) +
                               ",drawbox=x=0:y=0:w=iw/2:h=ih/2:color=lime:t=fill"
                               ",drawbox=x=iw/2:y=0:w=iw/2:h=ih/2:color=red:t=fill";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + filter +
                            "' -frames:v 1 -q:v 2 -pix_fmt " + pixFmt + " " + out;
    std::vector<BYTE> bytes;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(out, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The file goes first because rmdir removes only an empty directory. Both calls run after a
    // failed ffmpeg too, which leaves bytes empty.
    unlink(out.c_str());
    rmdir(dir);
    return bytes;
}

std::vector<BYTE> TurboJpeg(int width, int height, int subsampling, bool progressive, bool cmyk) {
    const int bpp = cmyk ? 4 : 3;
    std::vector<BYTE> pixels(size_t(width) * height * bpp);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            BYTE bgr[3];
            ReferenceColour(width, height, x, y, bgr);
            BYTE* p = &pixels[(size_t(y) * width + x) * bpp];
            // Blue, B G R = 255 0 0, becomes 0 0 255 255 here.
            if (cmyk) {
                // Inverted CMYK with no black ink: 255 - ink, where ink = 255 - colour.
                p[0] = bgr[2], p[1] = bgr[1], p[2] = bgr[0], p[3] = 255;
            } else {
                p[0] = bgr[0], p[1] = bgr[1], p[2] = bgr[2];
            }
        }
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
    std::vector<BYTE> bytes;
    // Pitch 0 means tightly packed rows. CMYK is stored as 4:4:4 whatever subsampling says. The
    // library allocates jpeg because it starts null, hence tjFree below.
    if (tjCompress2(handle, pixels.data(), width, 0, height, cmyk ? TJPF_CMYK : TJPF_BGR, &jpeg,
                    &size, cmyk ? TJSAMP_444 : subsampling, 95, flags) == 0)
        bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

std::vector<BYTE> ManyScanJpeg(int* scans) {
    *scans = 1 + 63 * 9;
    return ProgressiveJpeg(32, 32, *scans);
}

std::vector<BYTE> ProgressiveJpeg(int width, int height, int scans) {
    if (scans < 2 || scans > 1 + 63 * 9) return {};
    std::vector<jpeg_scan_info> script;
    script.push_back({1, {0}, 0, 0, 0, 0});
    const int ac = scans - 1;
    // With ac = 2 the bands are 1 to 31 and 32 to 63: they adjoin, and none is empty while ac is
    // at most 63.
    if (ac <= 63) {
        // ac bands of coefficients, each in one pass.
        for (int b = 0; b < ac; ++b)
            script.push_back({1, {0}, 1 + 63 * b / ac, 63 * (b + 1) / ac, 0, 0});
    } else {
        // Every coefficient alone, in 1 to 9 passes: a first at Al = n - 1, then refinements.
        for (int k = 1; k < 64; ++k) {
            // The remainder goes to the lowest coefficients: 500 scans give ac = 499, so 58
            // coefficients take 8 passes and 5 take 7, 464 + 35 in all.
            const int passes = ac / 63 + (k - 1 < ac % 63 ? 1 : 0);
            script.push_back({1, {0}, k, k, 0, passes - 1});
            for (int al = passes - 2; al >= 0; --al) script.push_back({1, {0}, k, k, al + 1, al});
        }
    }

    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // This call needs the colour space set above and clears any scan script, so the script is
    // attached after it.
    jpeg_set_defaults(&cinfo);
    cinfo.scan_info = script.data();
    cinfo.num_scans = int(script.size());
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width));
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x)
            row[size_t(x)] = JSAMPLE((x * 37 + cinfo.next_scanline * 11) & 0xFF);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The memory destination settles out and outSize only when compression finishes, and its
    // buffer belongs to the caller, so it is copied and then freed.
    std::vector<BYTE> bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return bytes;
}

}  // namespace tstest
