// The command-line conventions of the host programs, on CLI11: help on stdout with every option's
// default, --version, a bad option named with exit status 2, and the exit-status table in --help.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tstool {

// Exit statuses every tool shares; each tool adds its own from 3 up.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// "NAME (Tessaro) VERSION".
std::string VersionText(const std::string& name);

// Sets app up the common way: options show their defaults, --version prints VersionText, and
// exitStatuses (lines "  N  meaning") closes the help text.
void SetUpCommandLine(CLI::App& app, const std::string& exitStatuses);

// Parses the command line. -1: go on; otherwise the status to exit with: 0 after --help or
// --version (printed on stdout), 2 after a usage error (named on stderr).
int ParseCommandLine(CLI::App& app, int argc, char** argv);

// Prints "NAME: message" on stderr.
void Complain(const std::string& name, const std::string& message);

}  // namespace tstool
