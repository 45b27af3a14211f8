// How every contestant is timed, in the bench and in the host program alike, so that two
// builds of the plug-in timed by different programs are timed the same way.
#pragma once

#include "decoder.h"

namespace bench {

struct Timing {
    int runs = 5;          // timed runs per contestant and file, at least
    double minTime = 0.03; // seconds of timed runs per contestant and file, at least
};

// Sets the C library's heap to behave as a long-running host's does, in every program that
// times the plug-in: blocks returned stay with the process rather than going back to the
// system at each free. Otherwise whether each image's blocks cost fresh page faults depends on
// what the process happened to free before (glibc adapts its thresholds to that), which made
// one build's 16 x 16 decode 8.5 or 13.5 us depending on the program and the files before it.
void steady_heap();

// Best of at least `t.runs` runs and of as many more as fit in `t.minTime`; the first,
// untimed run warms caches and buffers and tells whether the decoder takes the file at all
// (-1 when it does not). `runs` is set to the number of timed runs.
double best_time(Decoder &d, const PngFile &f, Output &out, const Timing &t, int &runs);

} // namespace bench
