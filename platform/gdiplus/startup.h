// The process-wide start-up count of the imaging layer.
#pragma once

namespace tsgdip {

// True while at least one GdiplusStartup token is outstanding. Thread-safe.
bool IsStarted();

}  // namespace tsgdip
