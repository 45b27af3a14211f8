/*
 * Matches format words against one table, in any case, and picks the format for an output path:
 * "-" is BMP at once, then a known extension decides, and only then is the file system asked what
 * stands at the path.
 */
#include "output_format.h"

#include <cctype>
#include <filesystem>

#include "os.h"

namespace pngdib {
namespace {

struct Named {
    const char *word;
    OutputFormat format;
};
constexpr Named kFormats[] = {{"bmp", OutputFormat::Bmp},
                              {"pam", OutputFormat::Pam},
                              {"ppm", OutputFormat::Ppm},
                              {"pgm", OutputFormat::Pgm},
                              {"pnm", OutputFormat::Pnm}};

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F may
    // have, hence the cast.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

bool format_named(const std::string &word, OutputFormat &format) {
    for (const Named &n : kFormats)
        if (lower(word) == n.word) {
            format = n.format;
            return true;
        }
    return false;
}

const char *format_word(OutputFormat format) {
    for (const Named &n : kFormats)
        if (n.format == format)
            return n.word;
    return "bmp";
}

const char *format_list() { return ".bmp, .pam, .ppm, .pgm or .pnm"; }

bool format_of_output(const std::string &path, OutputFormat &format, std::string &error) {
    format = OutputFormat::Bmp;
    if (path == "-")
        return true;
    const std::string extension = os::from_path(os::to_path(path).extension());
    // The size check rules out a name ending in a bare dot. "out.PNM" gives ".PNM", then "PNM",
    // and matches "pnm"; without a match, format keeps the BMP set above.
    if (extension.size() > 1 && format_named(extension.substr(1), format))
        return true;
    // A stream takes what it is given; a folder or anything else that is no file is refused
    // as what it is when the output is opened.
    const os::FileKind kind = os::file_kind(path);
    if (extension.empty() && kind != os::FileKind::Missing && kind != os::FileKind::Regular)
        return true;
    error = "cannot tell the format to write from the name " + path + ": pngdib writes " +
            format_list() + " files (--format chooses one for any name)";
    return false;
}

} // namespace pngdib
