// OutputCheck: whether tsrecord may write its output file, and why not, before anything starts.
#pragma once

#include <string>

enum class Overwrite { kAsk, kAlways, kNever };

// Empty when path may be written; else the reason, for the user ("already exists (use -y to
// overwrite)", "the folder /x does not exist", "not writable: ...", "unsupported file
// extension ..."). kAsk asks on the terminal when standard input is one, else refuses.
std::string CheckOutput(const std::string& path, Overwrite overwrite);
