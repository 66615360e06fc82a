// Process-wide protection of secrets.
#include "process_hardening.h"

#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <string_view>

namespace tstool {

void DisableCoreDumps() {
    // A core size of 0 alone does not stop a core_pattern pipe (systemd-coredump); not being
    // dumpable does.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

void Wipe(std::string& secret) {
    // The whole buffer, not only the current length: a string moved from, or shortened, still
    // holds the old bytes in its capacity (the short-string buffer included).
    secret.resize(secret.capacity());
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

void HideUrlPasswords(int argc, char** argv) {
    for (int i = 1; i < argc && argv; ++i) {
        char* arg = argv[i];
        if (!arg) continue;
        const std::string_view text(arg);
        const size_t at = text.find('@');
        if (at == std::string_view::npos) continue;
        // The authority begins after "scheme://", else after an option's '=', else at the start
        // (a URL without a scheme); a '/' before the '@' means the '@' lies in the path.
        size_t start = text.rfind("://", at);
        if (start != std::string_view::npos) {
            start += 3;
        } else {
            start = text.rfind('=', at);
            start = start == std::string_view::npos || text.rfind("--", 0) != 0 ? 0 : start + 1;
        }
        const std::string_view userinfo = text.substr(start, at - start);
        if (userinfo.find('/') != std::string_view::npos) continue;
        const size_t colon = userinfo.find(':');
        if (colon == std::string_view::npos) continue;
        for (size_t k = start + colon + 1; k < at; ++k) arg[k] = '*';
    }
}

}  // namespace tstool
