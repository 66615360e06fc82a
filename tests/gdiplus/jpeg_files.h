// Test JPEGs: pictures made by ffmpeg at test time, and JPEGs built with libjpeg-turbo.
#pragma once

#include <string>
#include <vector>

#include "tscom/types.h"

namespace tstest {

// The reference picture: blue, with its top-left quarter green and top-right quarter red, so
// that a flipped or mirrored decode shows.
// pixFmt: an ffmpeg JPEG pixel format (yuvj420p, yuvj422p, yuvj444p, gray). Empty on failure.
std::vector<BYTE> FfmpegJpeg(int width, int height, const std::string& pixFmt = "yuvj420p");

// The same picture encoded by TurboJPEG from packed pixels: subsampling TJSAMP_*, progressive,
// or CMYK (the picture's colours as inverted CMYK).
std::vector<BYTE> TurboJpeg(int width, int height, int subsampling, bool progressive, bool cmyk);

// A greyscale progressive JPEG with more than 500 scans (a valid successive-approximation
// script), built with the libjpeg API.
std::vector<BYTE> ManyScanJpeg(int* scans);

// A greyscale progressive JPEG of the given size with exactly `scans` scans (2 to 568): the DC
// scan, then the AC coefficients in bands, each band in one pass or refined in several.
std::vector<BYTE> ProgressiveJpeg(int width, int height, int scans);

// The reference picture's colour at (x, y) as B, G, R.
void ReferenceColour(int width, int height, int x, int y, BYTE bgr[3]);

}  // namespace tstest
