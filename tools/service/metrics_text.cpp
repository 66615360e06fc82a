// Metrics text in the Prometheus exposition format.
#include "metrics_text.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

// The states a camera can be in, each a sample of tsrecord_camera_state (1 for the current).
const char* const kStates[] = {"starting", "connecting",      "streaming",
                               "failed",   "writing-stopped", "finished"};

// Seventeen significant digits let a double be read back exactly, and whole counts up to 2^53
// print in full without an exponent: 3 gives "3", while 0.1 gives "0.10000000000000001".
std::string Number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Collects the text in call order and checks nothing. The format wants a family's header ahead of
// its samples and the samples kept together, so call Family once and then Sample for that name
// before starting another family.
class Writer {
  public:
    void Family(const char* name, const char* type, const char* help) {
        out_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    }
    // labels arrives joined and already escaped, without braces; an empty string leaves the braces
    // out. Name x with camera="a" and value 1 gives the line x{camera="a"} 1.
    void Sample(const std::string& name, const std::string& labels, double value) {
        out_ << name;
        if (!labels.empty()) out_ << '{' << labels << '}';
        out_ << ' ' << Number(value) << '\n';
    }
    std::string Text() const { return out_.str(); }

  private:
    std::ostringstream out_;
};

std::string CameraLabel(const CameraStatus& c) {
    return "camera=\"" + EscapeLabel(c.name) + "\"";
}

// Writes one family with a sample for each camera, where value picks the figure from the status.
// With no cameras it writes nothing, so no header stands without samples.
void PerCamera(Writer& w, const std::vector<CameraStatus>& cameras, const char* name,
               const char* type, const char* help,
               const std::function<double(const CameraStatus&)>& value) {
    if (cameras.empty()) return;
    w.Family(name, type, help);
    for (const CameraStatus& c : cameras) w.Sample(name, CameraLabel(c), value(c));
}

// Process figures from /proc/self: CPU seconds, resident and virtual memory, open files.
void ProcessMetrics(Writer& w) {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        w.Family("process_cpu_seconds_total", "counter",
                 "User and system CPU time spent in seconds.");
        // User and system time are added in whole seconds and in microseconds: 1 s 700000 us plus
        // 0 s 600000 us gives 1 + 1.3 = 2.3.
        w.Sample("process_cpu_seconds_total", "",
                 usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
    }
    std::ifstream statm("/proc/self/statm");
    uint64_t pagesVirtual = 0, pagesResident = 0;
    // The first two fields of statm are total and resident size in pages, hence the factor: 2560
    // pages of 4096 bytes are 10485760 bytes. If either cannot be read, both families are left
    // out.
    if (statm >> pagesVirtual >> pagesResident) {
        const double page = double(sysconf(_SC_PAGESIZE));
        w.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
        w.Sample("process_resident_memory_bytes", "", pagesResident * page);
        w.Family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
        w.Sample("process_virtual_memory_bytes", "", pagesVirtual * page);
    }
    if (DIR* fds = opendir("/proc/self/fd")) {
        int count = 0;
        // Skips the "." and ".." entries; the remaining names are descriptor numbers.
        while (const dirent* entry = readdir(fds))
            if (entry->d_name[0] != '.') ++count;
        closedir(fds);
        w.Family("process_open_fds", "gauge", "Number of open file descriptors.");
        w.Sample("process_open_fds", "", count - 1);  // less the one reading the folder
    }
    // The start time: the boot time plus the process's start in clock ticks since boot.
    std::ifstream stat("/proc/self/stat"), system("/proc/stat");
    std::string line, field;
    if (std::getline(stat, line)) {
        // The second field is the command name in parentheses, which may itself contain spaces or
        // a ')'. Splitting after the last ')' keeps the field count right, and close + 2 also
        // steps over the space that follows.
        const size_t close = line.rfind(')');
        std::istringstream rest(close == std::string::npos ? "" : line.substr(close + 2));
        uint64_t startTicks = 0;
        // i is the field's number in the whole line: the rest begins with field 3, and field 22 is
        // the start time. A line that ends early leaves startTicks at 0.
        for (int i = 3; i <= 22 && rest >> field; ++i)
            if (i == 22) startTicks = std::strtoull(field.c_str(), nullptr, 10);
        uint64_t boot = 0;
        // The btime line gives the boot time in seconds since the epoch; its number starts after
        // the 6 characters of the prefix.
        while (std::getline(system, line))
            if (line.rfind("btime ", 0) == 0) boot = std::strtoull(line.c_str() + 6, nullptr, 10);
        // Zero means a value was not found, and the family is then left out instead of reporting a
        // wrong time.
        if (boot && startTicks) {
            w.Family("process_start_time_seconds", "gauge",
                     "Start time of the process since unix epoch in seconds.");
            // With boot at 1700000000, 12345 start ticks and 100 ticks a second, the result is
            // 1700000123.45.
            w.Sample("process_start_time_seconds", "",
                     double(boot) + double(startTicks) / double(sysconf(_SC_CLK_TCK)));
        }
    }
}

}  // namespace

// Escapes the three characters that would break a quoted label value: a quote would end it early,
// a line feed would split the sample line, and a backslash would start an escape. Other bytes pass
// unchanged, so a\b" becomes a\\b\".
std::string EscapeLabel(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Builds the whole text afresh from the given statuses, the camera families first and the process
// figures last. The latter are written even when there are no cameras.
std::string MetricsText(const std::vector<CameraStatus>& cameras) {
    Writer w;
    if (!cameras.empty()) {
        w.Family("tsrecord_camera_state", "gauge",
                 "The camera's state: 1 for the state it is in, 0 for the others.");
        // Each camera gets six samples, one for each entry of kStates. A state missing from that
        // list would leave all six at 0, so a new state must be added there too.
        for (const CameraStatus& c : cameras)
            for (const char* state : kStates)
                w.Sample("tsrecord_camera_state", CameraLabel(c) + ",state=\"" + state + "\"",
                         c.state == state ? 1 : 0);
    }
    PerCamera(w, cameras, "tsrecord_camera_healthy", "gauge",
              "1 while the camera records or waits as configured.",
              [](const CameraStatus& c) { return c.healthy ? 1 : 0; });
    PerCamera(w, cameras, "tsrecord_camera_pictures_total", "counter",
              "Pictures received from the camera.",
              [](const CameraStatus& c) { return double(c.cameraPictures); });
    PerCamera(w, cameras, "tsrecord_frames_written_total", "counter",
              "Frames written to the camera's files.",
              [](const CameraStatus& c) { return double(c.framesWritten); });
    PerCamera(w, cameras, "tsrecord_frames_dropped_total", "counter",
              "Frames the recorder could not write in time (lost).",
              [](const CameraStatus& c) { return double(c.dropped); });
    PerCamera(w, cameras, "tsrecord_frames_skipped_total", "counter",
              "Frames the frame dropper withheld (one kept in N).",
              [](const CameraStatus& c) { return double(c.skipped); });
    PerCamera(w, cameras, "tsrecord_camera_reconnections_total", "counter",
              "Times the camera was connected again after a failure.",
              [](const CameraStatus& c) { return double(c.reconnections); });
    PerCamera(w, cameras, "tsrecord_camera_last_picture_age_seconds", "gauge",
              "Seconds since the last camera picture (-1 before the first).",
              [](const CameraStatus& c) { return c.lastPictureAge; });
    PerCamera(w, cameras, "tsrecord_bytes_written_total", "counter",
              "Bytes written to the camera's files.",
              [](const CameraStatus& c) { return double(c.bytesWritten); });
    PerCamera(w, cameras, "tsrecord_write_errors_total", "counter",
              "Failed writes of the camera's files (disk full and the like).",
              [](const CameraStatus& c) { return double(c.writeErrors); });
    PerCamera(w, cameras, "tsrecord_segments_total", "counter", "Files started for the camera.",
              [](const CameraStatus& c) { return double(c.segments); });
    if (!cameras.empty()) {
        w.Family("tsrecord_segment_info", "gauge", "The file the camera is writing now.");
        // The file name is carried in the label and the value is a constant 1. A camera with no
        // current file gets no sample.
        for (const CameraStatus& c : cameras)
            if (!c.segment.empty())
                w.Sample("tsrecord_segment_info",
                         CameraLabel(c) + ",file=\"" + EscapeLabel(c.segment) + "\"", 1);
    }
    ProcessMetrics(w);
    return w.Text();
}
