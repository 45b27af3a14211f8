/*
 * Reduces measured times to the figures the report prints. combine first merges several runs into
 * one result, file by file; fastest_peer and totals_for then work on any single result, merged or
 * not. All of them index times by a contestant's place and treat a negative time as a failed
 * decode.
 */
#include "results.h"

#include "stats.h"

namespace bench {

// In the order of the Contestant enum, as is kFixedRoles; all three must change together.
const char *const kFixedNames[FIXED_CONTESTANTS] = {"kxpng",           "libpng",  "libspng",
                                                    "stb_image",       "lodepng", "zlib-floor",
                                                    "libdeflate-floor"};
const Role kFixedRoles[FIXED_CONTESTANTS] = {Role::Plugin, Role::Peer,  Role::Peer, Role::Peer,
                                             Role::Peer,   Role::Floor, Role::Floor};

int fastest_peer(const RunResults &r, const FileResult &f) {
    int best = -1;
    for (std::size_t c = 0; c < r.contestants.size(); ++c)
        if (r.contestants[c].role == Role::Peer && f.ok(int(c)) &&
            (best < 0 || f.seconds[c] < f.seconds[best]))
            best = int(c);
    return best;
}

Totals totals_for(const RunResults &r, const std::string &set) {
    Totals t;
    t.seconds.assign(r.contestants.size(), 0);
    for (const FileResult &f : r.files) {
        // The failure test spans the contestants, so one failed decoder removes the file from all
        // sums.
        if ((!set.empty() && f.file->set != set) || !r.in_totals(f))
            continue;
        ++t.files;
        t.megapixels += f.file->megapixels();
        for (std::size_t c = 0; c < t.seconds.size(); ++c)
            t.seconds[c] += f.ok(int(c)) ? f.seconds[c] : 0;
    }
    return t;
}

std::string threads_name(unsigned threads) { return "kxpng-" + std::to_string(threads) + "t"; }

RunResults combine(const std::vector<RunResults> &runs) {
    // The first run supplies whatever is not merged below, so runs must not be empty and must list
    // the same files and contestants in the same order.
    RunResults all = runs.front();
    all.repeats = int(runs.size());
    for (std::size_t i = 0; i < all.files.size(); ++i) {
        FileResult &f = all.files[i];
        for (std::size_t c = 0; c < f.seconds.size(); ++c) {
            std::vector<double> times;
            int count = 0;
            for (const RunResults &run : runs) {
                const FileResult &g = run.files[i];
                if (g.ok(int(c)))
                    times.push_back(g.seconds[c]);
                count += g.runs[c];
            }
            // One failed run voids the merged time; the run count still adds up.
            f.seconds[c] = times.size() == runs.size() ? median(times) : -1;
            f.runs[c] = count;
        }
        std::vector<double> setups;
        f.beforeRatios.clear();
        for (const RunResults &run : runs) {
            const FileResult &g = run.files[i];
            if (g.setupSeconds >= 0)
                setups.push_back(g.setupSeconds);
            f.beforeRatios.insert(f.beforeRatios.end(), g.beforeRatios.begin(), g.beforeRatios.end());
        }
        f.setupSeconds = setups.empty() ? -1 : median(setups);
    }
    return all;
}

} // namespace bench
