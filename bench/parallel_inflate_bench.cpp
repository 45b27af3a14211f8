// The parallel inflater on its own: one large photo-like image's zlib stream (smooth fields
// with noise, RGB, rows filtered as libpng chooses, zlib level 6) inflated by the stream
// inflater in one call, by libdeflate in one call (where the build has it: not the Windows
// one), and by the parallel inflater at each thread
// count (its input written into its own buffer as a host's reads would, its bytes copied out
// as the row decoder would take them). Each figure is the median of the runs, with their
// minimum and maximum; every run's bytes are checked against the stream inflater's.
//
//   parallel_inflate_bench [--size WIDTHxHEIGHT] [--runs N] [--threads 1,2,4,8] [--limit MiB]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <vector>

#if defined(KXPNG_BENCH_WITH_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include "inflate/inflate.h"
#include "inflate/parallel.h"
#include "parallel/photo_like.h"
#include "support/png_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median, min, max;
};

Figures figures(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    const std::size_t n = t.size();
    const double median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    return {median, t.front(), t.back()};
}

void *allocate(void *, std::size_t bytes) { return std::malloc(bytes); }
void release(void *, void *block) { std::free(block); }

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The runs' times; `busy` gets the median of the processor time over the wall time of each run
// (how many threads were at work, on average).
template <typename Run> std::vector<double> time_runs(int runs, Run run, double *busy = nullptr) {
    run(); // warms caches and the heap
    std::vector<double> t, b;
    for (int i = 0; i < runs; ++i) {
        const double cpu = cpu_seconds();
        const auto start = Clock::now();
        run();
        t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        b.push_back((cpu_seconds() - cpu) / t.back());
    }
    if (busy) {
        std::sort(b.begin(), b.end());
        *busy = b[b.size() / 2];
    }
    return t;
}

bool inflate_sequential(const std::vector<std::uint8_t> &stream, std::vector<std::uint8_t> &out) {
    const kx::infl::Allocator alloc{allocate, release, nullptr};
    kx::infl::State *s = kx::infl::create(alloc);
    kx::infl::Stream z{stream.data(), stream.size(), out.data(), out.size(), 0, 0};
    const bool ok = kx::infl::run(*s, z) == kx::infl::Result::End && z.totalOut == out.size();
    kx::infl::destroy(s, alloc);
    return ok;
}

bool inflate_parallel(const std::vector<std::uint8_t> &stream, std::vector<std::uint8_t> &out,
                      unsigned workers, std::size_t limit, kx::infl::ParallelStats &stats) {
    const kx::infl::Allocator alloc{allocate, release, nullptr};
    kx::infl::ParallelSettings settings;
    settings.workers = workers;
    settings.memoryLimit = limit;
    kx::infl::ParallelInflater *e = kx::infl::parallel_create(alloc, settings);
    if (!e)
        return false;
    std::size_t fed = 0, made = 0;
    kx::infl::Result r = kx::infl::Result::Running;
    for (;;) {
        std::size_t room;
        std::uint8_t *to = kx::infl::parallel_input_space(*e, room);
        if (to && room && fed < stream.size()) {
            const std::size_t n = std::min(room, stream.size() - fed);
            std::memcpy(to, stream.data() + fed, n);
            kx::infl::parallel_input_commit(*e, n);
            fed += n;
            if (fed == stream.size())
                kx::infl::parallel_input_end(*e);
        }
        const std::uint8_t *bytes;
        std::size_t n;
        r = kx::infl::parallel_pull(*e, out.size() - made, bytes, n);
        if (n) {
            std::memcpy(out.data() + made, bytes, n);
            made += n;
            continue;
        }
        if (r != kx::infl::Result::Running || fed == stream.size())
            break;
    }
    stats = kx::infl::parallel_stats(*e);
    kx::infl::parallel_destroy(e);
    return r == kx::infl::Result::End && made == out.size();
}

std::vector<unsigned> parse_list(const char *text) {
    std::vector<unsigned> v;
    for (const char *p = text; *p;) {
        v.push_back(static_cast<unsigned>(std::strtoul(p, const_cast<char **>(&p), 10)));
        if (*p == ',')
            ++p;
        else if (*p)
            break;
    }
    return v;
}

} // namespace

int main(int argc, char **argv) {
    unsigned width = 8192, height = 8192;
    int runs = 7;
    std::vector<unsigned> threads = {1, 2, 4, 8};
    std::size_t limit = kx::infl::kParallelMemoryLimit;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--size")
            std::sscanf(argv[i + 1], "%ux%u", &width, &height);
        else if (a == "--runs")
            runs = std::max(5, std::atoi(argv[i + 1]));
        else if (a == "--threads")
            threads = parse_list(argv[i + 1]);
        else if (a == "--limit")
            limit = std::size_t{static_cast<unsigned>(std::atoi(argv[i + 1]))} << 20;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    std::fprintf(stderr, "making a %ux%u photo-like image's stream...\n", width, height);
    const std::vector<std::uint8_t> rows = kxinflate_test::photo_like_rows(width, height, 1);
    const std::vector<std::uint8_t> stream = kxtest::zlib_compress(rows, 6);
    std::printf("image %ux%u RGB: %zu bytes of rows, %zu compressed (ratio %.2f); %d runs each\n",
                width, height, rows.size(), stream.size(),
                double(rows.size()) / double(stream.size()), runs);

    std::vector<std::uint8_t> out(rows.size());
    bool ok = true;
    const Figures seq = figures(time_runs(runs, [&] { ok &= inflate_sequential(stream, out); }));
    ok &= out == rows;
#if defined(KXPNG_BENCH_WITH_LIBDEFLATE)
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    const Figures ld = figures(time_runs(runs, [&] {
        std::size_t n = 0;
        ok &= libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), out.size(),
                                         &n) == LIBDEFLATE_SUCCESS;
    }));
    libdeflate_free_decompressor(d);
#endif
    auto line = [&](const char *name, const Figures &f) {
        std::printf("%-22s %8.1f ms (%.1f-%.1f)  %5.3f x stream inflater", name, f.median * 1e3,
                    f.min * 1e3, f.max * 1e3, f.median / seq.median);
#if defined(KXPNG_BENCH_WITH_LIBDEFLATE)
        std::printf("  %5.3f x libdeflate", f.median / ld.median);
#endif
        std::printf("\n");
    };
    line("stream inflater", seq);
#if defined(KXPNG_BENCH_WITH_LIBDEFLATE)
    line("libdeflate", ld);
#endif
    for (unsigned t : threads) {
        kx::infl::ParallelStats stats;
        std::fill(out.begin(), out.end(), 0);
        double busy = 0;
        const Figures f = figures(time_runs(
            runs, [&] { ok &= inflate_parallel(stream, out, t, limit, stats); }, &busy));
        ok &= out == rows;
        char name[64];
        std::snprintf(name, sizeof name, "parallel, %u thread%s", t, t == 1 ? "" : "s");
        line(name, f);
        std::printf("%22s pieces %llu, bridged %llu, %s, memory %.1f MiB, %.1f threads busy\n", "",
                    static_cast<unsigned long long>(stats.pieces),
                    static_cast<unsigned long long>(stats.bridged),
                    stats.sequential ? "partly in order" : "all in pieces",
                    double(stats.memory) / (1 << 20), busy);
    }
    if (!ok) {
        std::printf("FAILED: a run's bytes differ from the image's\n");
        return 1;
    }
    return 0;
}
