#include "batch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "stats.h"

extern char **environ;

namespace bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The signal that interrupted a batch of pngdib runs, or 0.
volatile std::sig_atomic_t g_stopSignal = 0;
extern "C" void note_stop(int signal) { g_stopSignal = signal; }

// While it lives, an interrupt, hang-up or termination stops the batch instead of the process,
// so that the batch's folder (gigabytes of copies and BMP files) is removed; the signal is
// raised again, with its former action, when it goes.
class StopOnSignals {
public:
    StopOnSignals() {
        struct sigaction action = {};
        action.sa_handler = note_stop;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kCount; ++i)
            sigaction(kSignals[i], &action, &before_[i]);
    }
    ~StopOnSignals() {
        for (int i = 0; i < kCount; ++i)
            sigaction(kSignals[i], &before_[i], nullptr);
        if (g_stopSignal)
            raise(g_stopSignal);
    }
    StopOnSignals(const StopOnSignals &) = delete;
    StopOnSignals &operator=(const StopOnSignals &) = delete;

private:
    static constexpr int kCount = 3;
    static constexpr int kSignals[kCount] = {SIGINT, SIGHUP, SIGTERM};
    struct sigaction before_[kCount];
};

// Waits for the child; a signal that stops the batch ends the child first.
bool wait_for(pid_t pid, int &status) {
    for (;;) {
        if (waitpid(pid, &status, 0) == pid)
            return true;
        if (errno != EINTR)
            return false;
        if (g_stopSignal)
            kill(pid, SIGTERM);
    }
}

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool write_copy(const fs::path &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

void fill_efficiency(std::vector<BatchPoint> &points) {
    if (points.empty() || points[0].threads != 1 || points[0].seconds <= 0)
        return;
    const double single = points[0].megapixels / points[0].seconds;
    for (BatchPoint &p : points)
        p.efficiency = (p.megapixels / p.seconds) / (p.threads * single);
}

double batch_megapixels(const std::vector<const PngFile *> &files, int copies) {
    double mp = 0;
    for (const PngFile *f : files)
        mp += f->megapixels();
    return mp * copies;
}

} // namespace

std::vector<BatchPoint> measure_threads(const PluginApi &api,
                                        const std::vector<const PngFile *> &files,
                                        const std::vector<unsigned> &counts, int copies, int runs) {
    // Largest first, so that no thread is left with a big image while the others idle.
    std::vector<const PngFile *> jobs;
    for (int i = 0; i < copies; ++i)
        jobs.insert(jobs.end(), files.begin(), files.end());
    std::stable_sort(jobs.begin(), jobs.end(), [](const PngFile *a, const PngFile *b) {
        return a->megapixels() > b->megapixels();
    });

    std::vector<BatchPoint> points;
    for (unsigned n : counts) {
        // Buffers and decoders are made before the clock starts and kept for every run.
        std::vector<Output> outputs(n);
        for (Output &out : outputs)
            for (const PngFile *f : files)
                out.reserve(std::size_t(f->height) * (std::size_t(f->width) * 4 + 4));
        BatchPoint p{n, 0, batch_megapixels(files, copies), 0};
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            std::atomic<std::size_t> next{0};
            std::vector<std::thread> workers;
            const auto t0 = Clock::now();
            for (unsigned t = 0; t < n; ++t)
                workers.emplace_back([&, t] {
                    auto decoder = make_plugin(api);
                    for (std::size_t j; (j = next.fetch_add(1)) < jobs.size();)
                        decoder->decode(*jobs[j], outputs[t]);
                });
            for (std::thread &w : workers)
                w.join();
            times.push_back(since(t0));
        }
        p.seconds = median(times);
        points.push_back(p);
    }
    fill_efficiency(points);
    return points;
}

std::vector<BatchPoint> measure_pngdib(const std::string &tool, const std::string &plugin,
                                       const std::vector<const PngFile *> &files,
                                       const std::vector<unsigned> &counts, int copies, int runs,
                                       std::string &note) {
    std::vector<BatchPoint> points;
    std::error_code ec;
    if (tool.empty() || !fs::exists(tool, ec)) {
        note = tool.empty() ? "no pngdib given" : "no pngdib at " + tool;
        return points;
    }
    // The BMP files of one batch run to gigabytes: memory-backed storage keeps the disk out of
    // the measurement where the machine has it.
    const StopOnSignals stopOnSignals;
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : fs::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/kxpng-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        note = "cannot make a temporary folder";
        return points;
    }
    const fs::path dir(pattern.c_str());
    fs::create_directory(dir / "in", ec);
    std::vector<std::string> inputs;
    for (int copy = 0; copy < copies && note.empty() && !g_stopSignal; ++copy)
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Distinct names, so that no two outputs of one batch collide, and files of their
            // own: pngdib converts a file it is given twice (under two names or through a
            // link) once.
            const fs::path input = dir / "in" /
                                   (std::to_string(copy) + "-" + std::to_string(i) + "-" +
                                    files[i]->name);
            if (!write_copy(input, files[i]->bytes)) {
                note = "cannot write " + input.string();
                break;
            }
            inputs.push_back(input.string());
        }
    const std::string out = (dir / "out").string();

    for (unsigned n : counts) {
        BatchPoint p{n, 0, batch_megapixels(files, copies), 0};
        std::vector<double> times;
        std::vector<std::string> args = {tool,      "--plugin", plugin,
                                         "batch",   "-j",       std::to_string(n),
                                         "--quiet", "--out",    out};
        args.insert(args.end(), inputs.begin(), inputs.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (int run = 0; run < runs && note.empty() && !g_stopSignal; ++run) {
            fs::remove_all(out, ec);
            fs::create_directory(out, ec);
            const auto t0 = Clock::now();
            pid_t pid;
            int status = 0;
            if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
                !wait_for(pid, status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                note = "pngdib batch -j " + std::to_string(n) + " failed (exit status " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
                break;
            }
            times.push_back(since(t0));
        }
        if (!note.empty() || g_stopSignal)
            break;
        p.seconds = median(times);
        points.push_back(p);
    }
    fs::remove_all(dir, ec);
    if (!note.empty())
        points.clear();
    fill_efficiency(points);
    return points;
}

} // namespace bench
