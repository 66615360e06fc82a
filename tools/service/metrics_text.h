// Metrics text: the cameras' counters and the process's CPU time and memory in the Prometheus
// text exposition format.
#pragma once

#include <string>
#include <vector>

#include "service_model.h"

// The whole /metrics page. Camera names go into labels escaped; nothing else of the
// configuration (no URL, user or password) appears.
std::string MetricsText(const std::vector<CameraStatus>& cameras);

// The value of a label, escaped (backslash, double quote, line feed).
std::string EscapeLabel(const std::string& value);
