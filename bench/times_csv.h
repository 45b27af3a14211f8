// The bench's per-file CSV: one row per file and contestant. The bench writes it, the host
// program writes it for the build it times, and the chart and the stages read it by column
// name.
#pragma once

#include <string>
#include <vector>

#include "image_set.h"

namespace bench {

extern const char *const kTimesHeader; // the first line, without its newline

// One row, with its newline; `seconds` below 0 for a file the contestant did not decode.
std::string times_row(const PngFile &f, const std::string &contestant, double seconds, int runs);

} // namespace bench
