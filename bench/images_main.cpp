// kxpng_bench_images: writes the bench's own images (see scenes.h) into a folder per set,
// encoded by libpng at its ordinary settings, as a real encoder writes them: zlib at its default
// level and libpng's adaptive choice of filter for each row. A set whose folder already holds
// the files of the same recipes, written by the same libpng and zlib, is left as it is, so the
// images are made once per build folder. Prints each set's folder, one a line.
//
//   kxpng_bench_images --out DIR [--sets photo,screenshot,flat] [--divisor N] [--jobs N]
//
// --divisor N divides every side of the full sizes (16 MP photos and one of 64 MP, 4 MP
// screenshots, flat images of 1 to 64 MP) by N, for quick runs. A file is written under a temporary
// name and renamed once complete; an interrupted run removes what it was writing.
#include <zlib.h>

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "image_set.h"
#include "scenes.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// ---- files being written, removed when a signal ends the program ---------------------------

constexpr int kMostJobs = 16;
constexpr std::size_t kPathBytes = 4096;
char g_partial[kMostJobs][kPathBytes]; // the temporary file each job writes, or empty
std::atomic<bool> g_active[kMostJobs];

extern "C" void remove_partial_files(int signal) {
    for (int j = 0; j < kMostJobs; ++j)
        if (g_active[j].load())
            unlink(g_partial[j]);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void on_signals_remove_partial_files() {
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, remove_partial_files);
}

// ---- one image ----------------------------------------------------------------------------

struct PngError {
    char message[256] = {};
};

void png_error_message(png_structp png, png_const_charp message) {
    auto *e = static_cast<PngError *>(png_get_error_ptr(png));
    std::snprintf(e->message, sizeof e->message, "%s", message);
    png_longjmp(png, 1);
}
void png_no_warning(png_structp, png_const_charp) {}

// Kept free of objects with destructors after setjmp: a libpng error returns there by longjmp.
bool encode(const Recipe &r, const Scene &scene, std::FILE *file, std::uint8_t *line,
            PngError &error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png_error_message,
                                              png_no_warning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, r.width, r.height, 8,
                 r.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 r.adam7 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Every pass is given every row; libpng takes each pass's pixels from them.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < r.height; ++y) {
            scene.row(y, line);
            png_write_row(png, line);
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool write_image(const Recipe &r, const fs::path &path, int job, std::string &error) {
    const std::string partial = path.string() + ".part-" + std::to_string(getpid());
    if (partial.size() >= kPathBytes) {
        error = "path too long: " + partial;
        return false;
    }
    std::memcpy(g_partial[job], partial.c_str(), partial.size() + 1);
    g_active[job].store(true);
    std::FILE *file = std::fopen(partial.c_str(), "wb");
    bool ok = file != nullptr;
    if (ok) {
        const std::unique_ptr<Scene> scene = make_scene(r);
        std::vector<std::uint8_t> line(std::size_t(r.width) * r.channels);
        PngError e;
        ok = encode(r, *scene, file, line.data(), e);
        ok = std::fclose(file) == 0 && ok;
        if (!ok)
            error = "cannot write " + partial + (e.message[0] ? std::string(": ") + e.message : "");
    } else {
        error = "cannot create " + partial + ": " + std::strerror(errno);
    }
    std::error_code ec;
    if (ok)
        fs::rename(partial, path, ec);
    if (!ok || ec) {
        fs::remove(partial, ec);
        if (ok)
            error = "cannot rename " + partial + " to " + path.string();
        ok = false;
    }
    g_active[job].store(false);
    return ok;
}

// ---- sets and their record ----------------------------------------------------------------

constexpr const char *kRecordName = "recipes.txt";

std::string record_of(const std::vector<const Recipe *> &set) {
    std::string text = std::string("libpng ") + png_get_libpng_ver(nullptr) + ", zlib " +
                       zlibVersion() + "\n";
    for (const Recipe *r : set)
        text += r->key() + "\n";
    return text;
}

bool up_to_date(const fs::path &folder, const std::string &record,
                const std::vector<const Recipe *> &set) {
    std::ifstream in(folder / kRecordName, std::ios::binary);
    std::stringstream held;
    held << in.rdbuf();
    if (!in || held.str() != record)
        return false;
    std::error_code ec;
    for (const Recipe *r : set)
        if (!fs::is_regular_file(folder / r->name, ec))
            return false;
    return true;
}

// Removes the record and any PNG file the set does not list, before the set is written again.
void clear_set(const fs::path &folder, const std::vector<const Recipe *> &set) {
    std::error_code ec;
    fs::remove(folder / kRecordName, ec);
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const bool listed = std::any_of(set.begin(), set.end(),
                                        [&](const Recipe *r) { return r->name == name; });
        if (!listed && entry.path().extension() == ".png")
            fs::remove(entry.path(), ec);
    }
}

std::vector<const Recipe *> members_of(const std::vector<Recipe> &all, const std::string &set) {
    std::vector<const Recipe *> members;
    for (const Recipe &r : all)
        if (r.set == set)
            members.push_back(&r);
    return members;
}

struct Options {
    fs::path out;
    std::vector<std::string> sets = {kPhotoSet, kScreenshotSet, kFlatSet};
    std::uint32_t divisor = 1;
    unsigned jobs = 0; // 0: one per hardware thread, at most kMostJobs
};

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--out" && v) {
            o.out = argv[++i];
        } else if (a == "--sets" && v) {
            o.sets.clear();
            std::stringstream list(argv[++i]);
            for (std::string name; std::getline(list, name, ',');)
                if (name != kPhotoSet && name != kScreenshotSet && name != kFlatSet)
                    return false;
                else
                    o.sets.push_back(name);
        } else if (a == "--divisor" && v) {
            o.divisor = std::uint32_t(std::max(1, std::min(64, std::atoi(argv[++i]))));
        } else if (a == "--jobs" && v) {
            o.jobs = unsigned(std::max(1, std::atoi(argv[++i])));
        } else {
            return false;
        }
    }
    return !o.out.empty() && !o.sets.empty();
}

int run(const Options &o) {
    const std::vector<Recipe> all = recipes(o.sets, o.divisor);
    std::vector<const Recipe *> todo;
    for (const std::string &set : o.sets) {
        const std::vector<const Recipe *> members = members_of(all, set);
        const fs::path folder = o.out / set;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            std::fprintf(stderr, "kxpng_bench_images: cannot make %s\n", folder.c_str());
            return 2;
        }
        if (up_to_date(folder, record_of(members), members))
            continue;
        clear_set(folder, members);
        todo.insert(todo.end(), members.begin(), members.end());
    }
    // Largest first, so that no job is left with a big image while the others are done.
    std::stable_sort(todo.begin(), todo.end(), [](const Recipe *a, const Recipe *b) {
        return std::uint64_t(a->width) * a->height * a->channels >
               std::uint64_t(b->width) * b->height * b->channels;
    });
    const unsigned jobs = std::min<unsigned>(
        {o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency()), unsigned(kMostJobs),
         unsigned(std::max<std::size_t>(todo.size(), 1))});
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex report;
    std::vector<std::thread> workers;
    on_signals_remove_partial_files();
    for (unsigned j = 0; j < jobs; ++j)
        workers.emplace_back([&, j] {
            for (std::size_t i; !failed && (i = next.fetch_add(1)) < todo.size();) {
                const Recipe &r = *todo[i];
                const auto t0 = std::chrono::steady_clock::now();
                std::string error;
                const fs::path path = o.out / r.set / r.name;
                const bool ok = write_image(r, path, int(j), error);
                const double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                std::error_code ec;
                const std::lock_guard<std::mutex> lock(report);
                if (!ok) {
                    std::fprintf(stderr, "kxpng_bench_images: %s\n", error.c_str());
                    failed = true;
                    continue;
                }
                const double bytes = double(fs::file_size(path, ec));
                std::fprintf(stderr, "wrote %s/%s: %ux%u, %.1f bits per pixel, %.1f s\n",
                             r.set.c_str(), r.name.c_str(), r.width, r.height,
                             8 * bytes / (double(r.width) * r.height), s);
            }
        });
    for (std::thread &w : workers)
        w.join();
    if (failed)
        return 1;
    for (const std::string &set : o.sets) {
        const std::vector<const Recipe *> members = members_of(all, set);
        const fs::path folder = o.out / set;
        if (!up_to_date(folder, record_of(members), members)) {
            std::ofstream record(folder / kRecordName, std::ios::binary);
            if (!(record << record_of(members))) {
                std::fprintf(stderr, "kxpng_bench_images: cannot write %s\n",
                             (folder / kRecordName).c_str());
                return 2;
            }
        }
        std::printf("%s\n", fs::absolute(folder).c_str());
    }
    return 0;
}

} // namespace
} // namespace bench

int main(int argc, char **argv) {
    bench::Options options;
    if (!bench::parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: kxpng_bench_images --out DIR [--sets photo,screenshot,flat] "
                             "[--divisor N] [--jobs N]\n");
        return 2;
    }
    return bench::run(options);
}
