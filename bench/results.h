// What the bench measured, kept for the report, the goals and the CSV file: one RunResults per
// run of the bench (--repeat), and one that sums them up, file by file, as medians.
#pragma once

#include <string>
#include <vector>

#include "check.h"
#include "image_set.h"
#include "plugin_host.h"

namespace bench {

// What a contestant is, which decides where the report and the goals use it.
enum class Role {
    Plugin,   // this build of the plug-in, driven in this process
    Peer,     // another PNG decoder
    Floor,    // the image data inflated, nothing else
    Baseline, // an earlier build of the plug-in, driven in this process too
    Windows,  // the Windows DLL, timed under Wine by the host program built with mingw
    Requests, // this build of the plug-in read in several requests instead of one
    Threads,  // this build of the plug-in with KXPNG_THREADS set (kxpng-Nt)
};
inline constexpr const char *kBaselineName = "kxpng-before";
inline constexpr const char *kWindowsName = "kxpng-dll";
inline constexpr const char *kRowsName = "kxpng-rows";   // one row per request
inline constexpr const char *kBandsName = "kxpng-bands"; // bands of kBandRows rows
inline constexpr std::uint32_t kBandRows = 16;
// The plug-in with KXPNG_THREADS=N: "kxpng-Nt".
std::string threads_name(unsigned threads);

struct ContestantInfo {
    std::string name;
    Role role;
};

// The contestants that every run has, at these places; optional floors, other builds of the
// plug-in and its request patterns follow them.
enum Contestant {
    KXPNG,
    LIBPNG,
    LIBSPNG,
    STB,
    LODEPNG,
    ZLIB_FLOOR,
    LIBDEFLATE_FLOOR,
    FIXED_CONTESTANTS
};
constexpr int kFixedFirstPeer = LIBPNG, kFixedEndPeers = ZLIB_FLOOR;
extern const char *const kFixedNames[FIXED_CONTESTANTS];
extern const Role kFixedRoles[FIXED_CONTESTANTS];

struct FileResult {
    const PngFile *file = nullptr;
    // Per contestant: the median of its timed runs; below 0 when it did not decode the file.
    std::vector<double> seconds;
    std::vector<int> runs;
    std::vector<bool> refused; // per contestant: did not decode the file in the first round
    // Each round's median time of this build over the earlier build's, when both are timed.
    std::vector<double> beforeRatios;
    // Per contestant, while a run of the bench measures: every timed run of every round (each
    // round's median for the Windows DLL, which times its runs itself).
    std::vector<std::vector<float>> samples;
    double setupSeconds = -1; // the plug-in's decode without its rows: the cost per image
    Match match = Match::NotCompared;
    std::string mismatch;
    Match requestsMatch = Match::NotCompared; // one row per request against one request
    PluginMemory memory;

    explicit FileResult(std::size_t contestants = 0)
        : seconds(contestants, -1), runs(contestants), refused(contestants, false) {}
    bool ok(int c) const { return c >= 0 && std::size_t(c) < seconds.size() && seconds[c] >= 0; }
};

struct BatchPoint {
    unsigned threads = 0;
    double seconds = 0;    // median wall time of the whole batch
    double megapixels = 0; // decoded in that time
    double efficiency = 0; // throughput / (threads × single-thread throughput)
};

struct Machine {
    std::string cpu;
    unsigned cores = 0;
    std::string compiler, plugin, libraries;
    std::size_t bufferOffset = 0; // the host's buffer's start past a 4096-byte boundary
};

struct RunResults {
    Machine machine;
    std::vector<ContestantInfo> contestants; // report order; the fixed ones first
    std::vector<FileResult> files;
    std::vector<BatchPoint> threads; // std::thread workers in this process, one image each
    std::vector<BatchPoint> pngdib;  // pngdib batch -j N
    // The same batch of std::thread workers at the most threads (threadsAskedAt), each image
    // asked for threads too (KXPNG_THREADS=threadsAsked), over the same batch without: a host
    // that sets the variable and decodes many images at once. One ratio of times per pair.
    std::vector<double> threadsAskedRatios;
    unsigned threadsAsked = 0, threadsAskedAt = 0;
    std::string pngdibNote; // why the pngdib batch was not measured
    int repeats = 1;        // runs of the bench this one sums up

    // The contestant's place, or -1 when this run has none of that name.
    int find(const std::string &name) const {
        for (std::size_t c = 0; c < contestants.size(); ++c)
            if (contestants[c].name == name)
                return int(c);
        return -1;
    }
    // The first contestant with that role, or -1.
    int first_of(Role role) const {
        for (std::size_t c = 0; c < contestants.size(); ++c)
            if (contestants[c].role == role)
                return int(c);
        return -1;
    }
    // Whether the file counts in the totals: every contestant but the request patterns (which
    // do not take interlaced images) decoded it.
    bool in_totals(const FileResult &f) const {
        for (std::size_t c = 0; c < contestants.size(); ++c)
            if (contestants[c].role != Role::Requests && !f.ok(int(c)))
                return false;
        return true;
    }
};

// The fastest peer decoder on one file, or -1 when none decoded it.
int fastest_peer(const RunResults &r, const FileResult &f);

// Sums of median times over the files of `set` (all sets when empty) that count in the totals.
struct Totals {
    int files = 0;
    double megapixels = 0;
    std::vector<double> seconds;
};
Totals totals_for(const RunResults &r, const std::string &set);

// One RunResults from several runs of the bench: each file's time the median of the runs'
// medians, its ratios to the earlier build all the runs' rounds together.
RunResults combine(const std::vector<RunResults> &runs);

// The report: markdown on standard output, ending with the goals table.
void print_report(const RunResults &combined, const std::vector<RunResults> &runs);
bool write_csv(const RunResults &r, const std::string &path);

// The goals table: each goal's median over the runs of the bench, its min-max, met or not.
void print_goals(const RunResults &combined, const std::vector<RunResults> &runs);

} // namespace bench
