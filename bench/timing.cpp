/*
 * Measures a decoder by its fastest run on a monotonic clock, and fixes glibc's heap thresholds
 * for the allocations that follow.
 */
#include "timing.h"

#include <algorithm>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace bench {

void steady_heap() {
#if defined(__GLIBC__)
    // Fixed thresholds also stop glibc from adapting them to the frees it sees.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

double best_time(Decoder &d, const PngFile &f, Output &out, const Timing &t, int &runs) {
    using Clock = std::chrono::steady_clock;
    runs = 0;
    if (!d.decode(f, out))
        return -1;
    double best = 1e300, spent = 0;
    // With 5 runs and 0.03 s, a 10 ms decode stops after 5 runs and a 1 ms one after about 30; the
    // cap limits only the runs added to fill the time.
    while (runs < t.runs || (spent < t.minTime && runs < 100000)) {
        const auto t0 = Clock::now();
        d.decode(f, out);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
        spent += s;
        ++runs;
    }
    return best;
}

} // namespace bench
