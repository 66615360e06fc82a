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

namespace {

// Stars the password of a URL's user:password@ in one argument (or one word of a message).
void HidePasswordIn(char* arg) {
    const std::string_view text(arg);
    const size_t at = text.find('@');
    if (at == std::string_view::npos) return;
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
    if (userinfo.find('/') != std::string_view::npos) return;
    const size_t colon = userinfo.find(':');
    if (colon == std::string_view::npos) return;
    for (size_t k = start + colon + 1; k < at; ++k) arg[k] = '*';
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

void HideUrlPasswords(int argc, char** argv) {
    for (int i = 1; i < argc && argv; ++i) {
        if (argv[i]) HidePasswordIn(argv[i]);
    }
}

std::string HideUrlPasswordsInMessage(std::string message, int argc, char** argv) {
    // The arguments as given first (a password may hold spaces), each whole and as the value
    // of an --option=value, which is what the parser quotes.
    for (int i = 1; i < argc && argv; ++i) {
        if (!argv[i]) continue;
        std::string given = argv[i];
        std::string hidden = given;
        HidePasswordIn(hidden.data());
        if (hidden == given) continue;
        const size_t eq = given.find('=');
        if (given.rfind("--", 0) == 0 && eq != std::string::npos)
            ReplaceAll(message, given.substr(eq + 1), hidden.substr(eq + 1));
        ReplaceAll(message, given, hidden);
        Wipe(given);
    }
    // Then every word of the message, for a URL the parser quoted in another form.
    size_t start = 0;
    while (start < message.size()) {
        size_t end = message.find_first_of(" \t\n", start);
        if (end == std::string::npos) end = message.size();
        std::string word = message.substr(start, end - start);
        HidePasswordIn(word.data());
        message.replace(start, word.size(), word);
        start = end + 1;
    }
    return message;
}

}  // namespace tstool
