// The command-line conventions of the host programs.
#include "command_line.h"

#include <cstdio>

#include "process_hardening.h"

namespace tstool {

// Gives the host programs one command-line behaviour. A tool calls SetUpCommandLine, adds its
// options, then calls ParseCommandLine and exits unless that returns -1.
std::string VersionText(const std::string& name) {
    return name + " (Tessaro) " TS_VERSION;
}

void SetUpCommandLine(CLI::App& app, const std::string& exitStatuses) {
    // CLI11 copies these defaults into an option when it is added, so options added earlier do not
    // get them.
    app.option_defaults()->always_capture_default();
    app.set_version_flag("--version", VersionText(app.get_name()));
    app.footer("Exit status:\n" + exitStatuses);
    app.get_formatter()->column_width(34);
}

namespace {

// The first argument that looks like an option the app does not have ("" when none): "--name",
// "--name=value", "-x"; nothing after "--".
std::string UnknownOption(CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-') continue;
        const std::string name = arg.substr(0, arg.find('='));
        if (name.size() > 2 && name[1] != '-') continue;  // -abc: short flags together
        if (!app.get_option_no_throw(name)) return name;
    }
    return {};
}

}  // namespace

int ParseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        HideUrlPasswords(argc, argv);
        return -1;
    } catch (const CLI::CallForHelp& e) {
        app.exit(e);
        return kExitOk;
    } catch (const CLI::CallForAllHelp& e) {
        app.exit(e);
        return kExitOk;
    } catch (const CLI::CallForVersion& e) {
        app.exit(e);
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        // The parser checks what is required before it looks at what it does not know, so a
        // mistyped option would be hidden behind "URL is required": it is named first.
        std::string what = e.what();
        if (dynamic_cast<const CLI::RequiredError*>(&e))
            if (const std::string unknown = UnknownOption(app, argc, argv); !unknown.empty())
                what = "The following argument was not expected: " + unknown;
        // The parser quotes the arguments it could not take, a camera URL with its password
        // among them.
        const std::string message = HideUrlPasswordsInMessage(what, argc, argv);
        HideUrlPasswords(argc, argv);
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n",
                     app.get_name().c_str(), message.c_str(), app.get_name().c_str());
        return kExitUsage;
    }
}

void Complain(const std::string& name, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());
}

}  // namespace tstool
