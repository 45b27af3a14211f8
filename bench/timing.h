// How every contestant is timed, in the bench and in the host program alike, so that two
// builds of the plug-in timed by different programs are timed the same way.
#pragma once

#include <vector>

#include "decoder.h"

namespace bench {

struct Timing {
    int runs = 5;          // timed runs per contestant and file, at least
    double minTime = 0.03; // seconds of timed runs per contestant and file, at least
};

// Sets the C library's heap to behave as a long-running host's does, in every program that
// times the plug-in: blocks returned stay with the process rather than going back to the
// system at each free. Otherwise whether each image's blocks cost fresh page faults depends on
// what the process happened to free before (glibc adapts its thresholds to that), and a small
// image's time would depend on the program timing it and the files decoded before it.
void steady_heap();

// At least `t.runs` timed runs and as many more as fit in `t.minTime`, each run's seconds
// appended to `samples`; the first, untimed run warms caches and buffers and tells whether the
// decoder takes the file at all (false when it does not, and nothing is appended).
bool time_runs(Decoder &d, const PngFile &f, Output &out, const Timing &t,
               std::vector<double> &samples);

// The median of such runs, or -1 when the decoder does not take the file; `runs` is set to the
// number of timed runs.
double median_time(Decoder &d, const PngFile &f, Output &out, const Timing &t, int &runs);

} // namespace bench
