// What one bench run measured, kept for the report, the goals and the CSV file.
#pragma once

#include <string>
#include <vector>

#include "check.h"
#include "image_set.h"
#include "plugin_host.h"

namespace bench {

// The contestants in report order; the first is the plug-in, the last two are the floors.
enum Contestant { KXPNG, LIBPNG, LIBSPNG, STB, LODEPNG, ZLIB_FLOOR, ISAL_FLOOR, CONTESTANTS };
extern const char *const kContestantNames[CONTESTANTS];
constexpr int kFirstPeer = LIBPNG, kEndPeers = ZLIB_FLOOR;

struct FileResult {
    const PngFile *file = nullptr;
    double seconds[CONTESTANTS] = {}; // best run; below 0 when the decoder refused the file
    int runs[CONTESTANTS] = {};
    double setupSeconds = -1; // the plug-in's decode without its rows: the cost per image
    Match match = Match::NotCompared;
    std::string mismatch;
    PluginMemory memory;

    bool ok(int c) const { return seconds[c] >= 0; }
    bool all_ok() const {
        for (int c = 0; c < CONTESTANTS; ++c)
            if (!ok(c))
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
    std::vector<FileResult> files;
    std::vector<BatchPoint> threads; // std::thread workers in this process, one image each
    std::vector<BatchPoint> pngdib;  // pngdib batch -j N
    std::string pngdibNote;          // why the pngdib batch was not measured
};

// Sums of best times over the files of `set` (all sets when empty) that every contestant
// decoded.
struct Totals {
    int files = 0;
    double megapixels = 0;
    double seconds[CONTESTANTS] = {};
};
Totals totals_for(const RunResults &r, const std::string &set);

void print_report(const RunResults &r);
bool write_csv(const RunResults &r, const std::string &path);

} // namespace bench
