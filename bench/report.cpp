// The bench's report: markdown tables on standard output, so that a run can be pasted as it
// stands, and one CSV row per file and contestant for the chart.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "results.h"
#include "stats.h"
#include "times_csv.h"

namespace bench {
namespace {

// Formats one number. The format string must take exactly one double. Output past 63 characters is
// cut off by snprintf, not written past the buffer.
std::string fmt(const char *format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Decoding speed of contestant c on one file, from its median time. A contestant without a time
// for the file gives "fail", so a negative time never reaches the division.
std::string mpps(const FileResult &f, int c) {
    if (!f.ok(c))
        return "fail";
    // An image of 16 megapixels decoded in 0.08 s gives "200.0".
    return fmt("%.1f", f.file->megapixels() / f.seconds[c]);
}

// Time of `a` over time of `b` on one file, or "-".
std::string ratio(const FileResult &f, int a, int b) {
    // ok() also rejects a negative index, so callers can pass the -1 of fastest_peer or first_of
    // straight in and get "-".
    if (!f.ok(a) || !f.ok(b))
        return "-";
    // Below 1 means that `a` was faster: 0.05 s against 0.10 s gives "0.50".
    return fmt("%.2f", f.seconds[a] / f.seconds[b]);
}

// The word for a comparison's outcome. Values other than Same and Different, NotCompared among
// them, read "-".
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

// The peak and allocation cells of a file's row.
std::string memory_cells(const PluginMemory &m) {
    // Two cells, not one, because the caller's row format counts on both the peak and the
    // allocation columns being filled here.
    if (!m.measured)
        return "- | -";
    // The peak goes from bytes to KiB, so 1536 bytes read "1.5". The counts after it follow the
    // order the table's legend gives: init, buildDIBhead, open, read_rows, then first request plus
    // later ones, or "-" when no row requests were made.
    return fmt("%.1f", double(m.peakBytes) / 1024) + " | " + std::to_string(m.initAllocs) + "/" +
           std::to_string(m.headAllocs) + "/" + std::to_string(m.openAllocs) + "/" +
           std::to_string(m.readAllocs) + "/" +
           (m.rowRequests ? std::to_string(m.firstRowAllocs) + "+" + std::to_string(m.laterRowAllocs)
                          : std::string("-"));
}

// The distinct sets in the order the files first name them, which is also the order of the rows in
// the totals.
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
    std::printf("- peers: %s\n", m.libraries.c_str());
    std::printf("- the host's buffer: %zu bytes past a 4096-byte boundary\n\n", m.bufferOffset);
}

// The contestants of the speed tables: all but the request patterns, which have their own.
std::vector<int> speed_columns(const RunResults &r) {
    // Places in r.contestants, which index FileResult::seconds and Totals::seconds as well. The
    // fixed contestants come first, so the plug-in is at the front; print_totals relies on that.
    std::vector<int> columns;
    for (std::size_t c = 0; c < r.contestants.size(); ++c)
        if (r.contestants[c].role != Role::Requests)
            columns.push_back(int(c));
    return columns;
}

void print_files(const RunResults &r) {
    // Either is -1 when the run has no such contestant. The two signs decide the optional columns,
    // and the legend, the header, the alignment line and the rows must all test them the same way
    // and in the same order, or the table's columns shift.
    const int windows = r.first_of(Role::Windows), before = r.first_of(Role::Baseline);
    const std::vector<int> columns = speed_columns(r);
    std::printf("## Decoding speed, megapixels per second\n\n");
    // The text built for repeated runs is a temporary string. It lives until the whole printf call
    // ends, so its c_str() stays valid while it is printed.
    std::printf("Each figure is the median of the contestant's runs on the file%s. Ratios are "
                "plug-in time / other time (below 1: the plug-in is faster); \"kx/best\" is over "
                "the fastest peer decoder of the file%s%s. \"setup\" is the share of the "
                "plug-in's time spent outside read_rows (init, buildDIBhead, open, close). \"vs "
                "libpng\" compares the plug-in's pixels with libpng's, and its rows read one per "
                "request with those of one request. Memory is the plug-in's peak heap beyond the "
                "host's row buffer; allocations are counted in init/buildDIBhead/open/read_rows "
                "(whole image in one request)/read_rows one row per request (first request + all "
                "later ones).\n\n",
                r.repeats > 1 ? (", then the median of the " + std::to_string(r.repeats) +
                                 " runs of the bench's medians")
                                    .c_str()
                              : "",
                windows >= 0 ? "; \"dll/kx\" is the Windows DLL's time under Wine over the "
                               "plug-in's, both through the same host code"
                             : "",
                before >= 0 ? "; \"kx/before\" is over the earlier build's" : "");
    std::printf("| file | size | kind |");
    for (int c : columns)
        std::printf(" %s |", r.contestants[c].name.c_str());
    std::printf(" kx/libpng | kx/best |%s%s setup | vs libpng | peak KiB | allocs |\n",
                windows >= 0 ? " dll/kx |" : "", before >= 0 ? " kx/before |" : "");
    std::printf("|---|---|---|");
    for (std::size_t c = 0; c < columns.size(); ++c)
        std::printf("---:|");
    std::printf("---:|---:|%s%s---:|---|---:|---|\n", windows >= 0 ? "---:|" : "",
                before >= 0 ? "---:|" : "");
    // Files that some contestants failed on keep their row here, with "fail" and "-" in the cells
    // concerned; the totals leave such files out.
    for (const FileResult &f : r.files) {
        std::printf("| %s/%s | %ux%u | %s |", f.file->set.c_str(), f.file->name.c_str(),
                    f.file->width, f.file->height, f.file->kind().c_str());
        for (int c : columns)
            std::printf(" %s |", mpps(f, c).c_str());
        // The fastest peer is chosen anew for each file, so this column can compare with a
        // different decoder from row to row. When no peer decoded the file the index is -1 and the
        // cell is "-".
        std::printf(" %s | %s |", ratio(f, KXPNG, LIBPNG).c_str(),
                    ratio(f, KXPNG, fastest_peer(r, f)).c_str());
        // Here the plug-in's time is below the line, unlike in the other ratio columns: above 1
        // means that the DLL took longer.
        if (windows >= 0)
            std::printf(" %s |", ratio(f, windows, KXPNG).c_str());
        if (before >= 0)
            std::printf(" %s |", ratio(f, KXPNG, before).c_str());
        std::string match = match_text(f.match);
        // A difference found when reading one row per request overrides a "same" from the
        // comparison with libpng, so one cell reports both checks.
        if (f.requestsMatch == Match::Different)
            match = "DIFFERS";
        if (!f.mismatch.empty())
            match += " (" + f.mismatch + ")";
        // A negative setup time means that none was measured, and the second test keeps a failed
        // or zero decode time out of the division. With 0.002 s of setup in a decode of 0.050 s
        // the cell reads "4%".
        const std::string setup = f.setupSeconds >= 0 && f.seconds[KXPNG] > 0
                                      ? fmt("%.0f%%", 100 * f.setupSeconds / f.seconds[KXPNG])
                                      : std::string("-");
        std::printf(" %s | %s | %s |\n", setup.c_str(), match.c_str(),
                    memory_cells(f.memory).c_str());
    }
    std::printf("\n");
}

// Prints two tables over the same sets: the summed times, then the plug-in's sum over each other
// contestant's. When a Windows contestant is present, a line with its ratios follows.
void print_totals(const RunResults &r) {
    std::vector<std::string> sets = sets_of(r);
    // An empty name makes totals_for take all sets and is printed as "all". With a single set that
    // row would repeat the one above it.
    if (sets.size() > 1)
        sets.push_back("");
    const std::vector<int> columns = speed_columns(r);
    std::printf("## Totals over the files every contestant decoded\n\n");
    std::printf("Sums of the files' medians.\n\n| set | files | megapixels |");
    for (int c : columns)
        std::printf(" %s ms |", r.contestants[c].name.c_str());
    std::printf("\n|---|---:|---:|");
    for (std::size_t c = 0; c < columns.size(); ++c)
        std::printf("---:|");
    std::printf("\n");
    for (const std::string &set : sets) {
        // totals_for leaves out a file as soon as one contestant other than the request patterns
        // failed on it, so the columns of a row sum over the same files and can be compared.
        const Totals t = totals_for(r, set);
        std::printf("| %s | %d | %.2f |", set.empty() ? "all" : set.c_str(), t.files, t.megapixels);
        for (int c : columns)
            std::printf(" %.2f |", t.seconds[c] * 1e3);
        std::printf("\n");
    }
    std::printf("\nPlug-in time / contestant time:\n\n| set |");
    // Starts at 1 to skip the plug-in's own column, whose ratio would be 1. The alignment line and
    // the rows below start at 1 for the same reason.
    for (std::size_t k = 1; k < columns.size(); ++k)
        std::printf(" kx/%s |", r.contestants[columns[k]].name.c_str());
    std::printf("\n|---|");
    for (std::size_t k = 1; k < columns.size(); ++k)
        std::printf("---:|");
    std::printf("\n");
    for (const std::string &set : sets) {
        const Totals t = totals_for(r, set);
        std::printf("| %s |", set.empty() ? "all" : set.c_str());
        for (std::size_t k = 1; k < columns.size(); ++k) {
            // The sum is 0 when no file of the set counts in the totals; the cell is then "-"
            // instead of a division by zero.
            const double other = t.seconds[columns[k]];
            std::printf(" %s |", other > 0 ? fmt("%.3f", t.seconds[KXPNG] / other).c_str() : "-");
        }
        std::printf("\n");
    }
    const int windows = r.first_of(Role::Windows);
    if (windows >= 0) {
        std::printf("\nWindows DLL under Wine / POSIX plug-in, same host code:");
        for (const std::string &set : sets) {
            const Totals t = totals_for(r, set);
            // A set without a counted file has a zero sum and is left out of the line.
            if (t.seconds[KXPNG] > 0)
                std::printf(" %s %.3f;", set.empty() ? "all" : set.c_str(),
                            t.seconds[windows] / t.seconds[KXPNG]);
        }
        std::printf("\n");
    }
    std::printf("\n");
}

// The plug-in read as a host that asks for one row per request, and for bands, against one
// request for the whole image: per file and per set.
void print_requests(const RunResults &r) {
    const int rows = r.find(kRowsName), bands = r.find(kBandsName);
    // The section compares both patterns side by side, so it is dropped as a whole when either is
    // absent.
    if (rows < 0 || bands < 0)
        return;
    std::printf("## Request patterns\n\n");
    std::printf("The plug-in's median time reading the image in one request, one row per "
                "request and bands of %u rows, all into the same buffer; interlaced images are "
                "read in one request only.\n\n",
                kBandRows);
    std::printf("| file | size | one request ms | rows ms | rows/one | bands ms | bands/one |\n"
                "|---|---|---:|---:|---:|---:|---:|\n");
    // Sums of median times in seconds for one set, over the files that have all three times.
    struct Sum {
        double one = 0, rows = 0, bands = 0;
        int files = 0;
    };
    std::vector<std::pair<std::string, Sum>> sums;
    for (const FileResult &f : r.files) {
        // A file missing one of the three times is skipped before it is summed; otherwise the
        // set's ratios would compare different files.
        if (!f.ok(KXPNG) || !f.ok(rows) || !f.ok(bands))
            continue;
        std::printf("| %s/%s | %ux%u | %.4f | %.4f | %s | %.4f | %s |\n", f.file->set.c_str(),
                    f.file->name.c_str(), f.file->width, f.file->height, f.seconds[KXPNG] * 1e3,
                    f.seconds[rows] * 1e3, ratio(f, rows, KXPNG).c_str(), f.seconds[bands] * 1e3,
                    ratio(f, bands, KXPNG).c_str());
        // A linear search in a vector, so that the summary lists the sets in the order the files
        // bring them, which a sorted map would not keep.
        auto at = std::find_if(sums.begin(), sums.end(),
                               [&](const auto &s) { return s.first == f.file->set; });
        if (at == sums.end())
            at = sums.insert(sums.end(), {f.file->set, Sum{}});
        at->second.one += f.seconds[KXPNG];
        at->second.rows += f.seconds[rows];
        at->second.bands += f.seconds[bands];
        ++at->second.files;
    }
    std::printf("\n| set | files | one request ms | rows/one | bands/one |\n"
                "|---|---:|---:|---:|---:|\n");
    // Ratios of sums, so long decodes weigh more than short ones: single-request times of 1 and 9
    // ms against row times of 2 and 9 ms give 11 / 10 = 1.100, not the mean of 2 and 1. An entry
    // exists once a file was added to it, so files is at least 1.
    for (const auto &[set, s] : sums)
        std::printf("| %s | %d | %.3f | %.3f | %.3f |\n", set.c_str(), s.files, s.one * 1e3,
                    s.rows / s.one, s.bands / s.one);
    std::printf("\n");
}

// The plug-in asked for threads (KXPNG_THREADS=N) against one thread, per file: the files that
// threads speed up, and the small ones that choose one thread.
void print_threads(const RunResults &r) {
    // The places of the contestants with threads, in report order. The table has a column for
    // each, and the last one is also compared with the libdeflate floor.
    std::vector<int> columns;
    for (std::size_t c = 0; c < r.contestants.size(); ++c)
        if (r.contestants[c].role == Role::Threads)
            columns.push_back(int(c));
    if (columns.empty())
        return;
    std::printf("## One image on several threads\n\n");
    std::printf(
        "The plug-in's median time with KXPNG_THREADS=N over its time on one thread "
        "(below 1: faster), and over the libdeflate floor's. Threads decode images of 4 "
        "MiB of rows and more, from 256 KiB of image data and more, at least a byte of it "
        "for every 16 bytes of rows; other images choose one thread.\n\n| file | size | one thread ms |");
    for (int c : columns)
        std::printf(" %s/one |", r.contestants[c].name.c_str());
    std::printf(" %s/libdeflate-floor |\n|---|---|---:|", r.contestants[columns.back()].name.c_str());
    // Runs one step past the number of columns, because the floor's column follows those of the
    // thread counts.
    for (std::size_t i = 0; i <= columns.size(); ++i)
        std::printf("---:|");
    std::printf("\n");
    for (const FileResult &f : r.files) {
        // Files of the kSuiteSet set get no row here, nor do files without a single-thread time,
        // on which the ratios rest.
        if (!f.ok(KXPNG) || f.file->set == kSuiteSet)
            continue;
        std::printf("| %s/%s | %ux%u | %.3f |", f.file->set.c_str(), f.file->name.c_str(),
                    f.file->width, f.file->height, f.seconds[KXPNG] * 1e3);
        for (int c : columns)
            std::printf(" %s |", ratio(f, c, KXPNG).c_str());
        // back() needs a non-empty vector, which the early return above ensures. If the floor
        // failed on the file, the cell is "-".
        std::printf(" %s |\n", ratio(f, columns.back(), LIBDEFLATE_FLOOR).c_str());
    }
    std::printf("\n");
}

// Each file against the earlier build: the ratio of the two builds' medians in every round of
// every run, the two timed next to each other in alternating order.
void print_before(const RunResults &r) {
    if (r.first_of(Role::Baseline) < 0)
        return;
    std::printf("## Against the earlier build\n\n");
    std::printf("Each round times the two builds next to each other, first one then the other, "
                "the order turned round from round to round; a ratio is this build's median time "
                "in a round over the earlier build's (below 1: this build is faster). Median and "
                "min-max over all the rounds of all the runs.\n\n");
    std::printf("| file | rounds | median | min-max |\n|---|---:|---:|---|\n");
    for (const FileResult &f : r.files) {
        // A file without rounds that timed both builds has nothing to spread and gets no row.
        if (f.beforeRatios.empty())
            continue;
        // In the combined result this list joins the rounds of all the runs, so 3 runs of 5 rounds
        // show 15 in the rounds column.
        const Spread s = spread_of(f.beforeRatios);
        std::printf("| %s/%s | %zu | %.3f | %.3f–%.3f |\n", f.file->set.c_str(),
                    f.file->name.c_str(), f.beforeRatios.size(), s.median, s.min, s.max);
    }
    std::printf("\n");
}

void print_batch(const RunResults &r) {
    // Either batch alone is enough for the section; the cells of the other one are then filled
    // with dashes.
    if (r.threads.empty() && r.pngdib.empty())
        return;
    std::printf("## Batch throughput, one image per thread\n\n");
    std::printf("Median wall time of three batches. Efficiency is throughput / (N × "
                "single-thread throughput).\n\n");
    std::printf("| N | threads s | threads MP/s | threads efficiency | pngdib s | pngdib MP/s | "
                "pngdib efficiency |\n|---:|---:|---:|---:|---:|---:|---:|\n");
    // The longer list sets the number of rows. Points are paired by their place in the lists, not
    // by thread count, so both lists need the same counts in the same order.
    const std::size_t rows = std::max(r.threads.size(), r.pngdib.size());
    for (std::size_t i = 0; i < rows; ++i) {
        const BatchPoint *t = i < r.threads.size() ? &r.threads[i] : nullptr;
        const BatchPoint *p = i < r.pngdib.size() ? &r.pngdib[i] : nullptr;
        // Fills three cells in either case, so the row keeps its width when one list is shorter.
        // 48 megapixels in 0.4 s read "120.0" in the middle cell.
        auto cells = [](const BatchPoint *b) {
            if (!b)
                return std::string("- | - | -");
            return fmt("%.3f", b->seconds) + " | " + fmt("%.1f", b->megapixels / b->seconds) +
                   " | " + fmt("%.2f", b->efficiency);
        };
        // i stays below the longer list's size, so at least one of the two pointers is set, and p
        // can be read when t is null.
        std::printf("| %u | %s | %s |\n", t ? t->threads : p->threads, cells(t).c_str(),
                    cells(p).c_str());
    }
    if (!r.threadsAskedRatios.empty()) {
        const Spread s = spread_of(r.threadsAskedRatios);
        std::printf("\nThe threads' batch at N = %u with each image asked for %u threads "
                    "(KXPNG_THREADS) over the same batch without, %zu pairs timed in turn: "
                    "median %.3f (%.3f–%.3f).\n",
                    r.threadsAskedAt, r.threadsAsked, r.threadsAskedRatios.size(), s.median, s.min,
                    s.max);
    }
    if (!r.pngdibNote.empty())
        std::printf("\npngdib batch not measured: %s.\n", r.pngdibNote.c_str());
    std::printf("\n");
}

} // namespace

// Prints the sections in a fixed order; those without data print nothing. The tables come from the
// combined medians, and the single runs are passed on to print_goals alone, which shows how far
// the goals' figures spread between runs.
void print_report(const RunResults &combined, const std::vector<RunResults> &runs) {
    std::printf("# kxpng bench\n\n");
    print_machine(combined.machine);
    if (combined.repeats > 1)
        std::printf("%d runs of the bench in one process.\n\n", combined.repeats);
    print_files(combined);
    print_totals(combined);
    print_requests(combined);
    print_threads(combined);
    print_before(combined);
    print_batch(combined);
    print_goals(combined, runs);
    // Pushes out what stdio still holds, so the report is complete on standard output when the
    // function returns.
    std::fflush(stdout);
}

bool write_csv(const RunResults &r, const std::string &path) {
    std::ofstream out(path);
    out << kTimesHeader << "\n";
    // Failed decodes are written too, with -1 as their time, so each file has as many rows as
    // there are contestants. This needs f.runs to be as long as r.contestants.
    for (const FileResult &f : r.files)
        for (std::size_t c = 0; c < r.contestants.size(); ++c)
            out << times_row(*f.file, r.contestants[c].name, f.ok(int(c)) ? f.seconds[c] : -1,
                             f.runs[c]);
    // The stream's state after the last row: false when the file could not be opened or an
    // insertion failed.
    return bool(out);
}

} // namespace bench
