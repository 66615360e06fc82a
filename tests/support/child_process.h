// A child program for tests (ffmpeg, openssl, the toolkit's own tools), ended by its id.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "temp_dir.h"

namespace tstest {

// Starts argv[0] (searched in PATH) with argv; environment additions are NAME=VALUE strings.
// It runs in workingDir when given. Standard input is /dev/null; standard output and error go to
// the named files ("" discards). The destructor ends the child (SIGTERM, then SIGKILL) if it still
// runs.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 const std::string& stdoutFile = "", const std::string& stderrFile = "",
                 const std::string& workingDir = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Waits up to timeoutMs for the child to end; its exit status (128 + signal when killed),
    // or -1 when it still runs.
    int Wait(int timeoutMs);
    // Ends the child and reaps it.
    void Kill();

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Runs a program to its end (at most timeoutMs) and returns its exit status, -1 on time-out;
// standard output is collected into *out when given.
int RunProgram(const std::vector<std::string>& argv, int timeoutMs, std::string* out = nullptr,
               const std::vector<std::string>& env = {});

// The path of an installed program: searched in PATH, then in /usr/sbin and /sbin (where Debian
// puts daemons such as nginx); "" when it is not there.
std::string ProgramPath(const std::string& name);

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& data);

}  // namespace tstest
