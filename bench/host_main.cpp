// kxpng_bench_host: the bench's plug-in host alone, for a build of the plug-in that the bench
// cannot load into its own process: the Windows DLL, with this program built by mingw and run
// under Wine. It loads the plug-in and decodes files as the bench does (the same host code,
// the same timing): the files it is given, writing their times in the bench's CSV, or, with
// --serve, one file per request line on its input ("RUNS MIN-TIME PATH", answered with
// "SECONDS RUNS"), which is how kxpng_bench --windows asks it between its own rounds on the
// same file. Built natively too, from the same source.
//
// With --versus, it loads a second build of the plug-in into the same process and times the two
// file by file in alternating rounds, for A/B comparisons on a machine whose speed drifts: a
// drift of the machine moves both times of a round together, so the median of the rounds'
// ratios is steadier than either build's time alone.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "stats.h"
#include "timing.h"
#include "times_csv.h"

namespace {

struct Options {
    std::string plugin, csv, name = "kxpng", versus;
    int rounds = 20;
    bench::Timing timing;
    bool serve = false;
    std::vector<std::string> paths;
};

void usage() {
    std::fprintf(stderr, "usage: kxpng_bench_host --plugin PATH [options] FILE-OR-FOLDER...\n"
                         "       kxpng_bench_host --plugin PATH --serve\n"
                         "  --runs N        timed runs per file, at least (default 5)\n"
                         "  --min-time S    seconds of timed runs per file, at least (default 0.03)\n"
                         "  --name NAME     the contestant's name in the CSV (default kxpng)\n"
                         "  --csv FILE      where the times go (default: standard output)\n"
                         "  --buffer-offset N  the host's buffer N bytes past a 4096-byte "
                         "boundary (default 16)\n"
                         "  --versus PATH   time a second build against the first, in alternating\n"
                         "                  rounds: --runs and --min-time are then per round\n"
                         "  --rounds N      rounds of --versus (default 20)\n"
                         "  --serve         time the file of each request line on standard input\n");
}

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--plugin" && v) {
            o.plugin = argv[++i];
        } else if (a == "--serve") {
            o.serve = true;
        } else if (a == "--csv" && v) {
            o.csv = argv[++i];
        } else if (a == "--versus" && v) {
            o.versus = argv[++i];
        } else if (a == "--rounds" && v) {
            o.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--buffer-offset" && v) {
            bench::set_host_buffer_offset(std::size_t(std::clamp(std::atoi(argv[++i]), 0, 4095)));
        } else if (a == "--name" && v) {
            o.name = argv[++i];
        } else if (a == "--runs" && v) {
            o.timing.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--min-time" && v) {
            o.timing.minTime = std::atof(argv[++i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            o.paths.push_back(a);
        }
    }
    return !o.plugin.empty() && (o.serve || !o.paths.empty()) && !(o.serve && !o.versus.empty());
}

// Answers request lines until its input ends. Each file is read once, at its first request.
int serve(const bench::PluginApi &api) {
    const auto decoder = bench::make_plugin(api);
    std::map<std::string, bench::PngFile> files;
    bench::Output out;
    std::printf("ready %s\n", api.get_ver());
    std::fflush(stdout);
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
        bench::Timing timing;
        int used = 0;
        if (std::sscanf(line, "%d %lf %n", &timing.runs, &timing.minTime, &used) < 2 || !used)
            return 2;
        std::string path = line + used;
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
            path.pop_back();
        auto found = files.find(path);
        if (found == files.end()) {
            std::vector<bench::PngFile> read;
            std::string error;
            if (!bench::add_path(path, read, error) || read.size() != 1) {
                std::fprintf(stderr, "kxpng_bench_host: %s\n", error.c_str());
                return 2;
            }
            found = files.emplace(path, std::move(read.front())).first;
        }
        int runs = 0;
        const double seconds = bench::median_time(*decoder, found->second, out, timing, runs);
        std::printf("%.9f %d\n", seconds, runs);
        std::fflush(stdout);
    }
    return 0;
}

// The quartiles of the ratios: the middle half of them lies between the two. The nearest rank
// each way, so that with few rounds they are ratios that were measured.
struct MiddleHalf {
    double low, high;
};
MiddleHalf middle_half(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t last = v.size() - 1;
    return {v[last / 4], v[last - last / 4]};
}

// The two builds file by file: in each round both are timed (the median of the round's runs),
// the first of the two alternating, and the round's ratio second / first kept. Prints each
// file's median times over the rounds, its median ratio and the middle half of its ratios; then
// the totals of the median times, their ratio and the median of the files' median ratios; then the
// ratios of each round's totals over the files decoded (round r of every file), their median and
// middle half, which weigh each file by its time as the totals do and tell how far one run's total
// ratio can be trusted. Fails (1) when either build did not decode a file.
int compare(const bench::PluginApi &first, const bench::PluginApi &second,
            const std::vector<bench::PngFile> &files, const Options &o) {
    const auto a = bench::make_plugin(first), b = bench::make_plugin(second);
    bench::Decoder *const builds[2] = {a.get(), b.get()};
    bench::Output out;
    double total[2] = {0, 0};
    std::vector<double> fileRatios;
    std::vector<double> roundTotals[2]; // per round, over the files decoded
    int failed = 0;
    std::printf("%-48s %12s %12s %8s  %s\n", "file", "first ms", "second ms", "median",
                "middle half");
    for (const bench::PngFile &f : files) {
        std::vector<double> times[2]; // each build's median time of each round
        bool refused = false;
        for (int r = 0; r < o.rounds && !refused; ++r) {
            double s[2];
            for (int k = 0; k < 2; ++k) {
                const int which = (r + k) % 2;
                int runs = 0;
                s[which] = bench::median_time(*builds[which], f, out, o.timing, runs);
                refused = refused || s[which] < 0;
            }
            if (refused)
                break;
            times[0].push_back(s[0]);
            times[1].push_back(s[1]);
        }
        if (refused) {
            std::printf("%-48s not decoded\n", f.name.c_str());
            ++failed;
            continue;
        }
        double typical[2];
        for (int k = 0; k < 2; ++k) {
            typical[k] = bench::median(times[k]);
            total[k] += typical[k];
            roundTotals[k].resize(times[k].size());
            for (std::size_t r = 0; r < times[k].size(); ++r)
                roundTotals[k][r] += times[k][r];
        }
        std::vector<double> ratios;
        for (std::size_t r = 0; r < times[0].size(); ++r)
            ratios.push_back(times[1][r] / times[0][r]);
        fileRatios.push_back(bench::median(ratios));
        const MiddleHalf spread = middle_half(ratios);
        std::printf("%-48s %12.4f %12.4f %8.3f  %.3f to %.3f\n", f.name.c_str(), typical[0] * 1e3,
                    typical[1] * 1e3, fileRatios.back(), spread.low, spread.high);
    }
    if (fileRatios.empty())
        return 2;
    std::printf("%-48s %12.4f %12.4f %8.3f (of the totals; median of the files' medians %.3f)\n",
                "total", total[0] * 1e3, total[1] * 1e3, total[1] / total[0],
                bench::median(fileRatios));
    std::vector<double> roundRatios;
    for (std::size_t r = 0; r < roundTotals[0].size(); ++r)
        roundRatios.push_back(roundTotals[1][r] / roundTotals[0][r]);
    const MiddleHalf spread = middle_half(roundRatios);
    std::printf("%-48s %12s %12s %8.3f  %.3f to %.3f (the rounds' totals)\n", "rounds", "", "",
                bench::median(roundRatios), spread.low, spread.high);
    return failed ? 1 : 0;
}

int run(const Options &o) {
    bench::PluginApi api;
    if (!api.load(o.plugin))
        return 2;
    if (o.serve)
        return serve(api);
    std::string error;
    std::vector<bench::PngFile> files;
    for (const std::string &path : o.paths)
        if (!bench::add_path(path, files, error)) {
            std::fprintf(stderr, "kxpng_bench_host: %s\n", error.c_str());
            return 2;
        }
    if (!o.versus.empty()) {
        bench::PluginApi second;
        if (!second.load(o.versus))
            return 2;
        return compare(api, second, files, o);
    }
    const auto decoder = bench::make_plugin(api);
    std::string table = std::string(bench::kTimesHeader) + "\n";
    bench::Output out;
    int failed = 0;
    for (const bench::PngFile &f : files) {
        int runs = 0;
        const double seconds = bench::median_time(*decoder, f, out, o.timing, runs);
        failed += seconds < 0;
        table += bench::times_row(f, o.name, seconds, runs);
    }
    if (o.csv.empty()) {
        std::fputs(table.c_str(), stdout);
    } else {
        std::ofstream csv(o.csv, std::ios::binary);
        if (!(csv << table)) {
            std::fprintf(stderr, "kxpng_bench_host: cannot write %s\n", o.csv.c_str());
            return 2;
        }
    }
    std::fprintf(stderr, "kxpng_bench_host: %s (%s): %zu files, %d not decoded\n", o.plugin.c_str(),
                 api.get_ver(), files.size(), failed);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    bench::steady_heap();
    Options options;
    if (!parse(argc, argv, options)) {
        usage();
        return 2;
    }
    return run(options);
}
