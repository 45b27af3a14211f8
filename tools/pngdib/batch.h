// `pngdib batch`: many PNG files to BMP files in parallel. Each thread decodes one image at a
// time; the plug-in's images are independent and its error slot is per thread, so the threads
// share nothing but the list of work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os.h"
#include "output.h"
#include "output_format.h"
#include "plugin.h"

namespace pngdib {

struct BatchRequest {
    std::vector<std::string> inputs; // files, and folders searched for *.png
    std::string outDir;
    unsigned jobs = 0; // 0: one per core
    bool quiet = false;
    bool alpha = false;  // as decode --alpha
    bool strict = false; // as decode --strict: a warning fails the file
    OutputFormat format = OutputFormat::Bmp;
    std::uint32_t bandRows = 0;
    // force and noClobber (an output that exists is skipped); the inputs are added by the run
    OutputOptions outputOptions;
};

struct BatchJob {
    std::string input, output;
    std::string error; // set before the run when the job cannot start, or by the run
    std::vector<std::string> warnings;
    bool ok = false;
    bool skipped = false; // its output exists, and --no-clobber leaves it
    std::uint64_t pixels = 0;
    os::FileId id; // which file the input is
};

// The work for `request`: every input file with the file it becomes under outDir, in the
// request's format. A folder's files keep their place below it; a file named twice, or named
// and found in a folder also named, is converted once (the first time it comes); a missing
// input or a second input aiming at one output becomes a job that fails with that reason.
std::vector<BatchJob> plan_batch(const BatchRequest &request);

// Runs the batch and prints the failures, the warnings and a summary. Returns the exit status:
// 0 when no file failed (files skipped and converted with warnings included), 1 otherwise.
int run_batch(const Plugin &plugin, const BatchRequest &request);

} // namespace pngdib
