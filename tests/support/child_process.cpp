// A child program for tests, ended by its id.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tstest {

// Builds the argument and environment arrays, then spawns. On failure pid_ stays -1, so Started()
// is false, Wait returns -1 at once and Kill does nothing. argv must hold at least the program's
// name.
ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& stdoutFile,
                           const std::string& stderrFile, const std::string& workingDir) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // Names are compared with their '=' included: "PATH=/x" replaces an inherited "PATH=/bin"
        // but leaves "PATHEXT=a" alone.
        for (const std::string& add : env)
            if (entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1))
                replaced = true;
        if (!replaced) envStrings.push_back(entry);
    }
    for (const std::string& add : env) envStrings.push_back(add);
    // Pointers are taken only once envStrings is complete, since a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1,
                                     stdoutFile.empty() ? "/dev/null" : stdoutFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2,
                                     stderrFile.empty() ? "/dev/null" : stderrFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so relative output paths above resolve
    // against the parent's directory, while a relative program path resolves in workingDir.
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    pid_t pid = -1;
    // posix_spawnp returns an error number rather than -1, so 0 is the only success.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    Kill();
}

// Polls every 10 ms, looking at the child before the clock, so a timeout of 0 still checks once.
// Later calls return the stored status.
int ChildProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once reaped, the id may be reused by the system; forgetting it keeps Kill from
            // signalling an unrelated process.
            pid_ = -1;
            // A child ended by SIGTERM (15) gives 143.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ChildProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // A result of 0 or more means the child ended and was reaped; -1 means it outlasted the 2 s,
    // and SIGKILL, which it cannot catch, follows.
    if (Wait(2000) >= 0) return;
    kill(pid_, SIGKILL);
    Wait(5000);
}

int RunProgram(const std::vector<std::string>& argv, int timeoutMs, std::string* out,
               const std::vector<std::string>& env) {
    TempDir dir;
    const std::string outFile = dir.File("stdout");
    ChildProcess child(argv, env, outFile, "");
    if (!child.Started()) return -1;
    const int status = child.Wait(timeoutMs);
    // Ended before its output is read, so the file no longer grows. The caller still gets -1,
    // along with whatever was written until then.
    if (status < 0) child.Kill();
    if (out) *out = ReadFile(outFile);
    return status;
}

std::string ProgramPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
    for (size_t start = 0; start <= dirs.size();) {
        // The last entry has no ':' after it, so find gives npos and min turns that into the end
        // of the string. With PATH "/bin" the entries span 0-4, 5-14 and 15-20; start then becomes
        // 21, past the size of 20, and the loop ends.
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        const std::string file = dir + "/" + name;
        if (!dir.empty() && access(file.c_str(), X_OK) == 0) return file;
        start = end + 1;
    }
    return "";
}

// A file that cannot be opened gives "", the same as an empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

bool WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return bool(out);
}

}  // namespace tstest
