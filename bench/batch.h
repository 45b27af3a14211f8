// Throughput of many images decoded at once, one image per thread, as a batch host runs them.
#pragma once

#include <string>
#include <vector>

#include "image_set.h"
#include "plugin_host.h"
#include "results.h"

namespace bench {

// std::thread workers in this process take the files (largest first, `copies` times each)
// from a shared queue, each with a decoder and an output buffer of its own. Median of `runs`.
std::vector<BatchPoint> measure_threads(const PluginApi &api,
                                        const std::vector<const PngFile *> &files,
                                        const std::vector<unsigned> &counts, int copies, int runs);

// Runs `pngdib --plugin PLUGIN batch -j N --quiet --out DIR` over `copies` links to each file,
// files and BMP output in a temporary folder. Median of `runs`. Empty, with `note` saying why,
// when the tool cannot be run or fails.
std::vector<BatchPoint> measure_pngdib(const std::string &tool, const std::string &plugin,
                                       const std::vector<const PngFile *> &files,
                                       const std::vector<unsigned> &counts, int copies, int runs,
                                       std::string &note);

} // namespace bench
