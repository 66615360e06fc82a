// PNG writing of camera frames with libpng.
#pragma once

#include <string>

#include "tscom/types.h"

// Writes a 24-bit frame (blue, green, red; rows packed, the first row the bottom one, as the
// camera worker hands frames out) to path as an 8-bit RGB PNG, upright. False on failure, with
// the reason in *error.
bool WriteBottomUpFramePng(const std::string& path, const BYTE* frame, int width, int height,
                           std::string* error);
