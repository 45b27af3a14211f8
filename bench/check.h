// Whether the plug-in delivered the same pixels as libpng, so that a fast path that breaks
// shows in the bench report and not only in its numbers.
#pragma once

#include <string>

#include "decoder.h"

namespace bench {

enum class Match { Same, Different, NotCompared };

// Compares every row of the plug-in's output with libpng's (see peers.cpp for libpng's
// format). libpng leaves 2-bit samples packed; they are widened as the plug-in widens them
// (grey value v to 5 × v, palette index i to i, both as 4-bit pixels) before comparing.
// `where` says which row differs.
Match compare_with_libpng(const PngFile &file, const Output &plugin, const Output &libpng,
                          std::string &where);

} // namespace bench
