// The bench's per-file CSV: one row per file and contestant. The bench writes it, the host
// program writes it for the build it times, the bench reads the host program's back in to
// report both builds side by side, and the chart and the smoke stage read it by column name.
#pragma once

#include <string>
#include <vector>

#include "image_set.h"

namespace bench {

extern const char *const kTimesHeader; // the first line, without its newline

// One row, with its newline; `seconds` below 0 for a file the contestant did not decode.
std::string times_row(const PngFile &f, const std::string &contestant, double seconds, int runs);

struct CsvTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    int column(const std::string &name) const; // -1 when absent
};

// Reads a CSV file with a header line (quoted fields with doubled quotes allowed); false
// with a message when it cannot be read or a row has a different number of fields.
bool read_csv(const std::string &path, CsvTable &table, std::string &error);

} // namespace bench
