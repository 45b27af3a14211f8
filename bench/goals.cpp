// The project's goals for the plug-in, checked on the bench's figures. A goal is met when the
// median of its figure over the runs of the bench (--repeat) meets the limit; the smallest and
// largest of those figures stand beside it. Memory is counted, not timed, and is measured once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "results.h"
#include "stats.h"

namespace bench {
namespace {

// ---- every goal's limit, in one place -----------------------------------------------------

namespace limit {
constexpr double kCorpusOverFloor = 1.25;         // corpus total / libdeflate floor's
constexpr double kPhotoOverFloor = 1.15;          // each photo-like image
constexpr double kPhotoAdam7OverFloor = 1.25;     // each interlaced photo-like image
constexpr double kScreenshotOverFloor = 2.0;      // each screenshot-like image
constexpr double kScreenshotAdam7OverFloor = 2.5; // each interlaced screenshot-like image
constexpr double kFlatCostSpread = 0.10;          // dearest / cheapest cost per pixel, less 1
constexpr double kRowsOverWhole = 1.10;           // one row per request / one request
// A file's median time over the earlier build's. Not 1: the same source built at two revisions
// can differ on the smallest images from where its code lands alone, which is no slower
// decoding; the margin holds that much.
constexpr double kBeforeRatio = 1.02;
constexpr double kHeapKiB = 256;           // heap beyond the host's buffer
constexpr double kGrowingFiles = 0;        // files whose allocations grow with requests
constexpr double kWindowsOverPosix = 1.15; // the DLL under Wine / the POSIX plug-in
constexpr double kPeerShare[] = {0, 0.5, 0.5, 0.6, 0.6}; // corpus total / each fixed peer's
constexpr double kFastestPeerSpeed = 0.9; // each corpus file's speed / fastest peer's
constexpr double kWuffsShare = 0.6;       // corpus total / wuffs 0.4's
constexpr double kWuffsSpeed = 1.0;       // speed / wuffs 0.4's on the files it led
constexpr double kBatchEfficiency = 0.8;  // throughput / (N × single-thread)
// One large photo-like image on N threads (KXPNG_THREADS=N) / on one.
struct ThreadsLimit {
    unsigned threads;
    double overOne;
};
constexpr ThreadsLimit kThreadsOverOne[] = {{2, 0.8}, {4, 0.55}, {8, 0.35}};
constexpr double kThreadsOverFloor = 0.45; // 8 threads / the libdeflate floor (one thread)
constexpr unsigned kThreadsFloorThreads = 8;
constexpr double kLargePhotoMegapixels = 32;   // the images those are about
constexpr double kCorpusThreadsOverOne = 1.05; // each corpus file on 8 threads / on one
constexpr double kBatchThreadsAsked = 1.05;    // the batch, each image asked for threads / not
} // namespace limit

// A goal needs at least this many runs of the bench behind its median.
constexpr int kRunsForAGoal = 5;

// wuffs 0.4 (whole image, its own inflater) is not packaged here, so its figures are the ones
// recorded on this kind of machine when kxinflate was planned: its corpus
// total and the files where it was ahead of the plug-in then. The libdeflate floor of that
// run scales them to the machine's speed in this one (a shared machine's speed drifts).
constexpr double kWuffsCorpusSeconds = 0.078;
constexpr double kRecordedLibdeflateFloorSeconds = 0.035;
constexpr int kCorpusFiles = 14; // the corpus those figures are of
struct RecordedSpeed {
    const char *file;
    double megapixelsPerSecond;
};
constexpr RecordedSpeed kWuffsAhead[] = {
    {"Exoplanet_Phase_Curve_(Diagram)_indexed_gimp.png", 2216},
    {"Transparency.png", 1039},
    {"lorem_ipsum_screenshot.png", 379},
    {"Exoplanet_Phase_Curve_(Diagram).png", 346},
};

// ---- the sheet of goals -------------------------------------------------------------------

enum class Unit { Times, Percent, KiB, Count };

struct Goal {
    std::string text; // what is measured, in words
    Unit unit;
    bool atMost; // met when the median is at most the limit (else at least)
    double limit;
    std::vector<double> values;     // one per run of the bench
    std::vector<std::string> notes; // beside each value: where it was found
    Spread pooled;                  // a figure summed up over all the runs at once, when set
    std::string why;                // why nothing was measured
};

class Sheet {
public:
    void add(const std::string &text, Unit unit, bool atMost, double limit, double value,
             const std::string &note = "") {
        Goal &g = find(text, unit, atMost, limit);
        g.values.push_back(value);
        g.notes.push_back(note);
    }
    void add_pooled(const std::string &text, Unit unit, bool atMost, double limit, Spread s,
                    const std::string &note) {
        Goal &g = find(text, unit, atMost, limit);
        g.pooled = s;
        g.notes = {note};
    }
    void missing(const std::string &text, Unit unit, bool atMost, double limit,
                 const std::string &why) {
        find(text, unit, atMost, limit).why = why;
    }
    const std::vector<Goal> &goals() const { return goals_; }

private:
    Goal &find(const std::string &text, Unit unit, bool atMost, double limit) {
        for (Goal &g : goals_)
            if (g.text == text)
                return g;
        goals_.push_back({text, unit, atMost, limit, {}, {}, {}, {}});
        return goals_.back();
    }
    std::vector<Goal> goals_;
};

std::string fmt(const char *format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::string limit_text(double v) { return fmt("%g", v); }

// ---- the goals of one run of the bench ----------------------------------------------------

bool is_set(const FileResult &f, const char *set) { return f.file->set == set; }

void corpus_totals(const RunResults &r, Sheet &s) {
    const std::string floorGoal = "corpus total ≤ " + limit_text(limit::kCorpusOverFloor) +
                                  " × libdeflate-floor";
    const Totals t = totals_for(r, kCorpusSet);
    if (t.files == 0 || t.seconds[KXPNG] <= 0) {
        s.missing(floorGoal, Unit::Times, true, limit::kCorpusOverFloor, "no corpus in this run");
        return;
    }
    s.add(floorGoal, Unit::Times, true, limit::kCorpusOverFloor,
          t.seconds[KXPNG] / t.seconds[LIBDEFLATE_FLOOR]);
    for (int c = kFixedFirstPeer; c < kFixedEndPeers; ++c)
        s.add("corpus total ≤ " + limit_text(limit::kPeerShare[c]) + " × " + kFixedNames[c],
              Unit::Times, true, limit::kPeerShare[c], t.seconds[KXPNG] / t.seconds[c]);
    s.add("corpus total ≤ " + limit_text(limit::kWuffsShare) + " × wuffs 0.4 (recorded " +
              fmt("%.3f", kWuffsCorpusSeconds) + " s)",
          Unit::Times, true, limit::kWuffsShare, t.seconds[KXPNG] / kWuffsCorpusSeconds);
    const std::string scaled = "corpus total ≤ " + limit_text(limit::kWuffsShare) +
                               " × wuffs 0.4, scaled by this run's libdeflate floor";
    if (t.files == kCorpusFiles) {
        const double scale = t.seconds[LIBDEFLATE_FLOOR] / kRecordedLibdeflateFloorSeconds;
        s.add(scaled, Unit::Times, true, limit::kWuffsShare,
              t.seconds[KXPNG] / (kWuffsCorpusSeconds * scale));
    } else {
        s.missing(scaled, Unit::Times, true, limit::kWuffsShare,
                  "the recorded corpus has " + std::to_string(kCorpusFiles) + " files");
    }
}

void corpus_files(const RunResults &r, Sheet &s) {
    int below = 0, compared = 0;
    double worst = 0;
    std::string where;
    for (const FileResult &f : r.files) {
        const int best = fastest_peer(r, f);
        if (!is_set(f, kCorpusSet) || !f.ok(KXPNG) || best < 0)
            continue;
        ++compared;
        const double q = f.seconds[best] / f.seconds[KXPNG]; // the plug-in's speed / the peer's
        below += q < limit::kFastestPeerSpeed;
        if (compared == 1 || q < worst) {
            worst = q;
            where = f.file->name;
        }
    }
    const std::string text = "every corpus file ≥ " + limit_text(limit::kFastestPeerSpeed) +
                             " × the fastest peer's speed (the slowest file)";
    if (compared)
        s.add(text, Unit::Times, false, limit::kFastestPeerSpeed, worst,
              where + ", " + std::to_string(below) + " of " + std::to_string(compared) + " below");
    else
        s.missing(text, Unit::Times, false, limit::kFastestPeerSpeed, "no corpus in this run");

    const Totals t = totals_for(r, kCorpusSet);
    const double scale = t.files == kCorpusFiles
                             ? t.seconds[LIBDEFLATE_FLOOR] / kRecordedLibdeflateFloorSeconds
                             : 0;
    for (const RecordedSpeed &w : kWuffsAhead)
        for (const FileResult &f : r.files)
            if (is_set(f, kCorpusSet) && f.file->name == w.file && f.ok(KXPNG)) {
                const double speed = f.file->megapixels() / f.seconds[KXPNG];
                const double recorded = scale > 0 ? w.megapixelsPerSecond / scale
                                                  : w.megapixelsPerSecond;
                s.add(std::string(w.file) + " ≥ wuffs 0.4's recorded speed (" +
                          fmt("%.0f", w.megapixelsPerSecond) + " MP/s" +
                          (scale > 0 ? ", scaled by this run's libdeflate floor)" : ")"),
                      Unit::Times, false, limit::kWuffsSpeed, speed / recorded);
            }
}

// Each photo-like and screenshot-like image against the inflater floor on its own data.
void generated_images(const RunResults &r, Sheet &s) {
    for (const FileResult &f : r.files) {
        const bool photo = is_set(f, kPhotoSet), screenshot = is_set(f, kScreenshotSet);
        if (!photo && !screenshot)
            continue;
        const bool adam7 = f.file->interlace != 0;
        const double most = photo ? (adam7 ? limit::kPhotoAdam7OverFloor : limit::kPhotoOverFloor)
                                  : (adam7 ? limit::kScreenshotAdam7OverFloor
                                           : limit::kScreenshotOverFloor);
        const std::string text = f.file->set + "/" + f.file->name + " (" +
                                 fmt("%.3g", f.file->megapixels()) + " MP) ≤ " + limit_text(most) +
                                 " × libdeflate-floor";
        if (f.ok(KXPNG) && f.ok(LIBDEFLATE_FLOOR))
            s.add(text, Unit::Times, true, most, f.seconds[KXPNG] / f.seconds[LIBDEFLATE_FLOOR]);
        else
            s.missing(text, Unit::Times, true, most, "not decoded");
    }
}

// The flat images' cost per pixel, the dearest size against the cheapest, for each layout.
void flat_costs(const RunResults &r, Sheet &s) {
    for (bool adam7 : {false, true}) {
        double cheapest = 0, dearest = 0;
        std::string where;
        int sizes = 0;
        for (const FileResult &f : r.files) {
            if (!is_set(f, kFlatSet) || (f.file->interlace != 0) != adam7 || !f.ok(KXPNG))
                continue;
            const double cost = f.seconds[KXPNG] / f.file->megapixels();
            if (sizes++ == 0 || cost < cheapest)
                cheapest = cost;
            if (sizes == 1 || cost > dearest) {
                dearest = cost;
                where = f.file->name;
            }
        }
        const std::string text = std::string("flat images") + (adam7 ? ", Adam7" : "") +
                                 ": cost per pixel of every size within " +
                                 fmt("%.0f", 100 * limit::kFlatCostSpread) + " % of the cheapest's";
        if (sizes >= 2)
            s.add(text, Unit::Percent, true, limit::kFlatCostSpread, dearest / cheapest - 1,
                  "dearest " + where + ", " + std::to_string(sizes) + " sizes");
        else
            s.missing(text, Unit::Percent, true, limit::kFlatCostSpread,
                      "fewer than two flat images");
    }
}

// A host reading one row per request against one request for the whole image, on the files
// the speed goals are about (the PNG suite's images of a few pixels are there for coverage).
void requests(const RunResults &r, Sheet &s) {
    const int rows = r.find(kRowsName);
    double whole = 0, split = 0, worst = 0;
    std::string where;
    int files = 0;
    for (const FileResult &f : r.files) {
        if (is_set(f, kSuiteSet) || !f.ok(KXPNG) || !f.ok(rows))
            continue;
        whole += f.seconds[KXPNG];
        split += f.seconds[rows];
        const double q = f.seconds[rows] / f.seconds[KXPNG];
        if (files++ == 0 || q > worst) {
            worst = q;
            where = f.file->set + "/" + f.file->name;
        }
    }
    const std::string total = "one row per request ≤ " + limit_text(limit::kRowsOverWhole) +
                              " × one request for the image, all files together";
    const std::string each = "one row per request ≤ " + limit_text(limit::kRowsOverWhole) +
                             " × one request for the image, every file";
    if (files == 0) {
        s.missing(total, Unit::Times, true, limit::kRowsOverWhole, "no image read by rows");
        s.missing(each, Unit::Times, true, limit::kRowsOverWhole, "no image read by rows");
        return;
    }
    s.add(total, Unit::Times, true, limit::kRowsOverWhole, split / whole,
          std::to_string(files) + " files");
    s.add(each, Unit::Times, true, limit::kRowsOverWhole, worst, where);
}

void windows_dll(const RunResults &r, Sheet &s) {
    const std::string text = "corpus total, Windows DLL under Wine ≤ " +
                             limit_text(limit::kWindowsOverPosix) + " × the POSIX plug-in";
    const int dll = r.first_of(Role::Windows);
    const Totals t = totals_for(r, kCorpusSet);
    if (dll < 0)
        s.missing(text, Unit::Times, true, limit::kWindowsOverPosix, "scripts/bench.sh --windows");
    else if (t.files == 0 || t.seconds[KXPNG] <= 0)
        s.missing(text, Unit::Times, true, limit::kWindowsOverPosix, "no corpus in this run");
    else
        s.add(text, Unit::Times, true, limit::kWindowsOverPosix, t.seconds[dll] / t.seconds[KXPNG]);
}

// One large photo-like image on several threads against one, and against the libdeflate floor;
// each corpus file on the most threads against one (small images choose one thread).
void threads(const RunResults &r, Sheet &s) {
    for (const FileResult &f : r.files) {
        if (!is_set(f, kPhotoSet) || f.file->interlace != 0 ||
            f.file->megapixels() < limit::kLargePhotoMegapixels)
            continue;
        const std::string name = f.file->set + "/" + f.file->name + " (" +
                                 fmt("%.3g", f.file->megapixels()) + " MP)";
        for (const limit::ThreadsLimit &l : limit::kThreadsOverOne) {
            const int c = r.find(threads_name(l.threads));
            const std::string text = name + ": " + std::to_string(l.threads) + " threads ≤ " +
                                     limit_text(l.overOne) + " × one thread";
            if (c >= 0 && f.ok(c) && f.ok(KXPNG))
                s.add(text, Unit::Times, true, l.overOne, f.seconds[c] / f.seconds[KXPNG]);
            else
                s.missing(text, Unit::Times, true, l.overOne, "--plugin-threads 2,4,8");
        }
        const int c = r.find(threads_name(limit::kThreadsFloorThreads));
        const std::string text = name + ": " + std::to_string(limit::kThreadsFloorThreads) +
                                 " threads ≤ " + limit_text(limit::kThreadsOverFloor) +
                                 " × libdeflate-floor";
        if (c >= 0 && f.ok(c) && f.ok(LIBDEFLATE_FLOOR))
            s.add(text, Unit::Times, true, limit::kThreadsOverFloor,
                  f.seconds[c] / f.seconds[LIBDEFLATE_FLOOR]);
        else
            s.missing(text, Unit::Times, true, limit::kThreadsOverFloor, "--plugin-threads 8");
    }
    int most = -1;
    for (std::size_t c = 0; c < r.contestants.size(); ++c)
        if (r.contestants[c].role == Role::Threads)
            most = int(c); // the last, which --plugin-threads lists in order
    const std::string text = "every corpus file on the most threads ≤ " +
                             limit_text(limit::kCorpusThreadsOverOne) +
                             " × one thread (the slowest file)";
    double worst = 0;
    std::string where;
    int files = 0, above = 0;
    for (const FileResult &f : r.files) {
        if (most < 0 || !is_set(f, kCorpusSet) || !f.ok(KXPNG) || !f.ok(most))
            continue;
        const double q = f.seconds[most] / f.seconds[KXPNG];
        above += q > limit::kCorpusThreadsOverOne;
        if (files++ == 0 || q > worst) {
            worst = q;
            where = f.file->name;
        }
    }
    if (files)
        s.add(text, Unit::Times, true, limit::kCorpusThreadsOverOne, worst,
              where + " (" + r.contestants[most].name + "), " + std::to_string(above) + " of " +
                  std::to_string(files) + " above");
    else
        s.missing(text, Unit::Times, true, limit::kCorpusThreadsOverOne,
                  most < 0 ? "--plugin-threads" : "no corpus in this run");
}

// ---- the goals measured once, or over all the runs together -------------------------------

// Each corpus file's rounds against the earlier build, all the runs' rounds together: the file
// whose median ratio is highest, with its spread.
void against_before(const RunResults &all, Sheet &s) {
    const std::string text = "no corpus file slower than the earlier build: each file's median "
                             "ratio over all rounds ≤ " +
                             limit_text(limit::kBeforeRatio) + " (the slowest file)";
    if (all.first_of(Role::Baseline) < 0) {
        s.missing(text, Unit::Times, true, limit::kBeforeRatio, "scripts/bench.sh --baseline REV");
        return;
    }
    Spread worst;
    std::string where;
    int slower = 0, above = 0, compared = 0;
    std::size_t rounds = 0;
    for (const FileResult &f : all.files) {
        if (!is_set(f, kCorpusSet) || f.beforeRatios.empty())
            continue;
        const Spread q = spread_of(f.beforeRatios);
        ++compared;
        slower += q.median > limit::kBeforeRatio;
        above += q.median > 1;
        if (worst.empty() || q.median > worst.median) {
            worst = q;
            where = f.file->name;
            rounds = f.beforeRatios.size();
        }
    }
    if (compared == 0) {
        s.missing(text, Unit::Times, true, limit::kBeforeRatio, "no corpus in this run");
        return;
    }
    s.add_pooled(text, Unit::Times, true, limit::kBeforeRatio, worst,
                 where + " (min-max over its " + std::to_string(rounds) + " rounds); of " +
                     std::to_string(compared) + " files " + std::to_string(above) + " above 1, " +
                     std::to_string(slower) + " above the limit");
}

void memory(const RunResults &all, Sheet &s) {
    const std::string heap = "heap beyond the host's buffer ≤ " + fmt("%.0f", limit::kHeapKiB) +
                             " KiB (the largest)";
    const std::string growth = "no allocation per row or per request (files whose allocations "
                               "grow with rows or requests)";
    const FileResult *biggest = nullptr;
    unsigned long long firstAllocs = 0;
    for (const FileResult &f : all.files)
        if (f.memory.measured) {
            if (!biggest || f.memory.peakBytes > biggest->memory.peakBytes)
                biggest = &f;
            firstAllocs = std::max(firstAllocs, f.memory.firstRowAllocs);
        }
    if (!biggest) {
        const char *why = alloc_counter_available() ? "the plug-in decoded no file"
                                                    : "no counting allocator in this build";
        s.missing(heap, Unit::KiB, true, limit::kHeapKiB, why);
        s.missing(growth, Unit::Count, true, limit::kGrowingFiles, why);
        return;
    }
    s.add(heap, Unit::KiB, true, limit::kHeapKiB, double(biggest->memory.peakBytes) / 1024,
          biggest->file->set + "/" + biggest->file->name);
    // A first request may see the inflater's one-time set-up; what must not happen is
    // allocation that grows with rows or requests: later requests allocate nothing, and a whole
    // image costs no more than its first row.
    int growing = 0;
    for (const FileResult &f : all.files) {
        const PluginMemory &m = f.memory;
        growing += m.measured && (m.laterRowAllocs > 0 ||
                                  m.readAllocs > (m.rowRequests ? m.firstRowAllocs : firstAllocs));
    }
    s.add(growth, Unit::Count, true, limit::kGrowingFiles, growing);
}

void batch_threads_asked(const RunResults &all, Sheet &s) {
    const std::string text = "threads at N = " + std::to_string(all.threadsAskedAt) +
                             ", each image asked for " + std::to_string(all.threadsAsked) +
                             " threads too ≤ " + limit_text(limit::kBatchThreadsAsked) +
                             " × the same batch without (time)";
    if (all.threadsAskedRatios.empty()) {
        s.missing("threads at N = cores, each image asked for threads too ≤ " +
                      limit_text(limit::kBatchThreadsAsked) + " × the same batch without (time)",
                  Unit::Times, true, limit::kBatchThreadsAsked, "the batch with --plugin-threads");
        return;
    }
    s.add_pooled(text, Unit::Times, true, limit::kBatchThreadsAsked,
                 spread_of(all.threadsAskedRatios),
                 std::to_string(all.threadsAskedRatios.size()) + " pairs of batches, in turn");
}

void batch(const RunResults &all, Sheet &s) {
    for (const auto *points : {&all.threads, &all.pngdib}) {
        const char *what = points == &all.threads ? "threads" : "pngdib batch";
        for (const BatchPoint &p : *points)
            if (p.threads > 1)
                s.add(std::string(what) + " at N = " + std::to_string(p.threads) + " ≥ " +
                          limit_text(limit::kBatchEfficiency) + " × N × single-thread",
                      Unit::Times, false, limit::kBatchEfficiency, p.efficiency);
    }
}

// ---- the table ----------------------------------------------------------------------------

std::string value_text(Unit unit, double v) {
    switch (unit) {
    case Unit::Times:
        return fmt("%.3f", v);
    case Unit::Percent:
        return fmt("%.1f %%", 100 * v);
    case Unit::KiB:
        return fmt("%.1f KiB", v);
    case Unit::Count:
        break;
    }
    return fmt("%.0f", v);
}

// The note of the run whose value lies nearest the median.
std::string median_note(const Goal &g, double median) {
    std::size_t at = 0;
    for (std::size_t i = 1; i < g.values.size(); ++i)
        if (std::fabs(g.values[i] - median) < std::fabs(g.values[at] - median))
            at = i;
    return at < g.notes.size() ? g.notes[at] : "";
}

} // namespace

void print_goals(const RunResults &all, const std::vector<RunResults> &runs) {
    Sheet sheet;
    for (const RunResults &r : runs) {
        corpus_totals(r, sheet);
        corpus_files(r, sheet);
        generated_images(r, sheet);
        flat_costs(r, sheet);
        requests(r, sheet);
        windows_dll(r, sheet);
        threads(r, sheet);
    }
    against_before(all, sheet);
    memory(all, sheet);
    batch(all, sheet);
    batch_threads_asked(all, sheet);

    std::printf("## Goals\n\n");
    std::printf("Each timed goal's figure is taken in every run of the bench; \"median\" and "
                "\"min-max\" are over those %d runs, and a goal is met when the median meets "
                "it%s. Memory is counted once; the batch is measured once, after the runs.\n\n",
                int(runs.size()),
                int(runs.size()) < kRunsForAGoal
                    ? (" (with fewer than " + std::to_string(kRunsForAGoal) +
                       " runs, as here, the verdicts are only indicative: --repeat " +
                       std::to_string(kRunsForAGoal) + ")")
                          .c_str()
                    : "");
    std::printf("| goal | median | min-max | where | met |\n|---|---:|---|---|---|\n");
    int met = 0, judged = 0;
    for (const Goal &g : sheet.goals()) {
        const Spread s = g.pooled.empty() ? spread_of(g.values) : g.pooled;
        if (s.empty()) {
            std::printf("| %s | - | - | - | not measured (%s) |\n", g.text.c_str(),
                        g.why.empty() ? "no figure" : g.why.c_str());
            continue;
        }
        const bool ok = g.atMost ? s.median <= g.limit : s.median >= g.limit;
        ++judged;
        met += ok;
        const std::string note = g.pooled.empty() ? median_note(g, s.median) : g.notes.front();
        std::printf("| %s | %s | %s–%s | %s | %s |\n", g.text.c_str(),
                    value_text(g.unit, s.median).c_str(), value_text(g.unit, s.min).c_str(),
                    value_text(g.unit, s.max).c_str(), note.empty() ? "-" : note.c_str(),
                    ok ? "met" : "NOT met");
    }
    std::printf("\n%d of %d goals measured are met.\n\n", met, judged);
}

} // namespace bench
