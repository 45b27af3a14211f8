/*
 * Judges one chunk at a time against what the chunks before it have established. ChunkRules::check
 * asks place_rule, length_rule and value_rule, notes their findings in the walk, and only then
 * adds the chunk to the state (seen_, count_, paletteEntries_ and the rest), so the rules see
 * earlier chunks and not the current one. A rule that is kept returns a Finding with empty text,
 * which is how callers tell the two outcomes apart. Chunks must arrive complete and in file order,
 * with walk.ihdr already filled from the header, and finish comes once after the last of them.
 */
#include "chunk_rules.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace pngdib {
namespace {

// Letter case carries meaning in a chunk type: an upper-case first letter marks a critical chunk,
// and the third letter must be upper case.
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// The std::string on the left makes == compare characters; two plain char pointers would compare
// addresses.
bool contains(std::initializer_list<const char *> list, const std::string &type) {
    return std::any_of(list.begin(), list.end(), [&](const char *t) { return type == t; });
}

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

Finding found(Severity severity, const ChunkRecord &c, std::string text) {
    Finding f;
    f.severity = severity;
    f.offset = c.offset;
    f.text = std::move(text);
    return f;
}

// Chunk types of which a file holds at most one.
const std::initializer_list<const char *> kOnce = {"IHDR", "PLTE", "IEND", "gAMA", "cHRM", "sRGB",
                                                   "iCCP", "cICP", "mDCV", "cLLI", "sBIT", "bKGD",
                                                   "hIST", "tRNS", "pHYs", "tIME", "oFFs", "pCAL",
                                                   "sCAL", "sTER", "eXIf", "acTL"};

// What the keyword of a chunk is called, for the chunks that start with one.
const char *keyword_name(const std::string &type) {
    if (contains({"tEXt", "zTXt", "iTXt"}, type))
        return "keyword";
    if (type == "iCCP")
        return "profile name";
    if (type == "sPLT")
        return "palette name";
    return nullptr;
}

// Why the keyword that starts `data` breaks PNG's rule for keywords (1 to 79 printable
// Latin-1 characters, no space at either end, no two spaces together), "" when it keeps it.
// `cut` says `data` is the chunk's first bytes only.
std::string keyword_problem(const std::vector<std::uint8_t> &data, bool cut) {
    // The first zero ends the keyword, and whatever follows it (text, compressed data) is not
    // looked at here.
    const auto zero = std::find(data.begin(), data.end(), 0);
    // With no zero in sight, a short chunk that was kept whole, such as a tEXt holding just the
    // five bytes "Title", lacks its terminator.
    if (zero == data.end())
        return cut || data.size() > kKeywordBytes - 1 ? "is longer than 79 characters"
                                                      : "has no zero byte to end it";
    const std::size_t n = static_cast<std::size_t>(zero - data.begin());
    if (n == 0)
        return "is empty";
    if (n > kKeywordBytes - 1)
        return "is longer than 79 characters";
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = data[i];
        // The bytes 127 to 160 are refused along with those below 32, so the no-break space (160)
        // fails while 161 to 255 pass.
        if (b < 32 || (b > 126 && b < 161)) {
            char text[80];
            std::snprintf(text, sizeof text,
                          "holds the byte 0x%02X, which is not a printable Latin-1 character", b);
            return text;
        }
        // The bound keeps the look-ahead inside the keyword. Since this runs before the tests of
        // the two ends, a keyword that starts with two spaces is reported as having two together.
        if (b == ' ' && i + 1 < n && data[i + 1] == ' ')
            return "has two spaces together";
    }
    // An empty keyword has returned above, so both data[0] and data[n - 1] are bytes of the
    // keyword.
    if (data[0] == ' ')
        return "starts with a space";
    if (data[n - 1] == ' ')
        return "ends with a space";
    return "";
}

} // namespace

std::string chunk_at(const ChunkRecord &c) {
    return "the " + c.type + " chunk at byte " + grouped(c.offset);
}

bool is_known_chunk_type(const std::string &type) {
    return contains({"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "cHRM", "gAMA", "iCCP", "sBIT",
                     "sRGB", "cICP", "mDCV", "cLLI", "iTXt", "tEXt", "zTXt", "bKGD", "hIST",
                     "pHYs", "sPLT", "eXIf", "tIME", "acTL", "fcTL", "fdAT", "oFFs", "pCAL",
                     "sCAL", "sTER", "gIFg", "gIFx", "gIFt", "dSIG"},
                    type);
}

// Returns the first broken rule only, so the order of the tests decides which one is reported. The
// walk passes on types of four letters only, which the indexing of c.type relies on.
Finding ChunkRules::place_rule(const ChunkRecord &c, const IhdrFields &h) const {
    const bool afterIdat = seen_.count("IDAT") != 0, afterPlte = seen_.count("PLTE") != 0;
    const bool critical = is_upper(c.type[0]);
    if (count_ == 0 && c.type != "IHDR")
        return found(Severity::Fatal, c,
                     "the first chunk is " + c.type + "; a PNG file begins with IHDR");
    // Types outside kOnce, such as IDAT and tEXt, may repeat. A repeated critical chunk is fatal,
    // a repeated ancillary one is an error.
    if (seen_.count(c.type) && contains(kOnce, c.type))
        return found(critical ? Severity::Fatal : Severity::Error, c,
                     "a second " + c.type + " chunk at byte " + grouped(c.offset));
    if (critical && !contains({"IHDR", "PLTE", "IDAT", "IEND"}, c.type))
        return found(Severity::Fatal, c,
                     chunk_at(c) + " is of a critical type PNG does not define; the image cannot "
                                   "be shown without it");
    if (!is_upper(c.type[2]))
        return found(Severity::Error, c,
                     chunk_at(c) + " has the reserved bit set (its third letter is lower case)");
    // For IDAT, tEXt, IDAT: checking the tEXt chunk sets idatRunEnded_, and the second IDAT then
    // lands here. The flag is never cleared, so later IDAT chunks are reported too.
    if (c.type == "IDAT" && afterIdat && idatRunEnded_)
        return found(Severity::Fatal, c,
                     "the IDAT chunk at byte " + grouped(c.offset) +
                         " does not follow the previous one (the image data must be consecutive "
                         "IDAT chunks)");
    // Asked at the first IDAT only, so that a missing palette gives one finding and not one per
    // IDAT chunk.
    if (c.type == "IDAT" && !afterIdat && h.colorType == 3 && !afterPlte)
        return found(Severity::Fatal, c,
                     "an indexed-colour image needs a PLTE chunk before the image data (IDAT at "
                     "byte " +
                         grouped(c.offset) + ")");
    if (c.type == "PLTE" && (h.colorType == 0 || h.colorType == 4))
        return found(Severity::Error, c,
                     chunk_at(c) + " stands in a " + png_colour_type_name(h.colorType) + " image");
    // PLTE only has to precede the image data, while the others must precede PLTE as well: gAMA
    // after PLTE breaks the rule even when no IDAT has been seen.
    if (contains({"PLTE", "gAMA", "cHRM", "sRGB", "iCCP", "cICP", "mDCV", "cLLI", "sBIT"}, c.type) &&
        (afterIdat || (c.type != "PLTE" && afterPlte)))
        return found(Severity::Error, c,
                     chunk_at(c) + " must come before " + (c.type == "PLTE" ? "" : "PLTE and ") +
                         "the image data");
    if (contains({"bKGD", "hIST", "tRNS", "pHYs", "sPLT", "oFFs", "pCAL", "sCAL", "sTER", "acTL"},
                 c.type) &&
        afterIdat)
        return found(Severity::Error, c, chunk_at(c) + " must come before the image data");
    // hIST needs a palette in any image. bKGD and tRNS need one only in indexed-colour images,
    // where they refer to palette entries; elsewhere they hold sample values.
    if ((c.type == "hIST" || (h.colorType == 3 && contains({"bKGD", "tRNS"}, c.type))) && !afterPlte)
        return found(Severity::Error, c, chunk_at(c) + " must follow the PLTE chunk");
    return {};
}

// Works from the length in the chunk header, so it needs none of the data. check also uses an
// empty result as leave to run value_rule.
Finding ChunkRules::length_rule(const ChunkRecord &c, const IhdrFields &h) const {
    struct Fixed {
        const char *type;
        std::uint32_t length;
    };
    static const Fixed fixed[] = {{"IHDR", 13}, {"IEND", 0}, {"gAMA", 4}, {"cHRM", 32},
                                  {"sRGB", 1},  {"tIME", 7}, {"pHYs", 9}, {"oFFs", 9},
                                  {"cICP", 4},  {"acTL", 8}};
    for (const Fixed &f : fixed)
        if (c.type == f.type && c.length != f.length)
            return found(c.type == "IHDR" ? Severity::Fatal : Severity::Error, c,
                         chunk_at(c) + " has " + grouped(c.length) + " data bytes; it must have " +
                             std::to_string(f.length));
    // Picks the required length by colour type; the type without a case of its own takes the RGB
    // figure.
    auto by_colour = [&](std::uint32_t grey, std::uint32_t rgb, std::uint32_t palette) -> Finding {
        const std::uint32_t need = h.colorType == 0 || h.colorType == 4 ? grey
                                   : h.colorType == 3                   ? palette
                                                                        : rgb;
        if (c.length == need)
            return {};
        return found(Severity::Error, c,
                     chunk_at(c) + " has " + grouped(c.length) + " data bytes; a " +
                         png_colour_type_name(h.colorType) + " image needs " + std::to_string(need));
    };
    // A background is one 2-byte sample for grey, three of them for RGB and a single index byte
    // for a palette, whatever the bit depth.
    if (c.type == "bKGD")
        return by_colour(2, 6, 1);
    if (c.type == "sBIT") {
        // Indexed by colour type, one byte per channel; type 3 has 3 because the palette's entries
        // are RGB. The zeros stand at 1 and 5, which are no colour types, and switch the test off;
        // the <= 6 comes first to keep the index inside the table.
        static const std::uint32_t sbit[7] = {1, 0, 3, 3, 2, 0, 4};
        if (h.colorType <= 6 && sbit[h.colorType] && c.length != sbit[h.colorType])
            return found(Severity::Error, c,
                         chunk_at(c) + " has " + grouped(c.length) + " data bytes; a " +
                             png_colour_type_name(h.colorType) + " image needs " +
                             std::to_string(sbit[h.colorType]));
        return {};
    }
    if (c.type == "tRNS") {
        if (h.colorType == 4 || h.colorType == 6)
            return found(Severity::Error, c,
                         chunk_at(c) + " stands in an image that has an alpha channel");
        // Fewer alpha values than entries are fine: with 4 entries, 3 values pass and 5 do not.
        // paletteEntries_ comes from the PLTE chunk checked earlier.
        if (h.colorType == 3 && c.length > paletteEntries_)
            return found(Severity::Error, c,
                         chunk_at(c) + " holds " + grouped(c.length) + " alpha values for " +
                             std::to_string(paletteEntries_) + " palette entries");
        // Palette images are settled by now, so the 0 handed to by_colour is never used.
        return h.colorType == 3 ? Finding{} : by_colour(2, 6, 0);
    }
    if (c.type == "PLTE") {
        // A palette image cannot be shown from a palette it cannot read; other images only
        // suggest their colours with one.
        const Severity severity = h.colorType == 3 ? Severity::Fatal : Severity::Error;
        // 768 bytes make 256 entries, the most allowed; 771 make 257 and fail the second test,
        // while 770 leave a remainder of 2 and fail the first.
        const std::uint32_t entries = c.length / 3;
        if (c.length == 0 || c.length % 3 != 0)
            return found(severity, c,
                         chunk_at(c) + " has " + grouped(c.length) +
                             " data bytes: not a whole number of 3-byte entries");
        if (entries > 256)
            return found(severity, c,
                         chunk_at(c) + " holds " + grouped(entries) +
                             " entries; a palette has at most 256");
        // At 2 bits a pixel can name 1 << 2 = 4 entries, so a PLTE of 15 bytes (5 entries) is one
        // too many. This is an error and not fatal, as the pixels cannot reach the surplus. Depth
        // 8 is covered by the limit of 256.
        if (h.colorType == 3 && h.bitDepth < 8 && entries > (1u << h.bitDepth))
            return found(Severity::Error, c,
                         chunk_at(c) + " holds " + std::to_string(entries) + " entries; a " +
                             std::to_string(h.bitDepth) + "-bit image can use at most " +
                             std::to_string(1u << h.bitDepth));
    }
    return {};
}

// Called only when the length is right. The size tests are still needed before bytes are read,
// because c.data holds what the walk kept, and WalkOptions::keepLimit can make that less than the
// chunk's length.
Finding ChunkRules::value_rule(const ChunkRecord &c, const IhdrFields &h) const {
    const std::vector<std::uint8_t> &d = c.data;
    // walk_png has parsed h from this very chunk before the check. A header that is not the file's
    // first chunk is left to place_rule.
    if (c.type == "IHDR" && count_ == 0)
        if (std::string why = ihdr_problem(h); !why.empty())
            return found(Severity::Fatal, c, "IHDR: " + why);
    if (const char *name = keyword_name(c.type))
        if (std::string why = keyword_problem(d, c.dataCut); !why.empty())
            return found(Severity::Error, c, chunk_at(c) + ": its " + name + " " + why);
    // The bytes from d[2] on are month, day, hour, minute and second, each tested against its own
    // range; second 60 is allowed for a leap second. The year in d[0] and d[1] may be anything.
    if (c.type == "tIME" && d.size() == 7 &&
        (d[2] < 1 || d[2] > 12 || d[3] < 1 || d[3] > 31 || d[4] > 23 || d[5] > 59 || d[6] > 60))
        return found(Severity::Error, c, chunk_at(c) + " holds no valid date and time");
    if (c.type == "gAMA" && d.size() == 4 && be32(d.data()) == 0)
        return found(Severity::Error, c, chunk_at(c) + " gives gamma 0, which PNG does not allow");
    if (c.type == "pHYs" && d.size() == 9 && d[8] > 1)
        return found(Severity::Error, c,
                     chunk_at(c) + " gives unit " + std::to_string(d[8]) +
                         "; PNG has 0 (none) and 1 (metre)");
    if (c.type == "sRGB" && d.size() == 1 && d[0] > 3)
        return found(Severity::Error, c,
                     chunk_at(c) + " gives rendering intent " + std::to_string(d[0]) +
                         "; PNG has 0 to 3");
    // seen_ does not hold the current chunk yet, so the finding falls on whichever of the two
    // comes later.
    if ((c.type == "sRGB" && seen_.count("iCCP")) || (c.type == "iCCP" && seen_.count("sRGB")))
        return found(Severity::Error, c,
                     chunk_at(c) + " follows an " + (c.type == "sRGB" ? "iCCP" : "sRGB") +
                         " chunk; a file holds one or the other");
    if (c.type == "sBIT") {
        // Palette entries have 8-bit samples however few bits an index takes, so a 2-bit indexed
        // image may still give 8 here.
        const unsigned depth = h.colorType == 3 ? 8 : h.bitDepth;
        for (std::uint8_t bits : d)
            if (bits == 0 || bits > depth)
                return found(Severity::Error, c,
                             chunk_at(c) + " gives " + std::to_string(bits) +
                                 " significant bits for samples of " + std::to_string(depth) +
                                 " bits; PNG allows 1 to " + std::to_string(depth));
    }
    // Indices start at 0: with 16 entries, 15 is the last good one and 16 is reported.
    if (c.type == "bKGD" && h.colorType == 3 && d.size() == 1 && d[0] >= paletteEntries_)
        return found(Severity::Error, c,
                     chunk_at(c) + " names palette index " + std::to_string(d[0]) +
                         "; the palette has " + std::to_string(paletteEntries_) + " entries");
    return {};
}

void ChunkRules::check(const ChunkRecord &c, ChunkWalk &walk, const Finding *crc) {
    const IhdrFields &h = walk.ihdr;
    const bool known = is_known_chunk_type(c.type);
    if (crc && !known)
        walk.note(*crc);
    // Both are worked out before anything is noted, because the length result is needed twice: as
    // a finding, and as the condition for reading values.
    const Finding place = place_rule(c, h);
    const Finding length = length_rule(c, h);
    // At most one of the two is noted. A misplaced chunk with a wrong length shows just its place,
    // yet the length still keeps value_rule from running.
    if (!place.text.empty())
        walk.note(place);
    else if (!length.text.empty())
        walk.note(length);
    if (crc && known)
        walk.note(*crc);
    // Values are read only where the chunk has the length that holds them.
    if (length.text.empty())
        if (Finding value = value_rule(c, h); !value.text.empty())
            walk.note(value);
    // The state changes from here on must stay after the rules. Adding the type to seen_ earlier
    // would make every first IHDR look like a second one.
    if (seen_.count("IDAT") && c.type != "IDAT")
        idatRunEnded_ = true;
    // Counted even when the PLTE chunk had a finding, since later tRNS and bKGD chunks are
    // measured against it.
    if (c.type == "PLTE")
        paletteEntries_ = c.length / 3;
    seen_.insert(c.type);
    lastType_ = c.type;
    ++count_;
}

// walk_png gets here only when its loop ran to IEND or to the file's end; a walk broken off
// earlier has noted its own fatal finding. A missing IEND takes precedence over missing image
// data, so there is one finding at most.
void ChunkRules::finish(ChunkWalk &walk) const {
    Finding f;
    f.severity = Severity::Fatal;
    f.offset = walk.fileBytes;
    // lastType_ is empty when nothing follows the signature: an 8-byte file gives "the file ends
    // at byte 8 without an IEND chunk".
    if (!seen_.count("IEND"))
        f.text = "the file ends at byte " + grouped(walk.fileBytes) +
                 (lastType_.empty() ? std::string() : ", after the " + lastType_ + " chunk,") +
                 " without an IEND chunk";
    else if (!seen_.count("IDAT"))
        f.text = "there is no IDAT chunk: the file holds no image data";
    if (!f.text.empty())
        walk.note(f);
}

} // namespace pngdib
