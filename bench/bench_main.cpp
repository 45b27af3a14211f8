// kxpng_bench: decodes the same files, in the same run, through the plug-in (driven as a host
// drives it), four peer PNG decoders and the inflater floors, and reports speed, the
// plug-in's memory and its throughput on many threads. Other builds of the plug-in join the
// report: an earlier build loaded into this process (--baseline), and the Windows DLL timed
// under Wine by the host program built with mingw, asked file by file (--windows). Each file's
// contestants are timed one after the other, so that a drift in the machine's load touches them
// alike, in rounds over all the files. See docs/performance.md.
#include <zlib.h>

#include <unistd.h>

#include <libdeflate.h>
#include <lodepng.h>
#include <png.h>
#include <spng.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "batch.h"
#include "plugin_host.h"
#include "remote_host.h"
#include "results.h"
#include "timing.h"

namespace bench {
namespace {

struct Options {
    std::string plugin = KXPNG_BENCH_PLUGIN;
    std::string pngdib = KXPNG_BENCH_PNGDIB;
    std::string csv;
    Timing timing;
    double batchTime = 1.0; // seconds of single-thread work per batch, at least
    bool batch = true;
    std::vector<unsigned> threads;    // empty: 1, 2, 4, ... and the core count
    std::string baseline;             // an earlier build of the plug-in, loaded here too
    std::vector<std::string> windows; // the command that serves the Windows DLL's times
    std::vector<std::string> paths;
};

void usage(std::FILE *to = stderr) {
    std::fprintf(to,
                 "usage: kxpng_bench [options] FILE-OR-FOLDER...\n"
                 "  --plugin PATH     the plug-in library (default: the one built with the bench)\n"
                 "  --pngdib PATH     the pngdib tool for the batch measurement (default: the one "
                 "built with the bench)\n"
                 "  --runs N          timed runs per contestant and file, at least (default 5)\n"
                 "  --min-time S      seconds of timed runs per contestant and file, at least "
                 "(default 0.03)\n"
                 "  --threads LIST    thread counts for the batch, e.g. 1,2,4 (default: 1, 2, 4, "
                 "... and the core count)\n"
                 "  --batch-time S    seconds of single-thread work per batch, at least (default 1;\n"
                 "                    more when the largest image would dominate; 0: one copy)\n"
                 "  --no-batch        skip the batch measurement\n"
                 "  --baseline PATH   also time an earlier build of the plug-in (\"kxpng-before\")\n"
                 "  --windows CMD     also time the Windows DLL (\"kxpng-dll\") through CMD, the\n"
                 "                    host program in serve mode, words split at spaces, e.g.\n"
                 "                    \"wine64 kxpng_bench_host.exe --plugin kxpng.dll --serve\"\n"
                 "  --csv FILE        also write one row per file and contestant\n");
}

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--no-batch") {
            o.batch = false;
        } else if (a == "--plugin" && (v = value())) {
            o.plugin = v;
        } else if (a == "--pngdib" && (v = value())) {
            o.pngdib = v;
        } else if (a == "--csv" && (v = value())) {
            o.csv = v;
        } else if (a == "--runs" && (v = value())) {
            o.timing.runs = std::max(1, std::atoi(v));
        } else if (a == "--min-time" && (v = value())) {
            o.timing.minTime = std::atof(v);
        } else if (a == "--baseline" && (v = value())) {
            o.baseline = v;
        } else if (a == "--windows" && (v = value())) {
            o.windows.clear();
            for (const char *p = v; *p;) {
                const char *end = std::strchr(p, ' ');
                const std::size_t n = end ? std::size_t(end - p) : std::strlen(p);
                if (n)
                    o.windows.emplace_back(p, n);
                p += n + (end ? 1 : 0);
            }
            if (o.windows.empty())
                return false;
        } else if (a == "--batch-time" && (v = value())) {
            o.batchTime = std::atof(v);
        } else if (a == "--threads" && (v = value())) {
            for (const char *p = v; *p;) {
                char *end;
                const unsigned long n = std::strtoul(p, &end, 10);
                if (end == p || n == 0 || n > 1024)
                    return false;
                o.threads.push_back(unsigned(n));
                p = *end == ',' ? end + 1 : end;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            o.paths.push_back(a);
        }
    }
    return !o.paths.empty();
}

std::vector<unsigned> default_threads(unsigned cores) {
    std::vector<unsigned> counts;
    for (unsigned n = 1; n < cores; n *= 2)
        counts.push_back(n);
    counts.push_back(std::max(cores, 1u));
    return counts;
}

Machine describe_machine(const PluginApi &api, const std::string &plugin) {
    Machine m;
    m.cores = std::thread::hardware_concurrency();
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) {
            m.cpu = line.substr(line.find(':') + 2);
            break;
        }
    if (m.cpu.empty())
        m.cpu = "unknown CPU";
    m.compiler = __VERSION__;
    m.plugin = plugin + " (" + api.get_ver() + ")";
    const std::string isal = isal_version();
    m.libraries = std::string("libpng ") + png_get_libpng_ver(nullptr) + ", libspng " +
                  spng_version_string() + ", zlib " + zlibVersion() + ", libdeflate " +
                  LIBDEFLATE_VERSION_STRING + (isal.empty() ? "" : ", ISA-L " + isal) +
                  ", lodepng " + LODEPNG_VERSION_STRING + ", stb_image (compiled in)";
    return m;
}

// Each contestant's best time over kRounds rounds. A round takes every file in turn, and each
// file's contestants one after the other, so that a file's rounds lie minutes apart: a stretch
// of a few seconds in which the machine is busy with other work slows one round of a file, not
// all three. A contestant that refuses a file in the first round is not asked again.
constexpr int kRounds = 3;

struct Contest {
    std::vector<std::unique_ptr<Decoder>> &decoders; // this process's, in report order
    RemoteHost *remote;                              // when there, follows them
    Timing slice;
};

// One round of a file: each contestant's runs, the best kept in r.seconds.
void time_round(const PngFile &f, FileResult &r, Contest &contest, Output &out) {
    const std::size_t local = contest.decoders.size();
    for (std::size_t c = 0; c < r.seconds.size(); ++c) {
        if (r.refused[c])
            continue;
        int runs = 0;
        double s = -1;
        if (c < local)
            s = best_time(*contest.decoders[c], f, out, contest.slice, runs);
        else if (!contest.remote->time(f, contest.slice, s, runs))
            s = -1;
        if (s < 0) {
            r.refused[c] = true;
            r.seconds[c] = -1;
            continue;
        }
        r.seconds[c] = r.seconds[c] < 0 ? s : std::min(r.seconds[c], s);
        r.runs[c] += runs;
    }
}

// What a file is measured for beyond its times: the plug-in's cost before the rows, its rows
// against libpng's, and its memory.
void measure_file_once(const PngFile &f, FileResult &r,
                       std::vector<std::unique_ptr<Decoder>> &decoders, Decoder &setup,
                       const PluginApi &api, const Options &o, Output &out) {
    int setupRuns;
    if (r.ok(KXPNG))
        r.setupSeconds = best_time(setup, f, out, o.timing, setupRuns);
    if (r.ok(KXPNG) && r.ok(LIBPNG)) {
        Output mine, theirs;
        decoders[KXPNG]->decode(f, mine);
        decoders[LIBPNG]->decode(f, theirs);
        r.match = compare_with_libpng(f, mine, theirs, r.mismatch);
    }
    if (r.ok(KXPNG)) {
        // After the warm-up, so module-wide tables are grown; one file at a time, so the
        // counting window sees this thread alone.
        r.memory = measure_plugin_memory(api, f, out);
    }
}

void measure_batches(RunResults &results, const PluginApi &api, const Options &o) {
    std::vector<const PngFile *> files;
    double single = 0, largest = 0;
    for (const FileResult &f : results.files)
        if (f.ok(KXPNG) && f.file->hasHeader) {
            files.push_back(f.file);
            single += f.seconds[KXPNG];
            largest = std::max(largest, f.seconds[KXPNG]);
        }
    if (files.empty() || single <= 0)
        return;
    const std::vector<unsigned> counts = o.threads.empty() ? default_threads(results.machine.cores)
                                                           : o.threads;
    // Enough copies that the work, and each thread's share of it at the most threads, dwarfs
    // the largest single image, which would otherwise set the pace at the end of a batch.
    const unsigned most = *std::max_element(counts.begin(), counts.end());
    const double wanted = o.batchTime <= 0 ? 0 : std::max(o.batchTime, 4 * most * largest);
    const int copies = std::max(1, int(std::ceil(wanted / single)));
    std::fprintf(stderr, "batch: %zu files x %d on %zu thread counts\n", files.size(), copies,
                 counts.size());
    results.threads = measure_threads(api, files, counts, copies, 3);
    results.pngdib = measure_pngdib(o.pngdib, o.plugin, files, counts, copies, 3, results.pngdibNote);
}

int run(const Options &o) {
    PluginApi api;
    if (!api.load(o.plugin))
        return 2;
    std::string error;
    std::vector<PngFile> files;
    for (const std::string &path : o.paths)
        if (!add_path(path, files, error)) {
            std::fprintf(stderr, "kxpng_bench: %s\n", error.c_str());
            return 2;
        }

    RunResults results;
    results.machine = describe_machine(api, o.plugin);
    std::vector<std::unique_ptr<Decoder>> decoders;
    decoders.push_back(make_plugin(api));
    decoders.push_back(make_libpng());
    decoders.push_back(make_spng());
    decoders.push_back(make_stb());
    decoders.push_back(make_lodepng());
    decoders.push_back(make_zlib_floor());
    decoders.push_back(make_libdeflate_floor());
    for (int c = 0; c < FIXED_CONTESTANTS; ++c)
        results.contestants.push_back({kFixedNames[c], kFixedRoles[c]});
    decoders.push_back(make_kxinflate_floor());
    results.contestants.push_back({"kxinflate-floor", Role::Floor});
    if (auto isal = make_isal_floor()) {
        decoders.push_back(std::move(isal));
        results.contestants.push_back({"isal-floor", Role::Floor});
    }
    PluginApi before; // loaded for as long as it is timed
    if (!o.baseline.empty()) {
        if (!before.load(o.baseline))
            return 2;
        decoders.push_back(make_plugin(before));
        results.contestants.push_back({kBaselineName, Role::Baseline});
        results.machine.plugin += "; " + std::string(kBaselineName) + ": " + o.baseline + " (" +
                                  before.get_ver() + ")";
    }
    RemoteHost windows;
    if (!o.windows.empty()) {
        if (!windows.start(o.windows, error)) {
            std::fprintf(stderr, "kxpng_bench: %s\n", error.c_str());
            return 2;
        }
        results.contestants.push_back({kWindowsName, Role::Windows});
        std::string command;
        for (const std::string &word : o.windows)
            command += (command.empty() ? "" : " ") + word;
        results.machine.plugin += "; " + std::string(kWindowsName) + ": " + command + " (" +
                                  windows.version() + ")";
    }
    const auto setup = make_plugin_setup(api);

    const bool progress = isatty(STDERR_FILENO);
    Contest contest{decoders, o.windows.empty() ? nullptr : &windows,
                    Timing{(o.timing.runs + kRounds - 1) / kRounds, o.timing.minTime / kRounds}};
    const std::size_t contestants = decoders.size() + (contest.remote ? 1 : 0);
    for (const PngFile &f : files) {
        results.files.emplace_back(contestants);
        results.files.back().file = &f;
    }
    Output out;
    for (int round = 0; round < kRounds; ++round)
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (progress)
                std::fprintf(stderr, "\r[round %d/%d, %zu/%zu] %-60.60s", round + 1, kRounds, i + 1,
                             files.size(), files[i].name.c_str());
            time_round(files[i], results.files[i], contest, out);
        }
    for (std::size_t i = 0; i < files.size(); ++i)
        measure_file_once(files[i], results.files[i], decoders, *setup, api, o, out);
    if (progress)
        std::fprintf(stderr, "\n");
    if (o.batch)
        measure_batches(results, api, o);

    print_report(results);
    if (!o.csv.empty() && !write_csv(results, o.csv)) {
        std::fprintf(stderr, "kxpng_bench: cannot write %s\n", o.csv.c_str());
        return 2;
    }
    return 0;
}

} // namespace
} // namespace bench

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            bench::usage(stdout);
            return 0;
        }
    bench::steady_heap();
    bench::Options options;
    if (!bench::parse(argc, argv, options)) {
        bench::usage();
        return 2;
    }
    return bench::run(options);
}
