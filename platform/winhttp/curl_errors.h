// Translation of libcurl results into the WinHTTP error numbers a caller sees.
#pragma once

#include <curl/curl.h>

#include "tswinhttp/winhttp.h"

namespace tswinhttp {

// redirected: the failure happened after at least one redirect was followed.
DWORD WinHttpErrorFromCurl(CURLcode code, bool redirected);

}  // namespace tswinhttp
