// OutputCheck: whether tsrecord may write its output file, and why not, before anything starts.
#pragma once

#include <tsencoder/ts_encoder.h>

#include <cstddef>
#include <cstdint>
#include <string>

enum class Overwrite { kAsk, kAlways, kNever };

// The longest output path, in UTF-16 units as given, that the encoder takes.
constexpr size_t kMaxOutputPath = TS_ENCODER_PATH_CAPACITY - 1;

// Empty when path may be written; else the reason, for the user ("already exists (use -y to
// overwrite)", "the folder /x does not exist", "not writable: ...", "unsupported file
// extension ..."). kAsk asks on the terminal when standard input is one, else refuses.
std::string CheckOutput(const std::string& path, Overwrite overwrite);

// The unit, in 100-ns units, of the frame times the container of path keeps, as far as the
// recorder must tell them apart: AVI places frames by their index at the encoder's fixed 25
// frames a second, Matroska keeps milliseconds; the others keep finer times, where a
// millisecond is used all the same. A frame whose time rounds to the previous frame's is
// refused by the encoder.
int64_t FrameTimeUnit(const std::string& path);

// Whether a file of path's container can begin at a later time than 0, as each file after the
// first of a segmented recording does. AVI places frames by their index from the file's start,
// so a later file would begin with empty frames for all the time before it.
bool CanStartLate(const std::string& path);
