// The bench's report: markdown tables on standard output, so that a run can be pasted as it
// stands, and one CSV row per file and contestant for the chart.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "alloc_counter.h"
#include "results.h"
#include "times_csv.h"

namespace bench {

const char *const kFixedNames[FIXED_CONTESTANTS] = {"kxpng",           "libpng",  "libspng",
                                                    "stb_image",       "lodepng", "zlib-floor",
                                                    "libdeflate-floor"};
const Role kFixedRoles[FIXED_CONTESTANTS] = {Role::Plugin, Role::Peer,  Role::Peer, Role::Peer,
                                             Role::Peer,   Role::Floor, Role::Floor};

namespace {

// wuffs 0.4 (whole image, its own inflater) is not packaged here, so its figures are the ones
// recorded on this kind of machine when kxinflate was planned: its corpus
// total and the files where it was ahead of the plug-in then. The libdeflate floor of that
// run scales them to the machine's speed in this one (a shared machine's speed drifts).
constexpr double kWuffsCorpusSeconds = 0.078;
constexpr double kRecordedLibdeflateFloorSeconds = 0.035;
struct RecordedSpeed {
    const char *file;
    double megapixelsPerSecond;
};
constexpr int kCorpusFiles = 14; // the corpus those figures are of
constexpr RecordedSpeed kWuffsAhead[] = {
    {"Exoplanet_Phase_Curve_(Diagram)_indexed_gimp.png", 2216},
    {"Transparency.png", 1039},
    {"lorem_ipsum_screenshot.png", 379},
    {"Exoplanet_Phase_Curve_(Diagram).png", 346},
};

std::string fmt(const char *format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

std::string mpps(const FileResult &f, int c) {
    if (!f.ok(c))
        return "fail";
    return fmt("%.1f", f.file->megapixels() / f.seconds[c]);
}

// Time of `a` over time of `b` on one file, or "-".
std::string ratio(const FileResult &f, int a, int b) {
    if (!f.ok(a) || !f.ok(b))
        return "-";
    return fmt("%.2f", f.seconds[a] / f.seconds[b]);
}

const char *match_text(Match m) {
    switch (m) {
    case Match::Same:
        return "same";
    case Match::Different:
        return "DIFFERS";
    default:
        return "-";
    }
}

const char *met(bool ok) { return ok ? "met" : "NOT met"; }

// The first contestant with that role, or -1.
int first_of(const RunResults &r, Role role) {
    for (std::size_t c = 0; c < r.contestants.size(); ++c)
        if (r.contestants[c].role == role)
            return int(c);
    return -1;
}

// The fastest peer decoder on one file, or -1 when none decoded it.
int fastest_peer(const RunResults &r, const FileResult &f) {
    int best = -1;
    for (std::size_t c = 0; c < r.contestants.size(); ++c)
        if (r.contestants[c].role == Role::Peer && f.ok(int(c)) &&
            (best < 0 || f.seconds[c] < f.seconds[best]))
            best = int(c);
    return best;
}

// The peak and allocation cells of a file's row.
std::string memory_cells(const PluginMemory &m) {
    if (!m.measured)
        return "- | -";
    return fmt("%.1f", double(m.peakBytes) / 1024) + " | " + std::to_string(m.initAllocs) + "/" +
           std::to_string(m.headAllocs) + "/" + std::to_string(m.openAllocs) + "/" +
           std::to_string(m.readAllocs) + "/" +
           (m.rowRequests ? std::to_string(m.firstRowAllocs) + "+" + std::to_string(m.laterRowAllocs)
                          : std::string("-"));
}

std::vector<std::string> sets_of(const RunResults &r) {
    std::vector<std::string> sets;
    for (const FileResult &f : r.files)
        if (std::find(sets.begin(), sets.end(), f.file->set) == sets.end())
            sets.push_back(f.file->set);
    return sets;
}

void print_machine(const Machine &m) {
    std::printf("## Machine\n\n");
    std::printf("- CPU: %s, %u hardware threads\n", m.cpu.c_str(), m.cores);
    std::printf("- compiler: %s\n", m.compiler.c_str());
    std::printf("- plug-in: %s\n", m.plugin.c_str());
    std::printf("- peers: %s\n\n", m.libraries.c_str());
}

void print_files(const RunResults &r) {
    const int windows = first_of(r, Role::Windows), before = first_of(r, Role::Baseline);
    std::printf("## Decoding speed, megapixels per second (best run)\n\n");
    std::printf("Ratios are plug-in time / other time (below 1: the plug-in is faster); "
                "\"kx/best\" is over the fastest peer decoder of the file%s%s. \"setup\" is the "
                "share of the plug-in's time spent outside read_rows (init, buildDIBhead, open, "
                "close). \"vs libpng\" compares the plug-in's pixels with libpng's. Memory is the "
                "plug-in's peak heap beyond the host's row buffer; allocations are counted in "
                "init/buildDIBhead/open/read_rows (whole image in one request)/read_rows one row "
                "per request (first request + all later ones).\n\n",
                windows >= 0 ? "; \"dll/kx\" is the Windows DLL's time under Wine over the "
                               "plug-in's, both through the same host code"
                             : "",
                before >= 0 ? "; \"kx/before\" is over the earlier build's" : "");
    std::printf("| file | size | kind |");
    for (const ContestantInfo &c : r.contestants)
        std::printf(" %s |", c.name.c_str());
    std::printf(" kx/libpng | kx/best |%s%s setup | vs libpng | peak KiB | allocs |\n",
                windows >= 0 ? " dll/kx |" : "", before >= 0 ? " kx/before |" : "");
    std::printf("|---|---|---|");
    for (std::size_t c = 0; c < r.contestants.size(); ++c)
        std::printf("---:|");
    std::printf("---:|---:|%s%s---:|---|---:|---|\n", windows >= 0 ? "---:|" : "",
                before >= 0 ? "---:|" : "");
    for (const FileResult &f : r.files) {
        std::printf("| %s/%s | %ux%u | %s |", f.file->set.c_str(), f.file->name.c_str(),
                    f.file->width, f.file->height, f.file->kind().c_str());
        for (std::size_t c = 0; c < r.contestants.size(); ++c)
            std::printf(" %s |", mpps(f, int(c)).c_str());
        std::printf(" %s | %s |", ratio(f, KXPNG, LIBPNG).c_str(),
                    ratio(f, KXPNG, fastest_peer(r, f)).c_str());
        if (windows >= 0)
            std::printf(" %s |", ratio(f, windows, KXPNG).c_str());
        if (before >= 0)
            std::printf(" %s |", ratio(f, KXPNG, before).c_str());
        std::string match = match_text(f.match);
        if (f.match == Match::Different)
            match += " (" + f.mismatch + ")";
        const std::string setup = f.setupSeconds >= 0 && f.seconds[KXPNG] > 0
                                      ? fmt("%.0f%%", 100 * f.setupSeconds / f.seconds[KXPNG])
                                      : std::string("-");
        std::printf(" %s | %s | %s |\n", setup.c_str(), match.c_str(),
                    memory_cells(f.memory).c_str());
    }
    std::printf("\n");
}

void print_totals(const RunResults &r) {
    std::vector<std::string> sets = sets_of(r);
    if (sets.size() > 1)
        sets.push_back("");
    const std::size_t n = r.contestants.size();
    std::printf("## Totals over the files every contestant decoded\n\n");
    std::printf("| set | files | megapixels |");
    for (const ContestantInfo &c : r.contestants)
        std::printf(" %s ms |", c.name.c_str());
    std::printf("\n|---|---:|---:|");
    for (std::size_t c = 0; c < n; ++c)
        std::printf("---:|");
    std::printf("\n");
    for (const std::string &set : sets) {
        const Totals t = totals_for(r, set);
        std::printf("| %s | %d | %.2f |", set.empty() ? "all" : set.c_str(), t.files, t.megapixels);
        for (std::size_t c = 0; c < n; ++c)
            std::printf(" %.2f |", t.seconds[c] * 1e3);
        std::printf("\n");
    }
    std::printf("\nPlug-in time / contestant time:\n\n| set |");
    for (std::size_t c = 1; c < n; ++c)
        std::printf(" kx/%s |", r.contestants[c].name.c_str());
    std::printf("\n|---|");
    for (std::size_t c = 1; c < n; ++c)
        std::printf("---:|");
    std::printf("\n");
    for (const std::string &set : sets) {
        const Totals t = totals_for(r, set);
        std::printf("| %s |", set.empty() ? "all" : set.c_str());
        for (std::size_t c = 1; c < n; ++c)
            std::printf(" %s |", t.seconds[c] > 0
                                     ? fmt("%.3f", t.seconds[KXPNG] / t.seconds[c]).c_str()
                                     : "-");
        std::printf("\n");
    }
    const int windows = first_of(r, Role::Windows);
    if (windows >= 0) {
        std::printf("\nWindows DLL under Wine / POSIX plug-in, same host code:");
        for (const std::string &set : sets) {
            const Totals t = totals_for(r, set);
            if (t.seconds[KXPNG] > 0)
                std::printf(" %s %.3f;", set.empty() ? "all" : set.c_str(),
                            t.seconds[windows] / t.seconds[KXPNG]);
        }
        std::printf("\n");
    }
    std::printf("\n");
}

void print_batch(const RunResults &r) {
    if (r.threads.empty() && r.pngdib.empty())
        return;
    std::printf("## Batch throughput, one image per thread\n\n");
    std::printf("Efficiency is throughput / (N × single-thread throughput).\n\n");
    std::printf("| N | threads s | threads MP/s | threads efficiency | pngdib s | pngdib MP/s | "
                "pngdib efficiency |\n|---:|---:|---:|---:|---:|---:|---:|\n");
    const std::size_t rows = std::max(r.threads.size(), r.pngdib.size());
    for (std::size_t i = 0; i < rows; ++i) {
        const BatchPoint *t = i < r.threads.size() ? &r.threads[i] : nullptr;
        const BatchPoint *p = i < r.pngdib.size() ? &r.pngdib[i] : nullptr;
        auto cells = [](const BatchPoint *b) {
            if (!b)
                return std::string("- | - | -");
            return fmt("%.3f", b->seconds) + " | " + fmt("%.1f", b->megapixels / b->seconds) +
                   " | " + fmt("%.2f", b->efficiency);
        };
        std::printf("| %u | %s | %s |\n", t ? t->threads : p->threads, cells(t).c_str(),
                    cells(p).c_str());
    }
    if (!r.pngdibNote.empty())
        std::printf("\npngdib batch not measured: %s.\n", r.pngdibNote.c_str());
    std::printf("\n");
}

// Totals of the corpus set, or of all files when the run has no corpus.
struct Scope {
    Totals totals;
    std::string name;
    bool corpus = false;
};
Scope goal_scope(const RunResults &r) {
    Scope s{totals_for(r, "corpus"), "corpus", true};
    if (s.totals.files == 0)
        s = {totals_for(r, ""), "all files", false};
    return s;
}

bool in_scope(const Scope &s, const FileResult &f) { return !s.corpus || f.file->set == "corpus"; }

// This run's machine speed against the recorded run's: above 1 when slower now. Only the
// whole corpus has a recorded floor to compare with.
double machine_scale(const Totals &corpus) {
    return corpus.seconds[LIBDEFLATE_FLOOR] / kRecordedLibdeflateFloorSeconds;
}

void goal_totals(const RunResults &r, const Scope &s) {
    const Totals &t = s.totals;
    if (t.files == 0 || t.seconds[KXPNG] <= 0)
        return;
    const double q = t.seconds[KXPNG] / t.seconds[LIBDEFLATE_FLOOR];
    std::printf("- %s total, plug-in ≤ 1.25 × libdeflate-floor: %.3f, %s\n", s.name.c_str(), q,
                met(q <= 1.25));
    if (s.corpus) {
        const double w = t.seconds[KXPNG] / kWuffsCorpusSeconds;
        std::printf("- corpus total, plug-in ≤ 0.6 × wuffs 0.4 (recorded %.3f s, not measured "
                    "here): %.4f s, %.3f, %s",
                    kWuffsCorpusSeconds, t.seconds[KXPNG], w, met(w <= 0.6));
        if (t.files == kCorpusFiles) {
            const double scaled = kWuffsCorpusSeconds * machine_scale(t);
            const double q = t.seconds[KXPNG] / scaled;
            std::printf("; against %.4f s, scaled by this run's libdeflate floor: %.3f, %s", scaled,
                        q, met(q <= 0.6));
        }
        std::printf("\n");
    }
    const double limit[] = {0, 0.5, 0.5, 0.6, 0.6}; // by peer, in the fixed order
    for (int c = kFixedFirstPeer; c < kFixedEndPeers; ++c) {
        const double p = t.seconds[KXPNG] / t.seconds[c];
        std::printf("- %s total, plug-in ≤ %.1f × %s: %.3f, %s\n", s.name.c_str(), limit[c],
                    kFixedNames[c], p, met(p <= limit[c]));
    }
    const int before = first_of(r, Role::Baseline);
    if (before >= 0 && t.seconds[before] > 0)
        std::printf("- %s total, plug-in / earlier build (goal about 0.69 × the build with "
                    "igzip): %.3f\n",
                    s.name.c_str(), t.seconds[KXPNG] / t.seconds[before]);
    const int windows = first_of(r, Role::Windows);
    if (windows >= 0) {
        const double d = t.seconds[windows] / t.seconds[KXPNG];
        std::printf("- %s total, Windows DLL under Wine ≤ 1.15 × the POSIX plug-in: %.3f, %s\n",
                    s.name.c_str(), d, met(d <= 1.15));
    } else {
        std::printf("- Windows DLL ≤ 1.15 × the POSIX plug-in: not measured (scripts/bench.sh "
                    "--windows)\n");
    }
}

void goal_per_file(const RunResults &r, const Scope &s) {
    int below = 0, compared = 0;
    const FileResult *worst = nullptr;
    double worstQ = 0;
    for (const FileResult &f : r.files) {
        const int best = fastest_peer(r, f);
        if (!in_scope(s, f) || !f.ok(KXPNG) || best < 0)
            continue;
        ++compared;
        // Speed ≥ 0.9 × the fastest's is time ≤ the fastest's / 0.9.
        const double q = f.seconds[best] / f.seconds[KXPNG];
        if (q < 0.9)
            ++below;
        if (!worst || q < worstQ) {
            worst = &f;
            worstQ = q;
        }
    }
    if (worst)
        std::printf("- %s, every file ≥ 0.9 × the fastest peer decoder's speed: %d of %d below, "
                    "slowest %s at %.2f, %s\n",
                    s.name.c_str(), below, compared, worst->file->name.c_str(), worstQ,
                    met(below == 0));
    if (!s.corpus)
        return;
    const double scale = s.totals.files == kCorpusFiles ? machine_scale(s.totals) : 0;
    for (const RecordedSpeed &w : kWuffsAhead)
        for (const FileResult &f : r.files)
            if (f.file->set == "corpus" && f.file->name == w.file && f.ok(KXPNG)) {
                const double speed = f.file->megapixels() / f.seconds[KXPNG];
                std::printf("- %s ≥ %.0f MP/s (wuffs 0.4, recorded): %.1f, %s", w.file,
                            w.megapixelsPerSecond, speed, met(speed >= w.megapixelsPerSecond));
                if (scale > 0)
                    std::printf("; scaled by this run's libdeflate floor %.0f MP/s, %s",
                                w.megapixelsPerSecond / scale,
                                met(speed >= w.megapixelsPerSecond / scale));
                std::printf("\n");
            }
}

// The smallest images, where the cost per image dominates: no slower than the earlier build.
void goal_icon(const RunResults &r, const Scope &s) {
    const int before = first_of(r, Role::Baseline);
    for (const FileResult &f : r.files) {
        if (!in_scope(s, f) || f.file->width != 16 || f.file->height != 16 || !f.ok(KXPNG))
            continue;
        if (before < 0 || !f.ok(before)) {
            std::printf("- %s (16 × 16) no slower than the earlier build: %.2f µs, earlier "
                        "build not measured (scripts/bench.sh --baseline REV)\n",
                        f.file->name.c_str(), f.seconds[KXPNG] * 1e6);
            continue;
        }
        const double q = f.seconds[KXPNG] / f.seconds[before];
        std::printf("- %s (16 × 16) no slower than the earlier build: %.2f µs against %.2f µs, "
                    "%.3f, %s\n",
                    f.file->name.c_str(), f.seconds[KXPNG] * 1e6, f.seconds[before] * 1e6, q,
                    met(q <= 1.0));
    }
}

void goal_memory(const RunResults &r) {
    const FileResult *biggest = nullptr;
    unsigned long long readAllocs = 0, firstAllocs = 0, laterAllocs = 0;
    for (const FileResult &f : r.files) {
        if (!f.memory.measured)
            continue;
        if (!biggest || f.memory.peakBytes > biggest->memory.peakBytes)
            biggest = &f;
        readAllocs = std::max(readAllocs, f.memory.readAllocs);
        firstAllocs = std::max(firstAllocs, f.memory.firstRowAllocs);
        laterAllocs = std::max(laterAllocs, f.memory.laterRowAllocs);
    }
    // A first request may see the inflater's one-time set-up (zlib makes its window at its
    // first inflate); what must not happen is allocation that grows with rows or requests:
    // later requests allocate nothing, and a whole image costs no more than its first row.
    int growing = 0;
    for (const FileResult &f : r.files) {
        const PluginMemory &m = f.memory;
        if (m.measured && (m.laterRowAllocs > 0 ||
                           m.readAllocs > (m.rowRequests ? m.firstRowAllocs : firstAllocs)))
            ++growing;
    }
    if (!biggest) {
        std::printf("- memory: not measured (%s)\n", alloc_counter_available()
                                                         ? "the plug-in decoded no file"
                                                         : "no counting allocator in this build");
        return;
    }
    std::printf("- memory beyond the host's buffer ≤ 256 KiB: largest %.1f KiB (%s/%s), %s\n",
                double(biggest->memory.peakBytes) / 1024, biggest->file->set.c_str(),
                biggest->file->name.c_str(), met(biggest->memory.peakBytes <= 256 * 1024));
    std::printf("- no allocation per row or per request: at most %llu in a whole-image "
                "request, %llu in a first one-row request, %llu in all later one-row "
                "requests; %d files allocate more as rows or requests grow, %s\n",
                readAllocs, firstAllocs, laterAllocs, growing, met(growing == 0));
}

void goal_batch(const RunResults &r) {
    for (const auto *points : {&r.threads, &r.pngdib}) {
        const char *what = points == &r.threads ? "threads" : "pngdib batch";
        for (const BatchPoint &p : *points)
            if (p.threads > 1)
                std::printf("- %s at N = %u ≥ 0.8 × N × single-thread: %.2f, %s\n", what, p.threads,
                            p.efficiency, met(p.efficiency >= 0.8));
    }
}

void print_goals(const RunResults &r) {
    std::printf("## Goals (informative; nothing is asserted)\n\n");
    const Scope s = goal_scope(r);
    goal_totals(r, s);
    goal_per_file(r, s);
    goal_icon(r, s);
    goal_memory(r);
    goal_batch(r);
    std::printf("\n");
}

} // namespace

Totals totals_for(const RunResults &r, const std::string &set) {
    Totals t;
    t.seconds.assign(r.contestants.size(), 0);
    for (const FileResult &f : r.files) {
        if ((!set.empty() && f.file->set != set) || !f.all_ok())
            continue;
        ++t.files;
        t.megapixels += f.file->megapixels();
        for (std::size_t c = 0; c < t.seconds.size(); ++c)
            t.seconds[c] += f.seconds[c];
    }
    return t;
}

void print_report(const RunResults &r) {
    std::printf("# kxpng bench\n\n");
    print_machine(r.machine);
    print_files(r);
    print_totals(r);
    print_batch(r);
    print_goals(r);
    std::fflush(stdout);
}

bool write_csv(const RunResults &r, const std::string &path) {
    std::ofstream out(path);
    out << kTimesHeader << "\n";
    for (const FileResult &f : r.files)
        for (std::size_t c = 0; c < r.contestants.size(); ++c)
            out << times_row(*f.file, r.contestants[c].name, f.ok(int(c)) ? f.seconds[c] : -1,
                             f.runs[c]);
    return bool(out);
}

} // namespace bench
