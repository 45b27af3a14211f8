// Times measured by another program, such as the Windows DLL timed under Wine by the host
// program built with mingw, joined to this run's files.
#include <cstdlib>
#include <map>
#include <utility>

#include "results.h"
#include "times_csv.h"

namespace bench {

bool import_times(RunResults &r, const std::string &name, Role role, const std::string &csv,
                  std::string &error) {
    CsvTable table;
    if (!read_csv(csv, table, error))
        return false;
    const int set = table.column("set"), file = table.column("file"), ok = table.column("ok"),
              seconds = table.column("seconds"), runs = table.column("runs");
    if (set < 0 || file < 0 || ok < 0 || seconds < 0 || runs < 0) {
        error = csv + ": needs the columns set, file, ok, seconds and runs";
        return false;
    }
    // The rows are pointed to, not copied, so `table` must stay unchanged while the map is in use.
    // For a repeated set and file, emplace keeps the first row.
    std::map<std::pair<std::string, std::string>, const std::vector<std::string> *> rows;
    for (const auto &row : table.rows)
        rows.emplace(std::make_pair(row[set], row[file]), &row);
    // Added only once the CSV has passed its checks, so a failed import leaves `r` as it was.
    r.contestants.push_back({name, role});
    const std::size_t c = r.contestants.size() - 1;
    for (FileResult &f : r.files) {
        // A file without a row, or whose row is not ok, keeps -1 seconds and 0 runs. Rows for
        // files outside this run are ignored.
        f.seconds.resize(r.contestants.size(), -1);
        f.runs.resize(r.contestants.size(), 0);
        const auto found = rows.find({f.file->set, f.file->name});
        if (found == rows.end() || (*found->second)[ok] != "1")
            continue;
        f.seconds[c] = std::atof((*found->second)[seconds].c_str());
        f.runs[c] = std::atoi((*found->second)[runs].c_str());
    }
    return true;
}

} // namespace bench
