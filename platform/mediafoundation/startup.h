// The platform's start-up count, as the writer factory consults it.
#pragma once

namespace tsmf {

// True while at least one MFStartup has not been ended by MFShutdown. Thread-safe.
bool PlatformStarted();

}  // namespace tsmf
