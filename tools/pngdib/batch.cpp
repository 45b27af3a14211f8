#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "decode.h"
#include "progress.h"

namespace pngdib {
namespace fs = std::filesystem;

namespace {

bool is_png_name(const fs::path &p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png";
}

std::vector<fs::path> pngs_below(const fs::path &folder, std::error_code &ec) {
    std::vector<fs::path> found;
    auto options = fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator it(folder, options, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && is_png_name(it->path()))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

void add_job(std::vector<BatchJob> &jobs, std::map<std::string, std::string> &claimed,
             const fs::path &input, fs::path output) {
    BatchJob job;
    job.input = input.string();
    job.output = output.replace_extension(".bmp").lexically_normal().string();
    auto [at, fresh] = claimed.emplace(job.output, job.input);
    if (!fresh)
        job.error = "its output " + job.output + " is already the output of " + at->second;
    jobs.push_back(std::move(job));
}

void convert(const Plugin &plugin, BatchJob &job, const BatchRequest &batch) {
    std::error_code ec;
    fs::path folder = fs::path(job.output).parent_path();
    if (!folder.empty())
        fs::create_directories(folder, ec);
    if (ec) {
        job.error = "cannot create the folder " + folder.string() + ": " + ec.message();
        return;
    }
    DecodeRequest request;
    request.input = job.input;
    request.output = job.output;
    request.bandRows = batch.bandRows;
    request.alpha = batch.alpha;
    DecodeResult result = decode_to_bmp(plugin, request);
    job.ok = result.ok;
    job.error = result.error;
    job.pixels = std::uint64_t(result.width) * result.height;
}

} // namespace

std::vector<BatchJob> plan_batch(const BatchRequest &request) {
    std::vector<BatchJob> jobs;
    std::map<std::string, std::string> claimed;
    const fs::path out = request.outDir;
    for (const std::string &input : request.inputs) {
        std::error_code ec;
        fs::file_status status = fs::status(input, ec);
        if (fs::is_directory(status)) {
            const fs::path folder = input;
            for (const fs::path &file : pngs_below(folder, ec))
                add_job(jobs, claimed, file, out / file.lexically_relative(folder));
            if (ec) {
                BatchJob job;
                job.input = input;
                job.error = "cannot search the folder: " + ec.message();
                jobs.push_back(std::move(job));
            }
        } else if (!fs::exists(status)) {
            BatchJob job;
            job.input = input;
            job.error = "no such file or folder";
            jobs.push_back(std::move(job));
        } else {
            add_job(jobs, claimed, input, out / fs::path(input).filename());
        }
    }
    return jobs;
}

int run_batch(const Plugin &plugin, const BatchRequest &request) {
    std::error_code ec;
    fs::create_directories(request.outDir, ec);
    if (ec || !fs::is_directory(request.outDir)) {
        std::fprintf(stderr, "pngdib: cannot create the output folder %s: %s\n",
                     request.outDir.c_str(), ec ? ec.message().c_str() : "not a folder");
        return 1;
    }
    std::vector<BatchJob> jobs = plan_batch(request);
    if (jobs.empty()) {
        std::fprintf(stderr, "pngdib: no PNG files found\n");
        return 1;
    }
    unsigned threads = request.jobs ? request.jobs : std::thread::hardware_concurrency();
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs.size())));

    ProgressBar bar("files", !request.quiet);
    std::atomic<std::size_t> next{0}, done{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            BatchJob &job = jobs[i];
            if (job.error.empty())
                convert(plugin, job, request);
            if (!job.ok)
                bar.message("pngdib: " + job.input + ": " + job.error);
            bar.update(done.fetch_add(1) + 1, jobs.size());
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread &t : pool)
        t.join();
    double seconds = bar.elapsed();
    bar.finish();

    std::size_t converted = 0;
    std::uint64_t pixels = 0;
    for (const BatchJob &job : jobs) {
        converted += job.ok;
        pixels += job.ok ? job.pixels : 0;
    }
    const std::size_t failed = jobs.size() - converted;
    const double megapixels = pixels / 1e6;
    std::printf("%zu converted, %zu failed, %.2f megapixels in %.2f s: %.1f megapixels per "
                "second (%u threads)\n",
                converted, failed, megapixels, seconds, seconds > 0 ? megapixels / seconds : 0.0,
                threads);
    // The failures were reported as they happened; the summary names them again together.
    for (const BatchJob &job : jobs)
        if (!job.ok)
            std::printf("failed: %s\n", job.input.c_str());
    return failed ? 1 : 0;
}

} // namespace pngdib
