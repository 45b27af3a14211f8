/*
 * Times a decoder on one file: one untimed decode settles whether the file is taken, then untimed
 * preparation and a clocked decode alternate, each adding a sample.
 */
#include "timing.h"

#include <chrono>

#include "stats.h"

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

bool time_runs(Decoder &d, const PngFile &f, Output &out, const Timing &t,
               std::vector<double> &samples) {
    using Clock = std::chrono::steady_clock;
    d.begin_runs();
    if (!d.decode(f, out)) {
        d.end_runs();
        return false;
    }
    double spent = 0;
    // With the defaults, 1 ms decodes repeat about 30 times, while 20 ms ones stop at 5; the cap
    // bounds only the runs added for minTime.
    for (int runs = 0; runs < t.runs || (spent < t.minTime && runs < 100000); ++runs) {
        d.prepare(f, out);
        const auto t0 = Clock::now();
        d.decode(f, out);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        samples.push_back(s);
        spent += s;
    }
    d.end_runs();
    return true;
}

double median_time(Decoder &d, const PngFile &f, Output &out, const Timing &t, int &runs) {
    std::vector<double> samples;
    const bool taken = time_runs(d, f, out, t, samples);
    // Counted before the move below empties the vector; 0 when the file is not taken.
    runs = int(samples.size());
    return taken ? median(std::move(samples)) : -1;
}

} // namespace bench
