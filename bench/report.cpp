// The bench's report: markdown tables on standard output, so that a run can be pasted as it
// stands, and one CSV row per file and contestant for the chart.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

#include "alloc_counter.h"
#include "results.h"

namespace bench {

const char *const kContestantNames[CONTESTANTS] = {
    "kxpng", "libpng", "libspng", "stb_image", "lodepng", "zlib-floor", "isal-floor"};

namespace {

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

std::string ratio(const FileResult &f, int peer) {
    if (!f.ok(KXPNG) || !f.ok(peer))
        return "-";
    return fmt("%.2f", f.seconds[KXPNG] / f.seconds[peer]);
}

const char *match_text(Match m) {
    switch (m) {
    case Match::Same: return "same";
    case Match::Different: return "DIFFERS";
    default: return "-";
    }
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
    std::printf("## Decoding speed, megapixels per second (best run)\n\n");
    std::printf("Ratios are plug-in time / peer time (below 1: the plug-in is faster). "
                "\"setup\" is the share of the plug-in's time spent outside read_rows (init, "
                "buildDIBhead, open, close). \"vs libpng\" compares the plug-in's pixels with libpng's. Memory is the "
                "plug-in's peak heap beyond the host's row buffer; allocations are counted in "
                "init/buildDIBhead/open/read_rows (whole image in one request)/read_rows one row per "
                "request (first request + all later ones).\n\n");
    std::printf("| file | size | kind |");
    for (int c = 0; c < CONTESTANTS; ++c)
        std::printf(" %s |", kContestantNames[c]);
    std::printf(" kx/libpng | kx/libspng | setup | vs libpng | peak KiB | allocs |\n");
    std::printf("|---|---|---|");
    for (int c = 0; c < CONTESTANTS; ++c)
        std::printf("---:|");
    std::printf("---:|---:|---:|---|---:|---|\n");
    for (const FileResult &f : r.files) {
        std::printf("| %s/%s | %ux%u | %s |", f.file->set.c_str(), f.file->name.c_str(),
                    f.file->width, f.file->height, f.file->kind().c_str());
        for (int c = 0; c < CONTESTANTS; ++c)
            std::printf(" %s |", mpps(f, c).c_str());
        std::string match = match_text(f.match);
        if (f.match == Match::Different)
            match += " (" + f.mismatch + ")";
        const std::string setup = f.setupSeconds >= 0 && f.seconds[KXPNG] > 0
                                      ? fmt("%.0f%%", 100 * f.setupSeconds / f.seconds[KXPNG])
                                      : std::string("-");
        std::printf(" %s | %s | %s | %s | %s |\n", ratio(f, LIBPNG).c_str(),
                    ratio(f, LIBSPNG).c_str(), setup.c_str(), match.c_str(),
                    memory_cells(f.memory).c_str());
    }
    std::printf("\n");
}

void print_totals(const RunResults &r) {
    std::vector<std::string> sets = sets_of(r);
    if (sets.size() > 1)
        sets.push_back("");
    std::printf("## Totals over the files every contestant decoded\n\n");
    std::printf("| set | files | megapixels |");
    for (int c = 0; c < CONTESTANTS; ++c)
        std::printf(" %s ms |", kContestantNames[c]);
    std::printf("\n|---|---:|---:|");
    for (int c = 0; c < CONTESTANTS; ++c)
        std::printf("---:|");
    std::printf("\n");
    for (const std::string &set : sets) {
        const Totals t = totals_for(r, set);
        std::printf("| %s | %d | %.2f |", set.empty() ? "all" : set.c_str(), t.files,
                    t.megapixels);
        for (int c = 0; c < CONTESTANTS; ++c)
            std::printf(" %.2f |", t.seconds[c] * 1e3);
        std::printf("\n");
    }
    std::printf("\nPlug-in time / contestant time:\n\n| set |");
    for (int c = kFirstPeer; c < CONTESTANTS; ++c)
        std::printf(" kx/%s |", kContestantNames[c]);
    std::printf("\n|---|");
    for (int c = kFirstPeer; c < CONTESTANTS; ++c)
        std::printf("---:|");
    std::printf("\n");
    for (const std::string &set : sets) {
        const Totals t = totals_for(r, set);
        std::printf("| %s |", set.empty() ? "all" : set.c_str());
        for (int c = kFirstPeer; c < CONTESTANTS; ++c)
            std::printf(" %s |", t.seconds[c] > 0
                                     ? fmt("%.3f", t.seconds[KXPNG] / t.seconds[c]).c_str()
                                     : "-");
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

// Quoted, with quotes doubled, when the text would break the row.
std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char ch : text)
        quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return quoted + "\"";
}

const char *met(bool ok) { return ok ? "met" : "NOT met"; }

void print_goals(const RunResults &r) {
    std::printf("## Goals (informative; nothing is asserted)\n\n");
    const std::string set = "corpus";
    Totals t = totals_for(r, set);
    std::string scope = set;
    if (t.files == 0) {
        t = totals_for(r, "");
        scope = "all files";
    }
    if (t.files > 0) {
        const double limit[CONTESTANTS] = {0, 0.5, 0.5, 0.6, 0.6, 1.3, 1.3};
        for (int c = kFirstPeer; c < CONTESTANTS; ++c) {
            const double q = t.seconds[KXPNG] / t.seconds[c];
            std::printf("- %s total, plug-in ≤ %.1f × %s: %.3f, %s\n", scope.c_str(), limit[c],
                        kContestantNames[c], q, met(q <= limit[c]));
        }
    }
    for (int peer : {LIBPNG, LIBSPNG}) {
        int slower = 0, compared = 0;
        const FileResult *worst = nullptr;
        for (const FileResult &f : r.files) {
            if (!f.ok(KXPNG) || !f.ok(peer))
                continue;
            ++compared;
            const double q = f.seconds[KXPNG] / f.seconds[peer];
            if (q > 1)
                ++slower;
            if (!worst || q > worst->seconds[KXPNG] / worst->seconds[peer])
                worst = &f;
        }
        if (worst)
            std::printf("- no file slower than %s: %d of %d files slower, worst %s/%s at %.2f, %s\n",
                        kContestantNames[peer], slower, compared, worst->file->set.c_str(),
                        worst->file->name.c_str(),
                        worst->seconds[KXPNG] / worst->seconds[peer], met(slower == 0));
    }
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
    if (biggest) {
        std::printf("- memory beyond the host's buffer ≤ 256 KiB: largest %.1f KiB (%s/%s), %s\n",
                    double(biggest->memory.peakBytes) / 1024, biggest->file->set.c_str(),
                    biggest->file->name.c_str(), met(biggest->memory.peakBytes <= 256 * 1024));
        std::printf("- no allocation per row or per request: at most %llu in a whole-image "
                    "request, %llu in a first one-row request, %llu in all later one-row "
                    "requests; %d files allocate more as rows or requests grow, %s\n",
                    readAllocs, firstAllocs, laterAllocs, growing, met(growing == 0));
    } else {
        std::printf("- memory: not measured (%s)\n", alloc_counter_available()
                                                       ? "the plug-in decoded no file"
                                                       : "no counting allocator in this build");
    }
    for (const auto *points : {&r.threads, &r.pngdib}) {
        const char *what = points == &r.threads ? "threads" : "pngdib batch";
        for (const BatchPoint &p : *points)
            if (p.threads > 1)
                std::printf("- %s at N = %u ≥ 0.8 × N × single-thread: %.2f, %s\n", what,
                            p.threads, p.efficiency, met(p.efficiency >= 0.8));
    }
    std::printf("\n");
}

} // namespace

Totals totals_for(const RunResults &r, const std::string &set) {
    Totals t;
    for (const FileResult &f : r.files) {
        if ((!set.empty() && f.file->set != set) || !f.all_ok())
            continue;
        ++t.files;
        t.megapixels += f.file->megapixels();
        for (int c = 0; c < CONTESTANTS; ++c)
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
    out << "set,file,width,height,kind,contestant,ok,seconds,megapixels_per_second,runs\n";
    char line[512];
    for (const FileResult &f : r.files)
        for (int c = 0; c < CONTESTANTS; ++c) {
            std::snprintf(line, sizeof line, "%s,%s,%u,%u,%s,%s,%d,%.9f,%.3f,%d\n",
                          csv_field(f.file->set).c_str(), csv_field(f.file->name).c_str(),
                          f.file->width,
                          f.file->height, f.file->kind().c_str(), kContestantNames[c],
                          f.ok(c) ? 1 : 0, f.ok(c) ? f.seconds[c] : 0.0,
                          f.ok(c) ? f.file->megapixels() / f.seconds[c] : 0.0, f.runs[c]);
            out << line;
        }
    return bool(out);
}

} // namespace bench
