// HRESULTs for the error codes of the FFmpeg libraries.
#pragma once

#include "tscom/hresult.h"

namespace tsmf {

// AVERROR(errno) values become HRESULT_FROM_WIN32 of the matching Win32 error (file not found,
// access denied, disk full ...); any other failure becomes E_FAIL; 0 and positive values S_OK.
HRESULT HResultFromAvError(int averror);

}  // namespace tsmf
