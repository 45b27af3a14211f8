// Temporary files that must not outlive the program: each is created and recorded in one step
// and forgotten once renamed or removed. When an interrupt arrives (SIGINT, SIGTERM, SIGHUP;
// Ctrl-C or the console closing on Windows), every recorded file is removed and the program
// ends as the signal would have ended it. Creation and that sweep exclude each other, so no
// thread can create a file the sweep misses.
#pragma once

#include <cstdio>
#include <string>

namespace pngdib {

// Starts watching the interrupts. Call it once, before any thread starts.
void remove_temporaries_on_interrupt();

// Creates `path` for writing and reading back (it must not exist) and records it. Null, with errno
// set, when it cannot be created.
std::FILE *create_temporary(const std::string &path);

// Stops tracking `path`, once it has been renamed or removed.
void forget_temporary(const std::string &path);

} // namespace pngdib
