/*
 * Builds one CSV row from an image file's properties and one contestant's timing, quoting set,
 * file and contestant names so that a comma or line break inside them cannot shift the columns.
 */
#include "times_csv.h"

#include <cstdio>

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

} // namespace

const char *const kTimesHeader =
    "set,file,width,height,kind,contestant,ok,seconds,megapixels_per_second,runs";

std::string times_row(const PngFile &f, const std::string &contestant, double seconds, int runs) {
    const bool ok = seconds >= 0;
    char numbers[160];
    // The values must keep the order of kTimesHeader. A time of 0 still counts as ok but gets
    // speed 0, which avoids dividing by zero; 2 megapixels in 0.004 s give 500.000.
    std::snprintf(numbers, sizeof numbers, ",%d,%.9f,%.3f,%d\n", ok ? 1 : 0, ok ? seconds : 0.0,
                  ok && seconds > 0 ? f.megapixels() / seconds : 0.0, runs);
    return field(f.set) + "," + field(f.name) + "," + std::to_string(f.width) + "," +
           std::to_string(f.height) + "," + f.kind() + "," + field(contestant) + numbers;
}

} // namespace bench
