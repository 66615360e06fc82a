// Process-wide protection of secrets.
#include "process_hardening.h"

#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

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

}  // namespace tstool
