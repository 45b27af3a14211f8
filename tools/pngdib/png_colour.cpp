// The colour chunks read for people: sRGB, iCCP, cICP, bKGD, sPLT, hIST, and eXIf's header.
#include <algorithm>
#include <cstdio>

#include "chunk_walk.h"
#include "json.h"
#include "png_meta.h"

namespace pngdib {
namespace {

unsigned be16(const std::uint8_t *p) { return unsigned(p[0]) << 8 | p[1]; }

// The Latin-1 text up to the first zero byte from `at`, `at` moved past the zero; false when
// there is none.
bool zero_ended(const Bytes &data, std::size_t &at, std::string &out) {
    // `at` must not exceed the size on entry. When the zero is the last byte, `at` ends up equal
    // to data.size(), so callers test it before reading on.
    const auto end = std::find(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), 0);
    if (end == data.end())
        return false;
    out = latin1_to_utf8(std::string(data.begin() + static_cast<std::ptrdiff_t>(at), end));
    at = static_cast<std::size_t>(end - data.begin()) + 1;
    return true;
}

// ITU-T H.273's names for the code points PNG images use.
const char *primaries_name(unsigned v) {
    // Null for a code without a name here; code_points_text then prints the bare number.
    switch (v) {
    case 1:
        return "BT.709";
    case 4:
        return "BT.470 M";
    case 5:
        return "BT.601 625-line";
    case 6:
        return "BT.601 525-line";
    case 7:
        return "SMPTE 240M";
    case 8:
        return "generic film";
    case 9:
        return "BT.2020";
    case 10:
        return "CIE XYZ (SMPTE ST 428-1)";
    case 11:
        return "DCI-P3 (SMPTE RP 431-2)";
    case 12:
        return "Display P3 (SMPTE EG 432-1)";
    case 22:
        return "EBU Tech. 3213-E";
    default:
        return nullptr;
    }
}

const char *transfer_name(unsigned v) {
    // Codes 1, 6, 14 and 15 share a name because H.273 gives them the same curve; code_points_text
    // adds the number, which keeps them apart.
    switch (v) {
    case 1:
    case 6:
    case 14:
    case 15:
        return "BT.709";
    case 4:
        return "gamma 2.2";
    case 5:
        return "gamma 2.8";
    case 7:
        return "SMPTE 240M";
    case 8:
        return "linear";
    case 9:
        return "logarithmic (100:1)";
    case 10:
        return "logarithmic (316:1)";
    case 11:
        return "IEC 61966-2-4";
    case 12:
        return "BT.1361";
    case 13:
        return "sRGB";
    case 16:
        return "PQ (SMPTE ST 2084)";
    case 17:
        return "SMPTE ST 428-1";
    case 18:
        return "HLG (ARIB STD-B67)";
    default:
        return nullptr;
    }
}

std::string grouped_list(const std::vector<unsigned> &values, std::size_t shown) {
    std::string out;
    for (std::size_t i = 0; i < values.size() && i < shown; ++i)
        out += (i ? ", " : "") + grouped(values[i]);
    if (values.size() > shown)
        out += ", ...";
    return out;
}

} // namespace

const char *rendering_intent_name(unsigned intent) {
    static const char *const names[4] = {"perceptual", "relative colorimetric", "saturation",
                                         "absolute colorimetric"};
    return intent < 4 ? names[intent] : nullptr;
}

// Empty for a chunk that is not one byte long. 0 gives "0 (perceptual)"; 7 is past the four names
// and gives "7 (not an intent PNG defines)".
std::string rendering_intent_text(const Bytes &srgb) {
    if (srgb.size() != 1)
        return "";
    const char *name = rendering_intent_name(srgb[0]);
    return std::to_string(srgb[0]) + " (" + (name ? name : "not an intent PNG defines") + ")";
}

// False only when no zero byte ends the name. Later trouble still returns true with the reason in
// out.problem, so that the name can be shown; icc_profile_text prints the problem in place of the
// size.
bool icc_profile_of(const Bytes &iccp, IccProfile &out, std::size_t limit) {
    out = IccProfile{};
    std::size_t at = 0;
    if (!zero_ended(iccp, at, out.name))
        return false;
    if (at >= iccp.size()) {
        out.problem = "the chunk ends before its compression method";
        return true;
    }
    // The compression method byte after the name is stepped over: in a chunk of 105 bytes with a
    // 3-letter name, `at` is 4 and 100 compressed bytes remain. The check above keeps this
    // subtraction from wrapping.
    out.compressedBytes = iccp.size() - at - 1;
    // Inflates only to count: the callback drops the bytes, so the profile is not held in memory,
    // and `limit` bounds the work.
    out.bytes = inflate_bounded(
        iccp.data() + at + 1, iccp.size() - at - 1, limit, [](const std::uint8_t *, std::size_t) {},
        "the compressed profile", out.problem);
    return true;
}

std::string icc_profile_text(const IccProfile &p) {
    std::string out = json_quote(p.name) + ", ";
    out += p.problem.empty() ? grouped(p.bytes) + " bytes" : p.problem;
    return out + " (" + grouped(p.compressedBytes) + " compressed)";
}

bool code_points_of(const Bytes &cicp, CodePoints &out) {
    if (cicp.size() != 4)
        return false;
    out = CodePoints{cicp[0], cicp[1], cicp[2], cicp[3] != 0};
    return true;
}

// The values 9, 16, 0 and full range read "BT.2020 (9) primaries, PQ (SMPTE ST 2084) (16) transfer
// function, RGB (matrix 0), full range".
std::string code_points_text(const CodePoints &c) {
    auto named = [](const char *name, unsigned v) {
        return name ? std::string(name) + " (" + std::to_string(v) + ")"
                    : "code point " + std::to_string(v);
    };
    return named(primaries_name(c.primaries), c.primaries) + " primaries, " +
           named(transfer_name(c.transfer), c.transfer) + " transfer function, " +
           (c.matrix == 0 ? std::string("RGB (matrix 0)") : "matrix " + std::to_string(c.matrix)) +
           (c.fullRange ? ", full range" : ", narrow range");
}

// False means a length that does not fit the colour type. An index beyond the palette or a sample
// beyond the bit depth still returns true, but with colourKnown false.
bool background_of(const Bytes &bkgd, int colorType, int bitDepth, const Bytes &palette,
                   Background &out) {
    out = Background{};
    if (colorType == 3) {
        if (bkgd.size() != 1)
            return false;
        out.index = bkgd[0];
        // The palette is RGB triples: index 5 starts at byte 15 and needs a palette of at least 18
        // bytes.
        const std::size_t at = 3 * std::size_t{bkgd[0]};
        out.colourKnown = at + 3 <= palette.size();
        if (out.colourKnown) {
            out.red = palette[at];
            out.green = palette[at + 1];
            out.blue = palette[at + 2];
        }
        return true;
    }
    // Types 0 and 4 are grey with one sample, the others have three; a sample takes two bytes
    // whatever the bit depth.
    const std::size_t samples = colorType == 0 || colorType == 4 ? 1 : 3;
    if (bkgd.size() != 2 * samples)
        return false;
    for (std::size_t i = 0; i < samples; ++i)
        out.samples.push_back(be16(bkgd.data() + 2 * i));
    // Brings a sample to 8 bits. 16-bit ones keep their high byte; smaller ones are scaled so that
    // the largest value becomes 255: at depth 4, 10 gives 10 * 255 / 15 = 170.
    auto eight = [bitDepth](unsigned v) -> std::uint8_t {
        if (bitDepth == 16)
            return static_cast<std::uint8_t>(v >> 8);
        if (bitDepth < 1 || bitDepth > 8 || v > (1u << bitDepth) - 1)
            return 0;
        return static_cast<std::uint8_t>(v * 255 / ((1u << bitDepth) - 1));
    };
    out.colourKnown = bitDepth >= 1 && bitDepth <= 16 &&
                      std::all_of(out.samples.begin(), out.samples.end(), [bitDepth](unsigned v) {
                          return bitDepth == 16 || v <= (1u << bitDepth) - 1;
                      });
    out.red = eight(out.samples[0]);
    out.green = eight(out.samples[samples == 1 ? 0 : 1]);
    out.blue = eight(out.samples[samples == 1 ? 0 : 2]);
    return true;
}

std::string background_text(const Background &b, int bitDepth) {
    char colour[16] = "";
    if (b.colourKnown)
        std::snprintf(colour, sizeof colour, "#%02X%02X%02X", b.red, b.green, b.blue);
    // Relies on background_of setting index only for palette images; for the others samples must
    // hold one or three values, which the code below indexes without a check.
    if (b.index >= 0)
        return "palette index " + std::to_string(b.index) +
               (b.colourKnown ? std::string(", ") + colour : std::string(", beyond the palette"));
    const std::string of = bitDepth >= 1 && bitDepth <= 16 ? " of " + grouped((1u << bitDepth) - 1)
                                                           : std::string();
    std::string out = b.samples.size() == 1
                          ? "grey " + grouped(b.samples[0]) + of
                          : "red " + grouped(b.samples[0]) + ", green " + grouped(b.samples[1]) +
                                ", blue " + grouped(b.samples[2]) + of;
    return out + (b.colourKnown ? std::string(" (") + colour + ")" : " (beyond the bit depth)");
}

bool suggested_palette_of(const Bytes &splt, SuggestedPalette &out) {
    out = SuggestedPalette{};
    std::size_t at = 0;
    if (!zero_ended(splt, at, out.name) || at >= splt.size())
        return false;
    out.sampleDepth = splt[at];
    // An entry is four samples and a 2-byte frequency: 4 * 2 + 2 = 10 bytes at depth 16, 4 + 2 = 6
    // at depth 8. Any other depth is counted with 6 and named in problem.
    const std::size_t entryBytes = out.sampleDepth == 16 ? 10 : 6;
    const std::size_t rest = splt.size() - at - 1;
    // Whole entries only: 20 bytes at depth 8 make 3 entries, and the 2 bytes left over are
    // reported below.
    out.entries = rest / entryBytes;
    if (out.sampleDepth != 8 && out.sampleDepth != 16)
        out.problem = "sample depth " + std::to_string(out.sampleDepth) + " is neither 8 nor 16";
    else if (rest % entryBytes)
        out.problem = "its entries are not whole";
    return true;
}

std::string suggested_palette_text(const SuggestedPalette &s) {
    return json_quote(s.name) + ": " + grouped(s.entries) + " entries of " +
           std::to_string(s.sampleDepth) + "-bit samples" +
           (s.problem.empty() ? std::string() : " (" + s.problem + ")");
}

std::vector<unsigned> histogram_of(const Bytes &hist) {
    std::vector<unsigned> counts;
    // An odd last byte is left out: 5 bytes give 2 counts.
    for (std::size_t i = 0; i + 2 <= hist.size(); i += 2)
        counts.push_back(be16(hist.data() + i));
    return counts;
}

std::string histogram_text(const std::vector<unsigned> &counts) {
    return grouped(counts.size()) + " entries: " + grouped_list(counts, 8);
}

std::string exif_byte_order(const Bytes &exif) {
    if (exif.size() >= 2 && exif[0] == 'M' && exif[1] == 'M')
        return "big-endian (MM)";
    if (exif.size() >= 2 && exif[0] == 'I' && exif[1] == 'I')
        return "little-endian (II)";
    return "byte order unknown";
}

// `bytes` is passed apart from the data, of which only the first two bytes are read; exif may
// therefore be just the chunk's start.
std::string exif_text(const Bytes &exif, std::uint64_t bytes) {
    return grouped(bytes) + " bytes, " + exif_byte_order(exif);
}

} // namespace pngdib
