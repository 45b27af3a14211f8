// What one bench run measured, kept for the report, the goals and the CSV file.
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
};
inline constexpr const char *kBaselineName = "kxpng-before";
inline constexpr const char *kWindowsName = "kxpng-dll";

struct ContestantInfo {
    std::string name;
    Role role;
};

// The contestants that every run has, at these places; optional floors and other builds of
// the plug-in follow them.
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
    std::vector<double> seconds; // per contestant, best run; below 0 when it did not decode the file
    std::vector<int> runs;
    std::vector<bool> refused; // per contestant: did not decode the file in the first round
    double setupSeconds = -1;  // the plug-in's decode without its rows: the cost per image
    Match match = Match::NotCompared;
    std::string mismatch;
    PluginMemory memory;

    explicit FileResult(std::size_t contestants = 0)
        : seconds(contestants, -1), runs(contestants), refused(contestants, false) {}
    bool ok(int c) const { return c >= 0 && std::size_t(c) < seconds.size() && seconds[c] >= 0; }
    bool all_ok() const {
        for (double s : seconds)
            if (s < 0)
                return false;
        return true;
    }
};

struct BatchPoint {
    unsigned threads = 0;
    double seconds = 0;    // best wall time of the whole batch
    double megapixels = 0; // decoded in that time
    double efficiency = 0; // throughput / (threads × single-thread throughput)
};

struct Machine {
    std::string cpu;
    unsigned cores = 0;
    std::string compiler, plugin, libraries;
};

struct RunResults {
    Machine machine;
    std::vector<ContestantInfo> contestants; // report order; the fixed ones first
    std::vector<FileResult> files;
    std::vector<BatchPoint> threads; // std::thread workers in this process, one image each
    std::vector<BatchPoint> pngdib;  // pngdib batch -j N
    std::string pngdibNote;          // why the pngdib batch was not measured

    // The contestant's place, or -1 when this run has none of that name.
    int find(const std::string &name) const {
        for (std::size_t c = 0; c < contestants.size(); ++c)
            if (contestants[c].name == name)
                return int(c);
        return -1;
    }
};

// Sums of best times over the files of `set` (all sets when empty) that every contestant
// decoded.
struct Totals {
    int files = 0;
    double megapixels = 0;
    std::vector<double> seconds;
};
Totals totals_for(const RunResults &r, const std::string &set);

void print_report(const RunResults &r);
bool write_csv(const RunResults &r, const std::string &path);

} // namespace bench
