// The file formats pngdib writes, and which one an output's name asks for.
#pragma once

#include <string>

namespace pngdib {

enum class OutputFormat {
    Bmp, // a BMP file: the plug-in's DIB header, colour table and rows
    Pam, // a PAM file (P7): grey or RGB, with alpha where the image has it
    Ppm, // a binary PPM file (P6): RGB
    Pgm, // a binary PGM file (P5): grey
    Pnm, // PGM for a grey image, PPM for any other
};

// The format named by `word` ("bmp", "pam", ... in any case); false when none is.
bool format_named(const std::string &word, OutputFormat &format);

// The format `path`'s extension asks for. "-" and a name without an extension that is a FIFO
// or a character device (or a folder, which the output then refuses as such) are BMP. False,
// with the reason and the formats there are in `error`, for any other name.
bool format_of_output(const std::string &path, OutputFormat &format, std::string &error);

// "bmp", "pam", ...: the format's word and its files' extension without the dot.
const char *format_word(OutputFormat format);

// ".bmp, .pam, .ppm, .pgm or .pnm"
const char *format_list();

} // namespace pngdib
