// `pngdib check`: validation in the manner of pngcheck. Each file is walked chunk by chunk
// (CRCs, order and count rules, the header), its image data is followed to the end of its
// zlib stream, and the plug-in decodes it to the last row; the first problem found is the
// file's verdict.
#pragma once

#include <string>
#include <vector>

#include "plugin.h"

namespace pngdib {

struct CheckRequest {
    std::vector<std::string> files;
    bool verbose = false; // every chunk with its offset, length and CRC verdict, every finding
    bool quiet = false;   // the files that fail only
    bool json = false;
};

// Prints one verdict per file (or one JSON document): "OK", with the warnings found, or the
// first problem. Returns 0 when every file is OK, else 1.
int run_check(const Plugin &plugin, const CheckRequest &request);

} // namespace pngdib
