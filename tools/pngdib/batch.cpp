/*
 * Turns a list of files and folders into a list of jobs, then converts them on several threads
 * into an output folder. Planning runs on one thread and finishes first: it settles the output
 * names, drops repeated inputs and records an error on a job that cannot start. The worker threads
 * then take jobs through a shared atomic index, and each writes its result into that job's own
 * entry. The summary and the exit status are worked out from those entries once the threads have
 * been joined.
 */
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "decode.h"
#include "progress.h"

namespace pngdib {
namespace fs = std::filesystem;

namespace {

bool is_png_name(const fs::path &p) {
    std::string ext = os::from_path(p.extension());
    // Lower-casing makes .PNG and .Png match too. The lambda takes unsigned char because
    // std::tolower is undefined for a negative char.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".png";
}

// Directory order is unspecified, so the paths are sorted to give the same plan on each run. When
// the walk fails, ec is set and the files found up to then are still returned.
std::vector<fs::path> pngs_below(const fs::path &folder, std::error_code &ec) {
    std::vector<fs::path> found;
    auto options = fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator it(folder, options, ec), end; !ec && it != end;
         it.increment(ec)) {
        // A separate error code: a file whose type cannot be read is passed over, whereas an error
        // in ec would end the whole walk.
        std::error_code typeError;
        if (it->is_regular_file(typeError) && is_png_name(it->path()))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// What the plan has handed out so far: outputs by name, inputs by identity.
struct Claims {
    std::map<std::string, std::string> outputs; // output -> the input it is the output of
    std::set<os::FileId> inputs;
};

// Appends the job for one input, or nothing when the same file was claimed before. `output` still
// has the input's extension, which is replaced here.
void add_job(std::vector<BatchJob> &jobs, Claims &claimed, const fs::path &input, fs::path output,
             OutputFormat format) {
    BatchJob job;
    job.input = os::from_path(input);
    // The claim is tested only when the identity could be read; without one the input is planned
    // like a new file.
    if (os::file_id(job.input, job.id) && !claimed.inputs.insert(job.id).second)
        return; // already converted under another name or through its folder
    const std::string extension = std::string(".") + format_word(format);
    // The normalised path is the key for finding clashes, so out/./a.bmp and out/a.bmp count as
    // one. Inputs a.png and a.PNG in one folder clash as well, since both become a.bmp.
    job.output = os::from_path(output.replace_extension(extension).lexically_normal());
    auto [at, fresh] = claimed.outputs.emplace(job.output, job.input);
    if (!fresh)
        job.error = "its output " + job.output + " is already the output of " + at->second;
    jobs.push_back(std::move(job));
}

void convert(const Plugin &plugin, BatchJob &job, const BatchRequest &batch,
             const OutputOptions &outputOptions) {
    std::error_code ec;
    // What stands there stays, unconverted and unfailed: a batch run again goes on where it was.
    if (outputOptions.noClobber && fs::exists(fs::symlink_status(os::to_path(job.output), ec))) {
        // symlink_status does not follow links, so a link whose target is gone also counts as an
        // existing output.
        job.skipped = true;
        return;
    }
    fs::path folder = os::to_path(job.output).parent_path();
    if (!folder.empty())
        fs::create_directories(folder, ec);
    if (ec) {
        job.error = "cannot create the folder " + os::from_path(folder) + ": " + ec.message();
        return;
    }
    DecodeRequest request;
    request.input = job.input;
    request.output = job.output;
    request.bandRows = batch.bandRows;
    request.alpha = batch.alpha;
    request.strict = batch.strict;
    request.format = batch.format;
    request.outputOptions = outputOptions;
    DecodeResult result = decode_image(plugin, request);
    job.ok = result.ok;
    job.error = result.error;
    if (result.ok)
        job.warnings = std::move(result.warnings);
    // Widening before the product keeps it in 64 bits: 70,000 x 70,000 is 4.9 billion, more than
    // 32 bits hold.
    job.pixels = std::uint64_t(result.width) * result.height;
}

} // namespace

std::vector<BatchJob> plan_batch(const BatchRequest &request) {
    std::vector<BatchJob> jobs;
    Claims claimed;
    const fs::path out = os::to_path(request.outDir);
    for (const std::string &input : request.inputs) {
        std::error_code ec;
        fs::file_status status = fs::status(os::to_path(input), ec);
        if (fs::is_directory(status)) {
            const fs::path folder = os::to_path(input);
            // The path relative to the searched folder is kept: for folder in, the file in/a/b.png
            // goes to a/b below the output folder.
            for (const fs::path &file : pngs_below(folder, ec))
                add_job(jobs, claimed, file, out / file.lexically_relative(folder), request.format);
            // ec was set by the walk, so this failing job comes after the jobs for the files found
            // before the error.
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
            // A file named directly keeps only its file name and need not end in .png. Inputs
            // x/a.png and y/a.png therefore aim at one output, and the second becomes a failed
            // job.
            add_job(jobs, claimed, os::to_path(input), out / os::to_path(input).filename(),
                    request.format);
        }
    }
    return jobs;
}

int run_batch(const Plugin &plugin, const BatchRequest &request) {
    std::error_code ec;
    fs::create_directories(os::to_path(request.outDir), ec);
    if (ec || !fs::is_directory(os::to_path(request.outDir))) {
        std::fprintf(stderr, "pngdib: cannot create the output folder %s: %s\n",
                     request.outDir.c_str(), ec ? ec.message().c_str() : "not a folder");
        return 1;
    }
    std::vector<BatchJob> jobs = plan_batch(request);
    if (jobs.empty()) {
        std::fprintf(stderr, "pngdib: no PNG files found\n");
        return 1;
    }
    // hardware_concurrency may return 0, so the next line raises the result to at least 1. It also
    // caps it at the number of jobs: 8 cores and 3 jobs give 3 threads.
    unsigned threads = request.jobs ? request.jobs : std::thread::hardware_concurrency();
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs.size())));

    // No output may be any of the inputs, under whatever name.
    OutputOptions outputOptions = request.outputOptions;
    // This must be complete before the first thread starts, because the threads read outputOptions
    // without a lock.
    for (const BatchJob &job : jobs)
        if (job.error.empty())
            outputOptions.inputs.push_back(job.id);
    std::sort(outputOptions.inputs.begin(), outputOptions.inputs.end());

    ProgressBar bar("files", !request.quiet);
    std::atomic<std::size_t> next{0}, done{0};
    auto work = [&] {
        // fetch_add hands each index to exactly one thread, so a job is changed without a lock.
        // The vector must not grow or shrink while the threads run.
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            BatchJob &job = jobs[i];
            if (job.error.empty())
                convert(plugin, job, request, outputOptions);
            for (const std::string &w : job.warnings)
                bar.message("pngdib: " + job.input + ": warning: " + w);
            if (!job.ok && !job.skipped)
                bar.message("pngdib: " + job.input + ": " + job.error);
            bar.update(done.fetch_add(1) + 1, jobs.size());
        }
    };
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread does a share of the work itself.
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    // The jobs may be read for the summary only after the joins.
    for (std::thread &t : pool)
        t.join();
    double seconds = bar.elapsed();
    bar.finish();

    std::size_t converted = 0, warned = 0, skipped = 0;
    std::uint64_t pixels = 0;
    for (const BatchJob &job : jobs) {
        converted += job.ok && job.warnings.empty();
        warned += job.ok && !job.warnings.empty();
        skipped += job.skipped;
        pixels += job.ok ? job.pixels : 0;
    }
    // A job counts in at most one of the three groups, as a skipped one never has ok set, so this
    // cannot go below zero: 10 jobs with 6 converted, 1 warned and 2 skipped leave 1 failed.
    const std::size_t failed = jobs.size() - converted - warned - skipped;
    const double megapixels = pixels / 1e6;
    if (!request.quiet) {
        std::string counts = std::to_string(converted) + " converted";
        if (warned)
            counts += ", " + std::to_string(warned) + " converted with warnings";
        if (skipped)
            counts += ", " + std::to_string(skipped) + " skipped (their outputs exist)";
        std::printf("%s, %zu failed, %.2f megapixels in %.2f s: %.1f megapixels per second (%u %s)\n",
                    counts.c_str(), failed, megapixels, seconds,
                    seconds > 0 ? megapixels / seconds : 0.0, threads,
                    threads == 1 ? "thread" : "threads");
        // The failures and warnings were reported as they happened; the summary names the
        // files again together. Quiet, the lines already on standard error are all there is.
        for (const BatchJob &job : jobs)
            if (job.ok && !job.warnings.empty())
                std::printf("converted with warnings: %s\n", job.input.c_str());
        for (const BatchJob &job : jobs)
            if (!job.ok && !job.skipped)
                std::printf("failed: %s\n", job.input.c_str());
    }
    return failed ? 1 : 0;
}

} // namespace pngdib
