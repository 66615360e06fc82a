// TraceOutput: where the toolkit's trace lines go with -v: to stderr as they come, or through
// the progress board while one is up, so that they do not land on its lines.
#pragma once

class ProgressBoard;

// Installs the debug output hook, once for the process, unless TS_DEBUG_OUTPUT already sends
// the trace lines to stderr. Main thread, before any other thread starts.
void InstallTraceOutput();
// From now on the trace lines go through board, or with null straight to stderr again (then the
// board first ends the line it still holds). board outlives its use here. Thread-safe.
void RouteTraceOutput(ProgressBoard* board);
