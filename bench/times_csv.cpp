#include "times_csv.h"

#include <cstdio>
#include <fstream>

namespace bench {
namespace {

// Quoted, with quotes doubled, when the text would break the row.
std::string field(const std::string &text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char ch : text)
        quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return quoted + "\"";
}

// Splits one line into fields; false on an unterminated quote.
bool split(const std::string &line, std::vector<std::string> &fields) {
    fields.assign(1, std::string());
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted) {
            if (ch != '"')
                fields.back() += ch;
            else if (i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += line[++i];
            else
                quoted = false;
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == ',') {
            fields.emplace_back();
        } else if (ch != '\r') {
            fields.back() += ch;
        }
    }
    return !quoted;
}

} // namespace

const char *const kTimesHeader =
    "set,file,width,height,kind,contestant,ok,seconds,megapixels_per_second,runs";

std::string times_row(const PngFile &f, const std::string &contestant, double seconds, int runs) {
    const bool ok = seconds >= 0;
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, ",%d,%.9f,%.3f,%d\n", ok ? 1 : 0, ok ? seconds : 0.0,
                  ok && seconds > 0 ? f.megapixels() / seconds : 0.0, runs);
    return field(f.set) + "," + field(f.name) + "," + std::to_string(f.width) + "," +
           std::to_string(f.height) + "," + f.kind() + "," + field(contestant) + numbers;
}

int CsvTable::column(const std::string &name) const {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name)
            return int(i);
    return -1;
}

bool read_csv(const std::string &path, CsvTable &table, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    if (!std::getline(in, line) || !split(line, table.header)) {
        error = path + ": no header line";
        return false;
    }
    for (int number = 2; std::getline(in, line); ++number) {
        if (line.empty() || line == "\r")
            continue;
        std::vector<std::string> fields;
        if (!split(line, fields) || fields.size() != table.header.size()) {
            error = path + ":" + std::to_string(number) + ": not a row of " +
                    std::to_string(table.header.size()) + " fields";
            return false;
        }
        table.rows.push_back(std::move(fields));
    }
    return true;
}

} // namespace bench
