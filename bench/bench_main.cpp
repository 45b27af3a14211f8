// kxpng_bench: decodes the same files, in the same run, through the plug-in (driven as a host
// drives it, in one request per image and in requests of one row and of bands), four peer PNG
// decoders and the inflater floors, and reports speed, the plug-in's memory, its throughput on
// many threads and a table of the project's goals. Other builds of the plug-in join the
// report: an earlier build loaded into this process (--baseline), and the Windows DLL timed
// under Wine by the host program built with mingw, asked file by file (--windows).
//
// Every time is a median: of a contestant's runs on a file, and with --repeat N of the N runs of
// the whole measurement, whose spread the report gives beside it. A run of the bench goes over
// all the files in rounds, each file's contestants one after the other, forwards in one round
// and backwards in the next, so that a drift of the machine's speed touches them alike. See
// docs/performance.md.
#include <zlib.h>

#include <unistd.h>

#include <libdeflate.h>
#include <lodepng.h>
#include <png.h>
#include <spng.h>

#include <algorithm>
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
#include "stats.h"
#include "timing.h"

namespace bench {
namespace {

struct Options {
    std::string plugin = KXPNG_BENCH_PLUGIN;
    std::string pngdib = KXPNG_BENCH_PNGDIB;
    std::string csv;
    Timing timing;
    int repeat = 1;         // runs of the whole measurement
    double batchTime = 1.0; // seconds of single-thread work per batch, at least
    bool batch = true;
    std::vector<std::string> batchSets = {"corpus", "pngsuite"};
    std::vector<unsigned> threads;                   // empty: 1, 2, 4, ... and the core count
    std::vector<unsigned> pluginThreads = {2, 4, 8}; // KXPNG_THREADS of the kxpng-Nt contestants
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
                 "  --repeat N        run the whole measurement N times; every figure is then "
                 "the median\n"
                 "                    of the N runs' figures, with their min-max (default 1; a "
                 "goal needs 5)\n"
                 "  --runs N          timed runs per contestant and file in each run, at least "
                 "(default 5)\n"
                 "  --min-time S      seconds of timed runs per contestant and file in each run, "
                 "at least\n"
                 "                    (default 0.03)\n"
                 "  --threads LIST    thread counts for the batch, e.g. 1,2,4 (default: 1, 2, 4, "
                 "... and the core count)\n"
                 "  --plugin-threads LIST  KXPNG_THREADS of the contestants kxpng-Nt, the plug-in "
                 "asked for\n"
                 "                    threads (default 2,4,8; none: no such contestant)\n"
                 "  --batch-time S    seconds of single-thread work per batch, at least (default 1;\n"
                 "                    more when the largest image would dominate; 0: one copy)\n"
                 "  --batch-sets LIST the sets whose files make the batch (default corpus,pngsuite)\n"
                 "  --no-batch        skip the batch measurement\n"
                 "  --baseline PATH   also time an earlier build of the plug-in (\"kxpng-before\"),\n"
                 "                    beside this one in alternating order\n"
                 "  --windows CMD     also time the Windows DLL (\"kxpng-dll\") through CMD, the\n"
                 "                    host program in serve mode, words split at spaces, e.g.\n"
                 "                    \"wine64 kxpng_bench_host.exe --plugin kxpng.dll --serve\"\n"
                 "  --buffer-offset N where the host's buffer begins: N bytes past a 4096-byte\n"
                 "                    boundary (default 16, as a C heap's large blocks begin)\n"
                 "  --csv FILE        also write one row per file and contestant\n"
                 "A folder's files are the set named after it (corpus, pngsuite, and photo,\n"
                 "screenshot and flat for the images kxpng_bench_images writes).\n");
}

std::vector<std::string> split_list(const char *text) {
    std::vector<std::string> words;
    for (const char *p = text; *p;) {
        const char *end = std::strchr(p, ',');
        const std::size_t n = end ? std::size_t(end - p) : std::strlen(p);
        if (n)
            words.emplace_back(p, n);
        p += n + (end ? 1 : 0);
    }
    return words;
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
        } else if (a == "--repeat" && (v = value())) {
            o.repeat = std::clamp(std::atoi(v), 1, 1000);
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
        } else if (a == "--buffer-offset" && (v = value())) {
            set_host_buffer_offset(std::size_t(std::clamp(std::atoi(v), 0, 4095)));
        } else if (a == "--batch-time" && (v = value())) {
            o.batchTime = std::atof(v);
        } else if (a == "--batch-sets" && (v = value())) {
            o.batchSets = split_list(v);
        } else if (a == "--plugin-threads" && (v = value())) {
            o.pluginThreads.clear();
            if (std::strcmp(v, "none") == 0)
                continue;
            for (const std::string &word : split_list(v)) {
                const unsigned long n = std::strtoul(word.c_str(), nullptr, 10);
                if (n < 2 || n > 64)
                    return false;
                o.pluginThreads.push_back(unsigned(n));
            }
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
    // The Windows DLL's host program puts its buffer where this one does.
    if (!o.windows.empty()) {
        o.windows.push_back("--buffer-offset");
        o.windows.push_back(std::to_string(host_buffer_offset()));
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
    m.bufferOffset = host_buffer_offset();
    m.plugin = plugin + " (" + api.get_ver() + ")";
    const std::string isal = isal_version();
    m.libraries = std::string("libpng ") + png_get_libpng_ver(nullptr) + ", libspng " +
                  spng_version_string() + ", zlib " + zlibVersion() + ", libdeflate " +
                  LIBDEFLATE_VERSION_STRING + (isal.empty() ? "" : ", ISA-L " + isal) +
                  ", lodepng " + LODEPNG_VERSION_STRING + ", stb_image (compiled in)";
    return m;
}

// A run of the bench takes kRounds rounds over all the files, so that a file's rounds lie
// minutes apart: a stretch of a few seconds in which the machine is busy with other work slows
// one round of a file, not all three. A contestant that refuses a file in the first round is
// not asked again.
constexpr int kRounds = 3;
// The batch without and with KXPNG_THREADS set, timed this many times each, in turn.
constexpr int kBatchPairs = 5;

// Each contestant: decoded in this process, or asked of the remote host.
struct Entrant {
    Decoder *local = nullptr;
    RemoteHost *remote = nullptr;
};

// The order in which a file's contestants are timed in a round: the plug-in, then what is
// compared with it most closely (the earlier build, the DLL, its request patterns, the floors),
// then the peers. A round goes forwards, the next backwards, so that each pair's drift of the
// machine cancels over two rounds.
std::vector<int> timing_order(const RunResults &r) {
    auto rank = [&](int c) {
        switch (r.contestants[c].role) {
        case Role::Plugin:
            return 0;
        case Role::Baseline:
            return 1;
        case Role::Windows:
            return 2;
        case Role::Threads:
        case Role::Requests:
            return 3;
        case Role::Floor:
            return c == LIBDEFLATE_FLOOR ? 4 : 5; // the floor the goals use first
        case Role::Peer:
            break;
        }
        return 6;
    };
    std::vector<int> order(r.contestants.size());
    for (std::size_t c = 0; c < order.size(); ++c)
        order[c] = int(c);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rank(a) < rank(b); });
    return order;
}

struct Contest {
    std::vector<Entrant> entrants; // per contestant, in report order
    std::vector<int> order;        // timing order
    Timing slice;                  // a round's share of the runs
    int before = -1;               // the earlier build's place, or -1
};

// Round `round` (counted over all the runs of the bench) of one file: each contestant's runs,
// appended to its samples; the round's ratio of this build's median to the earlier build's.
void time_round(const PngFile &f, FileResult &r, const Contest &contest, int round, Output &out) {
    std::vector<double> medians(r.seconds.size(), -1), runs;
    for (std::size_t k = 0; k < contest.order.size(); ++k) {
        const int c = contest.order[round % 2 ? contest.order.size() - 1 - k : k];
        if (r.refused[c])
            continue;
        runs.clear();
        const Entrant &e = contest.entrants[c];
        bool taken;
        int timed = 0;
        if (e.local) {
            taken = time_runs(*e.local, f, out, contest.slice, runs);
            timed = int(runs.size());
        } else {
            double s = -1;
            taken = e.remote->time(f, contest.slice, s, timed) && s >= 0;
            runs.push_back(s); // the remote runs' median
        }
        if (!taken) {
            r.refused[c] = true;
            continue;
        }
        r.samples[c].insert(r.samples[c].end(), runs.begin(), runs.end());
        r.runs[c] += timed;
        medians[c] = median(runs);
    }
    if (contest.before >= 0 && medians[KXPNG] > 0 && medians[contest.before] > 0)
        r.beforeRatios.push_back(medians[KXPNG] / medians[contest.before]);
}

// Whether two decodes left the same rows.
Match same_output(const Output &a, const Output &b, std::uint32_t height, std::string &where) {
    if (!a.top || !b.top || a.rowBits != b.rowBits)
        return Match::Different;
    for (std::uint32_t y = 0; y < height; ++y)
        if (std::memcmp(a.top + a.pitch * std::ptrdiff_t(y), b.top + b.pitch * std::ptrdiff_t(y),
                        (a.rowBits + 7) / 8) != 0) {
            where = "row " + std::to_string(y);
            return Match::Different;
        }
    return Match::Same;
}

// What a file is measured for once, beyond its times: its rows against libpng's and against
// one row per request, and the plug-in's memory.
void check_file(const PngFile &f, FileResult &r, std::vector<std::unique_ptr<Decoder>> &decoders,
                Decoder &rows, int rowsPlace, const PluginApi &api, Output &out) {
    Output mine, theirs;
    if (r.ok(KXPNG) && r.ok(LIBPNG)) {
        decoders[KXPNG]->decode(f, mine);
        decoders[LIBPNG]->decode(f, theirs);
        r.match = compare_with_libpng(f, mine, theirs, r.mismatch);
    }
    if (r.ok(KXPNG) && r.ok(rowsPlace)) {
        std::string where;
        decoders[KXPNG]->decode(f, mine);
        rows.decode(f, theirs);
        r.requestsMatch = same_output(mine, theirs, f.height, where);
        if (r.requestsMatch == Match::Different && r.mismatch.empty())
            r.mismatch = "one row per request: " + where;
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
        if (f.ok(KXPNG) && f.file->hasHeader &&
            std::find(o.batchSets.begin(), o.batchSets.end(), f.file->set) != o.batchSets.end()) {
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
    // The same batch at the most threads, each image also asked for threads: the host that
    // sets the variable for its one large image and then decodes many at once.
    // Without and with, one after the other, kBatchPairs times: each pair's ratio of times.
    if (!o.pluginThreads.empty()) {
        results.threadsAsked = *std::max_element(o.pluginThreads.begin(), o.pluginThreads.end());
        results.threadsAskedAt = most;
        const std::vector<unsigned> top = {most};
        for (int pair = 0; pair < kBatchPairs; ++pair) {
            const double without = measure_threads(api, files, top, copies, 1).front().seconds;
            const ThreadsAsked asked(std::to_string(results.threadsAsked).c_str());
            const double with = measure_threads(api, files, top, copies, 1).front().seconds;
            results.threadsAskedRatios.push_back(with / without);
        }
    }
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

    // The contestants, in report order. Each is a decoder and a name; the plug-in under other
    // settings (a thread count) joins as a contestant of its own.
    RunResults layout;
    layout.machine = describe_machine(api, o.plugin);
    std::vector<std::unique_ptr<Decoder>> decoders;
    decoders.push_back(make_plugin(api));
    decoders.push_back(make_libpng());
    decoders.push_back(make_spng());
    decoders.push_back(make_stb());
    decoders.push_back(make_lodepng());
    decoders.push_back(make_zlib_floor());
    decoders.push_back(make_libdeflate_floor());
    for (int c = 0; c < FIXED_CONTESTANTS; ++c)
        layout.contestants.push_back({kFixedNames[c], kFixedRoles[c]});
    decoders.push_back(make_kxinflate_floor());
    layout.contestants.push_back({"kxinflate-floor", Role::Floor});
    if (auto isal = make_isal_floor()) {
        decoders.push_back(std::move(isal));
        layout.contestants.push_back({"isal-floor", Role::Floor});
    }
    PluginApi before; // loaded for as long as it is timed
    if (!o.baseline.empty()) {
        if (!before.load(o.baseline))
            return 2;
        decoders.push_back(make_plugin(before));
        layout.contestants.push_back({kBaselineName, Role::Baseline});
        layout.machine.plugin += "; " + std::string(kBaselineName) + ": " + o.baseline + " (" +
                                 before.get_ver() + ")";
    }
    RemoteHost windows;
    if (!o.windows.empty()) {
        if (!windows.start(o.windows, error)) {
            std::fprintf(stderr, "kxpng_bench: %s\n", error.c_str());
            return 2;
        }
        decoders.push_back(nullptr);
        layout.contestants.push_back({kWindowsName, Role::Windows});
        std::string command;
        for (const std::string &word : o.windows)
            command += (command.empty() ? "" : " ") + word;
        layout.machine.plugin += "; " + std::string(kWindowsName) + ": " + command + " (" +
                                 windows.version() + ")";
    }
    for (unsigned n : o.pluginThreads) {
        decoders.push_back(make_plugin_threads(api, n));
        layout.contestants.push_back({threads_name(n), Role::Threads});
    }
    const int rowsPlace = int(decoders.size());
    decoders.push_back(make_plugin_requests(api, 1));
    layout.contestants.push_back({kRowsName, Role::Requests});
    decoders.push_back(make_plugin_requests(api, kBandRows));
    layout.contestants.push_back({kBandsName, Role::Requests});
    const auto setup = make_plugin_setup(api);

    Contest contest;
    for (const auto &d : decoders)
        contest.entrants.push_back({d.get(), d ? nullptr : &windows});
    contest.order = timing_order(layout);
    contest.slice = Timing{(o.timing.runs + kRounds - 1) / kRounds, o.timing.minTime / kRounds};
    contest.before = layout.first_of(Role::Baseline);

    const bool progress = isatty(STDERR_FILENO);
    std::vector<RunResults> runs;
    Output out;
    for (int repeat = 0; repeat < o.repeat; ++repeat) {
        RunResults results = layout;
        for (const PngFile &f : files) {
            results.files.emplace_back(decoders.size());
            results.files.back().file = &f;
            results.files.back().samples.resize(decoders.size());
        }
        for (int round = 0; round < kRounds; ++round)
            for (std::size_t i = 0; i < files.size(); ++i) {
                if (progress)
                    std::fprintf(stderr, "\r[run %d/%d, round %d/%d, %zu/%zu] %-50.50s", repeat + 1,
                                 o.repeat, round + 1, kRounds, i + 1, files.size(),
                                 files[i].name.c_str());
                time_round(files[i], results.files[i], contest, repeat * kRounds + round, out);
            }
        for (std::size_t i = 0; i < files.size(); ++i) {
            FileResult &r = results.files[i];
            for (std::size_t c = 0; c < r.samples.size(); ++c) {
                if (!r.refused[c])
                    r.seconds[c] = median({r.samples[c].begin(), r.samples[c].end()});
                std::vector<float>().swap(r.samples[c]);
            }
            int setupRuns;
            if (r.ok(KXPNG))
                r.setupSeconds = median_time(*setup, files[i], out, o.timing, setupRuns);
            if (repeat == 0)
                check_file(files[i], r, decoders, *decoders[rowsPlace], rowsPlace, api, out);
        }
        runs.push_back(std::move(results));
    }
    if (progress)
        std::fprintf(stderr, "\n");
    RunResults combined = combine(runs);
    if (o.batch)
        measure_batches(combined, api, o);

    print_report(combined, runs);
    if (!o.csv.empty() && !write_csv(combined, o.csv)) {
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
