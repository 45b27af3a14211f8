// pngdib: a host of the kxpng plug-in on the command line. It loads the plug-in by path, as
// any host does, and turns PNG files into BMP files or describes them.
#include <cstdio>
#include <string>
#include <vector>

#include "batch.h"
#include "check.h"
#include "cli.h"
#include "decode.h"
#include "info.h"
#include "output_format.h"
#include "os.h"
#include "plugin.h"
#include "progress.h"
#include "temp_files.h"

namespace pngdib {
namespace {

// The exit statuses that the main help promises to scripts. Only usage_error() returns kExitUsage,
// so 2 means the command line was refused before a command's work began. A plug-in that does not
// load and an image that does not decode both give kExitFailed; info, check and batch pass on the
// status their runner returns.
constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;

// Printed with fputs, not as a printf format, so a percent sign in any help text needs no
// doubling. Being raw strings, these texts end at the first closing parenthesis directly followed
// by a double quote; that pair must not appear inside them.
const char kMainHelp[] = R"(Usage: pngdib [--plugin PATH] COMMAND [ARGS...]

Reads PNG files through the kxpng plug-in, loaded at run time as any host loads it.

Commands:
  decode IN.png OUT            convert one PNG file to a BMP, PAM, PPM or PGM file, as OUT's
                               name says ('-': standard input/output)
  info FILE... [--json]        describe PNG files ('-': standard input): image, metadata and
                               every option
  check FILE... [-v | -q]      validate PNG files ('-': standard input): chunks, CRCs, order,
                               header, values, image data
  batch --out DIR INPUT...     convert many files in parallel

Options:
  --plugin PATH   the plug-in library to load (default: the one installed with pngdib)
  --help          this text; 'pngdib COMMAND --help' describes a command
  --version       pngdib's version and the plug-in's

Exit status: 0 on success, 1 when something failed, 2 for a usage error; an interrupt
(SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C or closing the console) removes the temporary
files and ends pngdib as the signal does. On Windows, names may be Unicode and unquoted
* and ? patterns are expanded.
)";

// Nothing ties this text to the parser: an option added here must also go into decode's list in
// commands(), and the limits quoted (1 to 64 threads, at least one row per band) are enforced
// separately in threads_option() and band_option().
const char kDecodeHelp[] = R"(Usage: pngdib decode [--format F] [--alpha] [--keep-partial] [--strict] [--band N]
                    [--threads N] [--quiet] [-f | -n] IN.png OUT

Writes OUT in the format its name asks for:
  .bmp   a standard BMP file: the DIB header and colour table the plug-in builds, its rows
  .pam   a PAM file: grey or RGB, with alpha where the image has it (a tRNS chunk too)
  .ppm   a binary PPM file: RGB
  .pgm   a binary PGM file: grey (of a colour image, its luma: 0.299 R + 0.587 G + 0.114 B)
  .pnm   PGM for a grey image, PPM for any other
--format chooses one for any name; standard output ('-'), and a FIFO or a device named
without an extension, get a BMP. Any other name is refused, and nothing is written.

An image without interlace is read in bands of N rows (by default as many as fit in 16 MiB),
each written at its place in the file, so memory holds one band, not the image; an
interlaced image is read in one request. OUT appears only when complete; an existing file is
replaced only then, and keeps its permissions. A symbolic link is followed and its target
written. A FIFO, a character device or standard output ('-') is written as a stream; a BMP
read in several bands then goes through a temporary file first. IN.png may be '-', standard
input, or a FIFO: it is read whole into memory (below 2 GiB). An output that is the input
file itself, by whatever path, is refused, and so is a read-only OUT unless --force.

What the file keeps: the pixels at 8 bits per sample (16-bit samples keep their high byte),
for a BMP the palette and the density in pixels per metre. Images with an alpha channel
become 32-bit BMPs with a BITMAPV5 header whose masks name the alpha byte (not
premultiplied). Palette, grey and RGB images with a tRNS chunk stay palette (or 24-bit) BMPs
without their transparency unless --alpha is given. A BMP's colour table covers every index
the rows use: where an index passes the palette, the table is padded with black to all the
entries the file's bit depth can index. What is dropped: text and every other metadata chunk
(see 'pngdib info'), gamma and colour space; PPM and PGM drop the alpha.

Every chunk's CRC is checked: a wrong one is a warning that names the chunk and its byte,
and the file is still converted, as is one whose palette indices pass its palette (those
pixels are black). A damaged or invalid file (image data cut short or corrupt, a file cut
short, a wrong header) is an error that names the problem and its place; nothing is written
unless --keep-partial is given.

Options:
  --format F        bmp, pam, ppm, pgm or pnm, whatever OUT's name
  --alpha           palette, grey and RGB images with a tRNS chunk become 32-bit BMPs with
                    alpha (16-bit grey and RGB: the transparent colour is matched on the high
                    byte of each sample, the byte the BMP keeps)
  --keep-partial    when the image data is damaged or the file cut short, still write OUT
                    with the rows that decoded (the others background: black, transparent
                    where the file has alpha); says how many it kept; the exit status stays 1
  --strict          every warning is a failure: nothing is written, the exit status is 1
  --band N          rows per request (default: about 16 MiB of rows)
  --threads N       threads the plug-in may decode a large image on: 1 to 64, or auto for
                    every core (default: what KXPNG_THREADS says, else 1)
  -q, --quiet       no progress bar
  -f, --force       replace a read-only OUT
  -n, --no-clobber  refuse any OUT that exists
  --plugin PATH     the plug-in library to load
)";

// The options described here are the ones info's entry in commands() accepts; --threads goes
// through the same threads_option() as decode, so its range and the word auto are the same.
const char kInfoHelp[] =
    R"(Usage: pngdib info [--json] [--palette] [--threads N] FILE...    ('-': standard input)

Describes each file: the image (size, colour type, bit depth, interlace, DIB bit count, colour
count), its metadata read for people (density in pixels per metre and dpi, gamma as a number,
chromaticities as x,y pairs, significant bits per channel, the modification time in ISO 8601,
every tEXt, zTXt and iTXt text with its keyword, and for iTXt its language and translated
keyword; sRGB's rendering intent, the ICC profile's name and size, cICP's code points, the
background colour, suggested palettes, the histogram, Exif's byte order and size; for an
APNG, that it is animated, its frames and plays, and that decode writes its default image),
then every option the plug-in records, in natural order (PNG_fcTL_2 before PNG_fcTL_10), with
its type code in words: text as text, bytes and bools as numbers, packed colours as #RRGGBB,
the chunks above decoded, other raw data as hex with its length (the first 32 bytes; JSON
shows all, in the plug-in's listing order). Values that lie in the file are fetched. A file
that cannot be read is reported and the others are still described (exit status 1).

Options:
  --json          print one JSON document for all files (docs/pngdib-info-json.md)
  --palette       list the palette: index, colour and alpha of every entry
  --threads N     threads the plug-in may use, as for decode (info reads no rows, so the
                  description is the same whatever N)
  --plugin PATH   the plug-in library to load
)";

// The usage line shows -v and -q as alternatives because run_check_command() refuses the two
// together.
const char kCheckHelp[] = R"(Usage: pngdib check [-v | -q] [--json] [--threads N] FILE...

Validates each file and prints one line for it: "OK", with any warning, or the first problem
found, with the chunk and byte where it is. It checks the signature, every chunk's CRC, the
chunk order and count rules, chunk lengths, the IHDR values, the values pngcheck checks
(gamma, units, rendering intents, keywords, significant bits, a background's palette index),
and follows the image data to the end of its zlib stream (rows, filter types, Adler-32); then
the plug-in decodes every row, and a palette image's indices are checked against its palette.
Image data beyond the last row is a warning: the file stays OK.
The exit status is 0 only when every file is OK.

Options:
  -v, --verbose   list every chunk with its offset, data length and CRC verdict, and every
                  problem found
  -q, --quiet     print the files that fail only
  --json          print one JSON document for all files
  --threads N     threads the plug-in may decode a large image on, as for decode
  --plugin PATH   the plug-in library to load
)";

// There is no --threads here and none in batch's option list: the command sets KXPNG_THREADS
// itself, and -j is what controls parallel work. The 1 to 1024 range for -j appears only in the
// error text of run_batch_command().
const char kBatchHelp[] = R"(Usage: pngdib batch [-j N] [--format F] [--strict] [--quiet] [-f | -n] --out DIR
                   FILE_OR_DIR...

Converts every PNG file named, and every *.png file below every folder named, to a BMP file
(or the --format's) in DIR (a folder's files keep their place below it). A file named twice,
or named and inside a folder named, is converted once. Files are converted in parallel, one
image per thread at a time: each image on its one thread (KXPNG_THREADS is 1 for the
plug-in), whatever the environment says. Outputs are written as decode writes them, and chunk CRCs checked
as decode checks them: a file with a wrong one is converted with a warning. A damaged or
invalid file fails and leaves no output. With --no-clobber, a file whose output exists is
skipped, so a batch run again goes on where it stopped. Ends with a summary: files
converted, converted with warnings, skipped and failed, naming those with warnings and those
that failed; the exit status is 1 when any file failed.

Options:
  -o, --out DIR     the folder for the output files (created when missing)
  -j, --jobs N      threads (default: one per core)
  --format F        bmp (the default), pam, ppm, pgm or pnm, as for decode
  --alpha           as for decode: images with a tRNS chunk become 32-bit BMPs with alpha
  --strict          as for decode: a file with a warning fails and leaves no output
  --band N          rows per request, as for decode
  -q, --quiet       no progress bar and no summary: only errors and warnings are printed
  -f, --force       replace read-only output files
  -n, --no-clobber  skip every file whose output exists
  --plugin PATH     the plug-in library to load
)";

// Returns the status so that callers can report and leave in one statement. A null `command`
// points to the general help ("Try 'pngdib --help'"), while "decode" gives "Try 'pngdib decode
// --help'". The temporary string behind c_str() lives until the end of the full fprintf
// expression, so the pointer stays valid for the call.
int usage_error(const std::string &message, const char *command) {
    std::fprintf(stderr, "pngdib: %s\nTry 'pngdib %s--help'.\n", message.c_str(),
                 command ? (std::string(command) + " ").c_str() : "");
    return kExitUsage;
}

// Returns null after printing the reason itself, so a caller only has to return kExitFailed and
// must not report again. The caller owns the plug-in and keeps it alive while its runner works
// through the reference.
std::unique_ptr<Plugin> load(const ParsedArgs &args) {
    std::string path = args.has("plugin") ? args.value("plugin") : default_plugin_path();
    std::string error;
    auto plugin = load_plugin(path, error);
    if (!plugin)
        std::fprintf(stderr, "pngdib: %s\n", error.c_str());
    return plugin;
}

// --threads: the plug-in's KXPNG_THREADS for this process, set before any image is made (the
// plug-in reads it as each image's decoder starts).
bool threads_option(const ParsedArgs &args, std::string &error) {
    // Without the option the environment is left alone, so a KXPNG_THREADS the user has exported
    // still counts.
    if (!args.has("threads"))
        return true;
    const std::string &value = args.value("threads");
    unsigned long n = 0;
    // The word auto skips the number check. For a number, parse_count() serves only to validate:
    // `n` is dropped and the text as typed is what goes into the environment. A refused value
    // returns before the environment is changed.
    if (value != "auto" && !parse_count(value, 1, 64, n)) {
        error = "--threads needs a number of threads from 1 to 64, or auto";
        return false;
    }
    os::set_environment("KXPNG_THREADS", value);
    return true;
}

// A `band` of 0 stands for "not given". The user cannot ask for it, since the lowest accepted
// count is 1, so the decoder can tell a chosen band from the default.
bool band_option(const ParsedArgs &args, std::uint32_t &band, std::string &error) {
    band = 0;
    if (!args.has("band"))
        return true;
    unsigned long n = 0;
    if (!parse_count(args.value("band"), 1, 0xFFFFFFFFu, n)) {
        error = "--band needs a number of rows of at least 1";
        return false;
    }
    // Lossless: the upper bound passed to parse_count() is the largest 32-bit value.
    band = static_cast<std::uint32_t>(n);
    return true;
}

// The identity of a regular input file, which no output may be; "-" is standard input.
bool input_id(const std::string &input, os::FileId &id) {
    // Standard input has an identity only when it is redirected from a regular file. With `pngdib
    // decode - a.png < a.png` the id of a.png is found although no name was given; with a pipe
    // this returns false and `id` is not to be used.
    if (input == "-")
        return os::stream_kind(stdin) == os::FileKind::Regular && os::stream_id(stdin, id);
    return os::file_kind(input) == os::FileKind::Regular && os::file_id(input, id);
}

// Carries over just the two flags; the identities of input files are added by the caller, as
// run_decode() does. The flags contradict each other, so both commands that use this refuse the
// pair before calling it.
OutputOptions output_options(const ParsedArgs &args) {
    OutputOptions options;
    options.force = args.has("force");
    options.noClobber = args.has("no-clobber");
    return options;
}

// The format of the output: --format's, or the one its name asks for.
bool output_format(const ParsedArgs &args, const std::string &output, OutputFormat &format,
                   std::string &error) {
    // With --format the output's name is not looked at, so `--format ppm out.bin` is accepted.
    // Without it the name decides, and format_of_output() supplies the error text for a name it
    // refuses.
    if (!args.has("format"))
        return format_of_output(output, format, error);
    if (format_named(args.value("format"), format))
        return true;
    error = "--format needs bmp, pam, ppm, pgm or pnm";
    return false;
}

// Goes to standard error, which matters when decode writes the image itself to standard output: a
// warning there would corrupt the file.
void print_warnings(const std::string &input, const std::vector<std::string> &warnings) {
    for (const std::string &w : warnings)
        std::fprintf(stderr, "pngdib: %s: warning: %s\n", input.c_str(), w.c_str());
}

// Checks the whole command line before loading the plug-in, so a usage error gives status 2 even
// where the library is absent. After that, the request is filled, decoded in one call, and the
// outcome is turned into messages and a status.
int run_decode(const ParsedArgs &args) {
    std::string error;
    DecodeRequest request;
    if (args.operands.size() != 2)
        return usage_error("decode needs IN.png and OUT", "decode");
    // The band is checked first and the || stops at the first failure, so `error` holds the
    // message of the option that failed, and KXPNG_THREADS is not set when the band is already
    // wrong.
    if (!band_option(args, request.bandRows, error) || !threads_option(args, error))
        return usage_error(error, "decode");
    if (args.has("force") && args.has("no-clobber"))
        return usage_error("--force and --no-clobber exclude each other", "decode");
    if (!output_format(args, args.operands[1], request.format, error))
        return usage_error(error, "decode");
    auto plugin = load(args);
    if (!plugin)
        return kExitFailed;
    request.input = args.operands[0];
    request.output = args.operands[1];
    request.outputOptions = output_options(args);
    // Records which file is being read so that an output that is the same file by another path can
    // be refused. An input with no identity, such as a pipe, adds nothing to the list.
    if (os::FileId id; input_id(request.input, id))
        request.outputOptions.inputs.push_back(id);
    request.alpha = args.has("alpha");
    request.keepPartial = args.has("keep-partial");
    request.strict = args.has("strict");
    // The progress callback holds a reference to `bar`, so `bar` must stay alive for as long as
    // decode_image() can call it. With --quiet the bar is still made, but disabled, which keeps
    // the call below the same in both cases.
    ProgressBar bar("rows", !args.has("quiet"));
    request.progress = [&bar](std::uint32_t done, std::uint32_t total) { bar.update(done, total); };
    DecodeResult result = decode_image(*plugin, request);
    // Ends the bar before any warning or error is printed, so that messages do not mix with its
    // updates.
    bar.finish();
    // Warnings go with what was written; a failure says its cause alone.
    if (result.ok || result.partialKept)
        print_warnings(request.input, result.warnings);
    // A partial output is still a failure: with --keep-partial on a file cut short, `ok` is false
    // and `partialKept` true, so the warnings are printed, then the error, and the status is 1
    // although OUT exists.
    if (!result.ok) {
        std::fprintf(stderr, "pngdib: %s: %s\n", request.input.c_str(), result.error.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

// Does no reading itself: it validates, loads the plug-in and hands all the operands over in one
// request, since the JSON form is one document for all files.
int run_info(const ParsedArgs &args) {
    if (args.operands.empty())
        return usage_error("info needs at least one file", "info");
    // `error` is declared in the condition but stays in scope for the statement it controls, so
    // the message can be passed on from there.
    if (std::string error; !threads_option(args, error))
        return usage_error(error, "info");
    auto plugin = load(args);
    if (!plugin)
        return kExitFailed;
    InfoRequest request;
    request.files = args.operands;
    request.json = args.has("json");
    request.palette = args.has("palette");
    // The runner's result becomes the exit status unchanged: 0 only when every file was described.
    return run_info_report(*plugin, request);
}

int run_check_command(const ParsedArgs &args) {
    if (args.operands.empty())
        return usage_error("check needs at least one file", "check");
    // One asks for more lines and the other for fewer, so the pair is refused rather than letting
    // one win silently.
    if (args.has("verbose") && args.has("quiet"))
        return usage_error("-v and -q exclude each other", "check");
    if (std::string error; !threads_option(args, error))
        return usage_error(error, "check");
    auto plugin = load(args);
    if (!plugin)
        return kExitFailed;
    CheckRequest request;
    request.files = args.operands;
    request.verbose = args.has("verbose");
    request.quiet = args.has("quiet");
    request.json = args.has("json");
    return run_check(*plugin, request);
}

// Follows the same order as run_decode(), arguments first and plug-in after, but sets
// KXPNG_THREADS unconditionally, which overrides a value inherited from the environment.
int run_batch_command(const ParsedArgs &args) {
    BatchRequest request;
    std::string error;
    if (!args.has("out"))
        return usage_error("batch needs --out DIR", "batch");
    if (args.operands.empty())
        return usage_error("batch needs at least one file or folder", "batch");
    // Without -j the field keeps the default that BatchRequest gives it. A given count is at most
    // 1024 when it is narrowed, so the cast cannot lose anything.
    if (args.has("jobs")) {
        unsigned long n = 0;
        if (!parse_count(args.value("jobs"), 1, 1024, n))
            return usage_error("-j needs a number of threads from 1 to 1024", "batch");
        request.jobs = static_cast<unsigned>(n);
    }
    if (!band_option(args, request.bandRows, error))
        return usage_error(error, "batch");
    if (args.has("force") && args.has("no-clobber"))
        return usage_error("--force and --no-clobber exclude each other", "batch");
    // One format serves the whole batch, as there is no output name to derive it from. When the
    // option is absent, the && leaves request.format at its default.
    if (args.has("format") && !format_named(args.value("format"), request.format))
        return usage_error("--format needs bmp, pam, ppm, pgm or pnm", "batch");
    // Images are spread over the cores, one each: threads of the plug-in's own would only
    // compete with them.
    os::set_environment("KXPNG_THREADS", "1");
    auto plugin = load(args);
    if (!plugin)
        return kExitFailed;
    request.inputs = args.operands;
    // The value is certain to exist, because a missing --out was refused at the top.
    request.outDir = args.value("out");
    request.quiet = args.has("quiet");
    request.outputOptions = output_options(args);
    request.alpha = args.has("alpha");
    request.strict = args.has("strict");
    return run_batch(*plugin, request);
}

int run_version(const ParsedArgs &args) {
    // Printed before the plug-in is loaded, so pngdib's own version is shown even when the library
    // cannot be found; the status is then 1. A --plugin given before --version selects the library
    // reported.
    std::printf("pngdib %s\n", KXPNG_VERSION_STRING); // the release pngdib came with
    auto plugin = load(args);
    if (!plugin)
        return kExitFailed;
    std::printf("plug-in %s: %s\n", plugin->path.c_str(), plugin->get_ver());
    return kExitOk;
}

// One row of the dispatch table. `options` is the set accepted after the command's name, and `run`
// gets them already merged with those given before it. `run` is not called when help was asked
// for.
struct Command {
    const char *name;
    const char *help;
    std::vector<OptionDef> options;
    int (*run)(const ParsedArgs &);
};

// Each definition is the long name, the one-letter form (0 for none) and whether a value follows.
// These are shared so that an option has the same spelling in every list that holds it.
const OptionDef kPlugin{"plugin", 0, true}, kHelp{"help", 'h', false};
const OptionDef kForce{"force", 'f', false}, kNoClobber{"no-clobber", 'n', false};

// Built once, on the first lookup of a command, and kept for the life of the process. To add a
// command, write its help text and its run function and add a row here; run() needs no change.
const std::vector<Command> &commands() {
    static const std::vector<Command> list = {
        {"decode",
         kDecodeHelp,
         {kPlugin,
          kHelp,
          {"band", 0, true},
          {"threads", 0, true},
          {"quiet", 'q', false},
          kForce,
          kNoClobber,
          {"alpha", 0, false},
          {"keep-partial", 0, false},
          {"strict", 0, false},
          {"format", 0, true}},
         run_decode},
        {"info",
         kInfoHelp,
         {kPlugin, kHelp, {"json", 0, false}, {"palette", 0, false}, {"threads", 0, true}},
         run_info},
        {"check",
         kCheckHelp,
         {kPlugin,
          kHelp,
          {"json", 0, false},
          {"verbose", 'v', false},
          {"quiet", 'q', false},
          {"threads", 0, true}},
         run_check_command},
        {"batch",
         kBatchHelp,
         {kPlugin,
          kHelp,
          {"out", 'o', true},
          {"jobs", 'j', true},
          {"band", 0, true},
          {"quiet", 'q', false},
          kForce,
          kNoClobber,
          {"alpha", 0, false},
          {"strict", 0, false},
          {"format", 0, true}},
         run_batch_command},
    };
    return list;
}

// Splits the line at the command's name. For `--plugin p.so info a.png --json`, `leading` becomes
// {--plugin, p.so}, `at` stops at 2 on info, and {a.png, --json} is parsed with info's own
// options.
int run(const std::vector<std::string> &args) {
    // Options before the command are the program's own.
    std::size_t at = 0;
    std::vector<std::string> leading;
    // The size test lets a lone "-" end the loop, since that word means standard input and is not
    // an option.
    while (at < args.size() && args[at].size() > 1 && args[at][0] == '-') {
        leading.push_back(args[at]);
        // The path is taken along here because it does not start with a dash: otherwise the loop
        // would stop on it and it would be looked up as a command. With no word after it, --plugin
        // goes alone to parse_args().
        if (args[at] == "--plugin" && at + 1 < args.size())
            leading.push_back(args[++at]);
        ++at;
    }
    ParsedArgs global;
    std::string error;
    if (!parse_args(leading, {kPlugin, kHelp, {"version", 'V', false}}, global, error))
        return usage_error(error, nullptr);
    // Help and version are answered before the test for a missing command, since both are complete
    // requests without one. Help wins if both are given.
    if (global.has("help")) {
        std::fputs(kMainHelp, stdout);
        return kExitOk;
    }
    if (global.has("version"))
        return run_version(global);
    // Must come before args[at] is read below: with no words left, that index would be past the
    // end.
    if (at == args.size())
        return usage_error("no command given", nullptr);

    const std::string &name = args[at];
    for (const Command &command : commands()) {
        if (name != command.name)
            continue;
        // Starts from a copy of the leading options, so a --plugin given before the command
        // reaches load() just as one given after it does.
        ParsedArgs parsed = global;
        // `at` is a valid index here, so the start is at most args.end(); a command that is the
        // last word gives an empty list, and the command itself then complains about missing
        // operands.
        std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
        if (!parse_args(rest, command.options, parsed, error))
            return usage_error(error, command.name);
        // Tested before the command runs, so `pngdib decode --help` prints its text instead of an
        // error about missing operands, and needs no plug-in.
        if (parsed.has("help")) {
            std::fputs(command.help, stdout);
            return kExitOk;
        }
        return command.run(parsed);
    }
    return usage_error("unknown command '" + name + "'", nullptr);
}

} // namespace
} // namespace pngdib

// Sets up the process, then runs the command inside a try block, so that an exception such as a
// failed allocation ends in a message and a status instead of a call to std::terminate.
int main(int argc, char **argv) {
    // Before any other thread starts: they all block the signals, so the watcher takes them.
    pngdib::remove_temporaries_on_interrupt();
    pngdib::os::use_utf8_console();
    try {
        // Goes through the os layer rather than using argv directly, because on Windows the names
        // may be Unicode and patterns have to be expanded.
        std::vector<std::string> args = pngdib::os::arguments(argc, argv);
        return pngdib::run(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pngdib: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "pngdib: unexpected failure\n");
    }
    // Reached only after one of the handlers; the value is that of kExitFailed.
    return 1;
}
