/*
 * Reads a PNG file front to back and keeps the first thing found wrong with its structure.
 * walk_png opens the file through PngFile, tests the signature, then takes one chunk at a time:
 * header, data and CRC, then ChunkRules, which judges the chunk by what came before it. The header
 * fields are stored in the walk before the rules run, because several rules depend on the colour
 * type. A broken rule or CRC is noted and the walk goes on, so later chunks are still recorded;
 * damage that leaves the next chunk's position unknown ends it.
 */
#include "chunk_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include <zlib.h>

#include "file_host.h"
#include "os.h"

namespace pngdib {
namespace {

const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;
constexpr std::size_t kReadBytes = 64 * 1024;

std::uint32_t be32(const std::uint8_t *p) {
    // Each of the first three bytes is widened to unsigned 32 bits before its shift; as a plain
    // int, a first byte of 0x80 or more would run into the sign bit. 00 00 00 0D gives 13.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

std::string type_text(const std::uint8_t *t) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // Escaping keeps control bytes out of messages. A type of four letters, the only kind that
        // reaches ChunkRules, comes out unchanged.
        if (t[i] >= 0x20 && t[i] < 0x7F) {
            out += static_cast<char>(t[i]);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", t[i]);
            out += esc;
        }
    }
    return out;
}

std::string hex8(std::uint32_t v) {
    char text[12];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

bool contains(std::initializer_list<const char *> list, const std::string &type) {
    return std::any_of(list.begin(), list.end(), [&](const char *t) { return type == t; });
}

// Chunks kept always: small, and the order and length rules read them.
bool kept_always(const std::string &type) {
    return contains({"IHDR", "PLTE", "tRNS", "tIME", "sBIT", "bKGD", "gAMA", "cHRM", "pHYs", "sRGB"},
                    type);
}

// The file's signature, or why it is not a PNG signature.
std::string signature_problem(const std::uint8_t *bytes, std::size_t got) {
    if (got >= 8 && std::memcmp(bytes, kSignature, 8) == 0)
        return "";
    // A short read that matches so far is a cut file, not a foreign one. An empty file lands here
    // too, as comparing zero bytes finds no difference.
    if (got < 8 && std::memcmp(bytes, kSignature, got) == 0)
        return "the file ends inside the PNG signature, after " + std::to_string(got) + " bytes";
    // Byte 0 is left out, so a file in which only that byte changed still counts as a damaged PNG.
    // The length test keeps the comparison within the bytes read.
    if (got < 4 || std::memcmp(bytes + 1, "PNG", 3) != 0)
        return "not a PNG file (it does not start with the PNG signature)";
    // The signature's CR LF, its lone LF and its 0x1A are there to catch transfers that
    // convert line ends or drop the eighth bit.
    const bool lineEnds = got >= 8 && (bytes[4] != 0x0D || bytes[5] != 0x0A || bytes[7] != 0x0A) &&
                          bytes[0] == 0x89 && bytes[6] == 0x1A;
    if (lineEnds)
        return "the PNG signature is damaged: its line-end bytes differ, as after a text-mode "
               "transfer that converts line ends";
    // The loop stops inside the bytes read, since a full or partial match has already returned. A
    // transfer that clears the eighth bit turns 0x89 into 0x09 and gives wrong = 0.
    std::size_t wrong = 0;
    while (wrong < got && bytes[wrong] == kSignature[wrong])
        ++wrong;
    char detail[64];
    std::snprintf(detail, sizeof detail, "byte %zu is 0x%02X where 0x%02X belongs", wrong,
                  bytes[wrong], kSignature[wrong]);
    return std::string("the PNG signature is damaged: ") + detail +
           (wrong == 0 ? " (the eighth bit was lost, as in a 7-bit transfer)" : "");
}

// Order, count and length rules, chunk by chunk, remembering what the file held so far.
class ChunkRules {
public:
    // The first rule `c` breaks at its place in the file, "" when none.
    std::string check(const ChunkRecord &c, const ChunkWalk &walk);
    // The rules that only the end of the file can tell.
    std::string finish(const ChunkWalk &walk) const;

private:
    std::string length_rule(const ChunkRecord &c, const IhdrFields &h) const;
    std::string place_rule(const ChunkRecord &c, const IhdrFields &h) const;

    // The current chunk's type is added only after its rules have run, so finding it here means a
    // second one.
    std::set<std::string> seen_;
    std::size_t count_ = 0;
    bool idatRunEnded_ = false; // a chunk other than IDAT followed the image data
    std::string lastType_;
    std::uint32_t paletteEntries_ = 0;
};

std::string at(const ChunkRecord &c) {
    return "the " + c.type + " chunk at byte " + grouped(c.offset);
}

// Called only when place_rule found nothing, so in an indexed image the palette has already been
// counted when tRNS is compared with it.
std::string ChunkRules::length_rule(const ChunkRecord &c, const IhdrFields &h) const {
    struct Fixed {
        const char *type;
        std::uint32_t length;
    };
    static const Fixed fixed[] = {{"IHDR", 13}, {"IEND", 0}, {"gAMA", 4}, {"cHRM", 32},
                                  {"sRGB", 1},  {"tIME", 7}, {"pHYs", 9}, {"oFFs", 9}};
    for (const Fixed &f : fixed)
        if (c.type == f.type && c.length != f.length)
            return at(c) + " has " + grouped(c.length) + " data bytes; it must have " +
                   std::to_string(f.length);
    auto by_colour = [&](const char *what, std::uint32_t grey, std::uint32_t rgb,
                         std::uint32_t palette) -> std::string {
        // Colour types not named here take the RGB length. For bKGD that is one 2-byte sample for
        // grey, three for RGB (6 bytes) and a 1-byte index for a palette.
        std::uint32_t need = h.colorType == 0 || h.colorType == 4 ? grey
                             : h.colorType == 3                   ? palette
                                                                  : rgb;
        if (c.type != what || c.length == need)
            return "";
        return at(c) + " has " + grouped(c.length) + " data bytes; a " +
               png_colour_type_name(h.colorType) + " image needs " + std::to_string(need);
    };
    std::string wrong = by_colour("bKGD", 2, 6, 1);
    if (wrong.empty() && c.type == "sBIT") {
        // Indexed by colour type, one byte per channel; type 3 has 3 because palette entries are
        // RGB. The zeros at 1 and 5 are not colour types, and no length is checked for them.
        static const std::uint32_t sbit[7] = {1, 0, 3, 3, 2, 0, 4};
        if (h.colorType <= 6 && sbit[h.colorType] && c.length != sbit[h.colorType])
            wrong = at(c) + " has " + grouped(c.length) + " data bytes; a " +
                    png_colour_type_name(h.colorType) + " image needs " +
                    std::to_string(sbit[h.colorType]);
    }
    // An indexed image may give fewer alpha values than palette entries, the rest being opaque, so
    // only an excess is wrong, such as 17 values for 16 entries. The 0 passed to by_colour is
    // never used, as colour type 3 does not get that far.
    if (wrong.empty() && c.type == "tRNS") {
        if (h.colorType == 4 || h.colorType == 6)
            wrong = at(c) + " stands in an image that has an alpha channel";
        else if (h.colorType == 3 && c.length > paletteEntries_)
            wrong = at(c) + " holds " + grouped(c.length) + " alpha values for " +
                    std::to_string(paletteEntries_) + " palette entries";
        else if (h.colorType != 3)
            wrong = by_colour("tRNS", 2, 6, 0);
    }
    // The bytes are a 2-byte year, for which any value passes, then month, day, hour, minute and
    // second; second 60 allows for a leap second. The size test is needed because the kept data
    // can be shorter than the chunk.
    if (wrong.empty() && c.type == "tIME" && c.data.size() == 7) {
        const std::uint8_t *t = c.data.data();
        if (t[2] < 1 || t[2] > 12 || t[3] < 1 || t[3] > 31 || t[4] > 23 || t[5] > 59 || t[6] > 60)
            wrong = at(c) + " holds no valid date and time";
    }
    if (wrong.empty() && c.type == "PLTE") {
        // A 4-bit indexed image can address 16 colours, so 48 bytes pass and 51, which make 17
        // entries, do not. At 8 bits the general limit of 256 is enough.
        const std::uint32_t entries = c.length / 3;
        if (c.length == 0 || c.length % 3 != 0)
            wrong = at(c) + " has " + grouped(c.length) +
                    " data bytes: not a whole number of 3-byte entries";
        else if (entries > 256)
            wrong = at(c) + " holds " + grouped(entries) + " entries; a palette has at most 256";
        else if (h.colorType == 3 && h.bitDepth < 8 && entries > (1u << h.bitDepth))
            wrong = at(c) + " holds " + std::to_string(entries) + " entries; a " +
                    std::to_string(h.bitDepth) + "-bit image can use at most " +
                    std::to_string(1u << h.bitDepth);
    }
    return wrong;
}

// The order of the tests decides which message a chunk that breaks several rules gets. Letters 0
// and 2 can be read without a length test, as walk_png lets only four-letter types through.
std::string ChunkRules::place_rule(const ChunkRecord &c, const IhdrFields &h) const {
    const bool afterIdat = seen_.count("IDAT") != 0, afterPlte = seen_.count("PLTE") != 0;
    static const std::initializer_list<const char *> once = {"IHDR", "PLTE", "IEND", "gAMA", "cHRM",
                                                             "sRGB", "iCCP", "sBIT", "bKGD", "hIST",
                                                             "tRNS", "pHYs", "tIME", "oFFs", "pCAL",
                                                             "sCAL", "sTER", "eXIf"};
    if (count_ == 0 && c.type != "IHDR")
        return "the first chunk is " + c.type + "; a PNG file begins with IHDR";
    if (seen_.count(c.type) && contains(once, c.type))
        return "a second " + c.type + " chunk at byte " + grouped(c.offset);
    if (is_upper(c.type[0]) && !contains({"IHDR", "PLTE", "IDAT", "IEND"}, c.type))
        return at(c) + " is of a critical type PNG does not define; the image cannot be shown "
                       "without it";
    if (!is_upper(c.type[2]))
        return at(c) + " has the reserved bit set (its third letter is lower case)";
    // In the sequence IDAT, tEXt, IDAT the second IDAT fails, because checking the tEXt chunk set
    // idatRunEnded_.
    if (c.type == "IDAT" && afterIdat && idatRunEnded_)
        return "the IDAT chunk at byte " + grouped(c.offset) +
               " does not follow the previous one (the image data must be consecutive IDAT "
               "chunks)";
    if (c.type == "IDAT" && !afterIdat && h.colorType == 3 && !afterPlte)
        return "an indexed-colour image needs a PLTE chunk before the image data (IDAT at "
               "byte " +
               grouped(c.offset) + ")";
    if (c.type == "PLTE" && (h.colorType == 0 || h.colorType == 4))
        return at(c) + " stands in a " + std::string(png_colour_type_name(h.colorType)) + " image";
    if (contains({"PLTE", "gAMA", "cHRM", "sRGB", "iCCP", "sBIT"}, c.type) &&
        (afterIdat || (c.type != "PLTE" && afterPlte)))
        return at(c) + " must come before " + (c.type == "PLTE" ? "" : "PLTE and ") +
               "the image data";
    if (contains({"bKGD", "hIST", "tRNS", "pHYs", "sPLT", "oFFs", "pCAL", "sCAL", "sTER"}, c.type) &&
        afterIdat)
        return at(c) + " must come before the image data";
    // hIST needs a palette in every image; bKGD and tRNS need one only in indexed images, where
    // they refer to its entries.
    if ((c.type == "hIST" || (h.colorType == 3 && contains({"bKGD", "tRNS"}, c.type))) && !afterPlte)
        return at(c) + " must follow the PLTE chunk";
    return "";
}

// Place comes first, then length, then the IHDR values, so each step can rely on the one before: a
// 5-byte IHDR is reported for its length, not for the zero width of fields that were never filled.
// The state is updated even when a rule was broken, so later chunks are judged by what the file
// really holds.
std::string ChunkRules::check(const ChunkRecord &c, const ChunkWalk &walk) {
    std::string problem = place_rule(c, walk.ihdr);
    if (problem.empty())
        problem = length_rule(c, walk.ihdr);
    if (problem.empty() && c.type == "IHDR")
        if (std::string why = ihdr_problem(walk.ihdr); !why.empty())
            problem = "IHDR: " + why;
    if (seen_.count("IDAT") && c.type != "IDAT")
        idatRunEnded_ = true;
    if (c.type == "PLTE")
        paletteEntries_ = c.length / 3;
    seen_.insert(c.type);
    lastType_ = c.type;
    ++count_;
    return problem;
}

// IEND is missing here only when the chunks ran out exactly at the end of the file, since a cut
// chunk makes walk_png return earlier. After a bare signature lastType_ is empty and the message
// names no chunk.
std::string ChunkRules::finish(const ChunkWalk &walk) const {
    if (!seen_.count("IEND"))
        return "the file ends at byte " + grouped(walk.fileBytes) +
               (lastType_.empty() ? std::string() : ", after the " + lastType_ + " chunk,") +
               " without an IEND chunk";
    if (!seen_.count("IDAT"))
        return "there is no IDAT chunk: the file holds no image data";
    return "";
}

IhdrFields parse_ihdr(const std::vector<std::uint8_t> &d) {
    return d.size() < 13 ? IhdrFields{} : ihdr_fields(d.data());
}

// Reads `length` data bytes and the CRC of the chunk whose header is in `head`; checks the CRC
// and keeps up to `keep` bytes. False when the file ends first.
bool read_body(PngFile &file, const std::uint8_t *head, std::uint32_t length, bool checkCrc,
               std::uint32_t keep, ChunkRecord &c) {
    // The CRC covers the type bytes and the data but not the length field, hence head + 4.
    std::uint32_t crc = checkCrc ? static_cast<std::uint32_t>(crc32(0, head + 4, 4)) : 0;
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(kReadBytes, length ? length : 1));
    bool keepAll = keep >= length;
    for (std::uint32_t left = length; left;) {
        const std::size_t want = std::min<std::size_t>(buffer.size(), left);
        if (file.read(buffer.data(), want) != want)
            return false;
        if (checkCrc)
            crc = static_cast<std::uint32_t>(crc32(crc, buffer.data(), static_cast<uInt>(want)));
        // Every block is read, but only what still fits under keep is stored. With keep 100,000
        // and a chunk of 150,000 bytes, the first block adds 65,536, the second 34,464 and the
        // third nothing.
        const std::size_t room = keep > c.data.size() ? keep - c.data.size() : 0;
        c.data.insert(c.data.end(), buffer.begin(),
                      buffer.begin() + static_cast<std::ptrdiff_t>(std::min(room, want)));
        left -= static_cast<std::uint32_t>(want);
    }
    c.dataCut = !keepAll;
    std::uint8_t stored[4];
    if (file.read(stored, 4) != 4)
        return false;
    c.crcChecked = checkCrc;
    c.storedCrc = be32(stored);
    c.computedCrc = crc;
    c.crcOk = checkCrc && c.storedCrc == crc;
    return true;
}

} // namespace

IhdrFields ihdr_fields(const std::uint8_t *d) {
    IhdrFields h;
    h.present = true;
    h.width = be32(d);
    h.height = be32(d + 4);
    h.bitDepth = d[8];
    h.colorType = d[9];
    h.compression = d[10];
    h.filter = d[11];
    h.interlace = d[12];
    return h;
}

PngFile::~PngFile() {
    // Only file_ is owned; the bytes behind memory_ are borrowed and must not be freed here.
    if (file_)
        std::fclose(file_);
}

bool PngFile::open(const std::string &path, std::string &why) {
    if (is_held(path)) {
        memory_ = held_input(path, why);
        size_ = memory_ ? memory_->size() : 0;
        return memory_ != nullptr;
    }
    std::error_code ec;
    size_ = std::filesystem::file_size(os::to_path(path), ec);
    // A failed size query leaves ec set and skips the open. Clearing errno in between keeps an
    // older value out of the message, which then falls back to the text of ec.
    errno = 0;
    file_ = ec ? nullptr : os::open_file(path, "rb");
    if (!file_)
        why = std::string("cannot open: ") + (errno ? std::strerror(errno)
                                              : ec  ? ec.message()
                                                    : "unknown reason");
    return file_ != nullptr;
}

bool PngFile::seek(std::uint64_t position) {
    // read uses at_ only for held bytes; an ordinary file keeps its own position. For held bytes,
    // seeking to exactly size_ succeeds and the next read returns 0.
    at_ = position;
    return memory_ ? position <= size_ : os::seek64(file_, position);
}

std::size_t PngFile::read(void *buffer, std::size_t bytes) {
    if (!memory_)
        return std::fread(buffer, 1, bytes, file_);
    const std::uint64_t left = at_ < size_ ? size_ - at_ : 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, left));
    if (n)
        std::memcpy(buffer, memory_->data() + at_, n);
    at_ += n;
    return n;
}

const ChunkRecord *ChunkWalk::find(const char *type) const {
    for (const ChunkRecord &c : chunks)
        if (c.type == type)
            return &c;
    return nullptr;
}

std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // For 1234567, 6 digits are left at i = 1 and 3 at i = 4, so commas go there. Testing i
        // keeps 123456 from starting with one.
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

const char *png_colour_type_name(int colorType) {
    switch (colorType) {
    case 0:
        return "greyscale";
    case 2:
        return "RGB";
    case 3:
        return "indexed-colour";
    case 4:
        return "greyscale with alpha";
    case 6:
        return "RGB with alpha";
    default:
        return "unknown";
    }
}

std::string ihdr_problem(const IhdrFields &h) {
    if (h.width == 0 || h.width > kMaxChunkLength)
        return "width " + grouped(h.width) + " is not allowed (1 to 2,147,483,647)";
    if (h.height == 0 || h.height > kMaxChunkLength)
        return "height " + grouped(h.height) + " is not allowed (1 to 2,147,483,647)";
    static const char *const depths[7] = {"1, 2, 4, 8, 16", nullptr, "8, 16", "1, 2, 4, 8",
                                          "8, 16",          nullptr, "8, 16"};
    // The range test must come first, as it keeps the index inside the table, where null marks the
    // values 1 and 5.
    if (h.colorType > 6 || !depths[h.colorType])
        return "colour type " + std::to_string(h.colorType) +
               " is not a PNG colour type (0, 2, 3, 4 or 6)";
    const std::string allowed = depths[h.colorType];
    const std::string depth = std::to_string(h.bitDepth);
    bool ok = false;
    // Whole list items are compared, so depth 6 does not match the 6 in "16". In "8, 16" the comma
    // is at 1 and the next item starts at 3; after the last item, adding 2 passes the end and
    // stops the loop.
    for (std::size_t at = 0; at < allowed.size();) {
        std::size_t end = allowed.find(',', at);
        if (end == std::string::npos)
            end = allowed.size();
        ok = ok || allowed.substr(at, end - at) == depth;
        at = end + 2;
    }
    if (!ok)
        return "bit depth " + depth + " is not allowed for " + png_colour_type_name(h.colorType) +
               " (only " + allowed + ")";
    if (h.compression != 0)
        return "compression method " + std::to_string(h.compression) +
               " is not PNG's (only 0, deflate)";
    if (h.filter != 0)
        return "filter method " + std::to_string(h.filter) + " is not PNG's (only 0)";
    if (h.interlace > 1)
        return "interlace method " + std::to_string(h.interlace) +
               " is neither 0 (none) nor 1 (Adam7)";
    return "";
}

ChunkWalk walk_png(const std::string &path, const WalkOptions &options) {
    ChunkWalk walk;
    PngFile file;
    if (!file.open(path, walk.problem)) {
        walk.readable = false;
        return walk;
    }
    walk.fileBytes = file.size();
    std::uint8_t signature[8] = {};
    const std::size_t got = file.read(signature, 8);
    walk.problem = signature_problem(signature, got);
    if (!walk.problem.empty())
        return walk;

    ChunkRules rules;
    // An empty string changes nothing, so the result of a rule check can be passed in as it is.
    auto note = [&walk](const std::string &problem) {
        if (walk.problem.empty())
            walk.problem = problem;
    };
    std::uint64_t pos = 8, budget = options.keepBudget;
    bool ended = false;
    while (!ended && pos < walk.fileBytes) {
        std::uint8_t head[8];
        if (!file.seek(pos) || file.read(head, 8) != 8) {
            note("the file ends inside a chunk header at byte " + grouped(walk.fileBytes));
            return walk;
        }
        ChunkRecord c;
        c.offset = pos;
        c.length = be32(head);
        c.type = type_text(head + 4);
        // With damaged type bytes the length beside them cannot be relied on to find the next
        // chunk, so the walk stops and records this one as incomplete.
        if (!std::all_of(head + 4, head + 8, is_letter)) {
            note("the chunk at byte " + grouped(pos) + " has the type bytes '" + c.type +
                 "', which are not letters: the file is damaged there");
            walk.chunks.push_back(std::move(c));
            return walk;
        }
        if (c.length > kMaxChunkLength) {
            note(at(c) + " claims " + grouped(c.length) +
                 " data bytes; PNG allows at most 2,147,483,647");
            walk.chunks.push_back(std::move(c));
            return walk;
        }
        // The 12 bytes are the length, type and CRC fields: IHDR at byte 8 with 13 data bytes ends
        // at 33. The sum is 64-bit, so a length near the limit does not wrap.
        const std::uint64_t end = pos + 12 + c.length;
        const bool keep = kept_always(c.type) || std::find(options.keep.begin(), options.keep.end(),
                                                           c.type) != options.keep.end();
        // Data that is neither checked nor kept is passed over unread.
        const bool read = options.checkCrc || keep;
        // Requested types are also bound by what is left of the budget. With 300,000 bytes left, a
        // 500,000-byte chunk under the default limit keeps 300,000 and later ones keep none.
        const std::uint32_t keepBytes =
            !keep ? 0
                  : static_cast<std::uint32_t>(
                        std::min<std::uint64_t>(options.keepLimit,
                                                kept_always(c.type) ? options.keepLimit : budget));
        // The size test comes first, so a chunk that claims more than the file holds is never
        // read. A chunk passed over unread counts as complete by its size alone.
        c.complete = end <= walk.fileBytes &&
                     (!read || read_body(file, head, c.length, options.checkCrc, keepBytes, c));
        if (!kept_always(c.type))
            budget -= std::min<std::uint64_t>(budget, c.data.size());
        if (!c.complete) {
            note("the file ends inside the " + c.type + " chunk at byte " + grouped(walk.fileBytes) +
                 " (the chunk starts at byte " + grouped(pos) + " and needs " + grouped(c.length) +
                 " data bytes and its CRC, to byte " + grouped(end) + ")");
            walk.chunks.push_back(std::move(c));
            return walk;
        }
        // Must precede rules.check, which reads these fields. Once filled, they are not replaced
        // by a second IHDR.
        if (c.type == "IHDR" && !walk.ihdr.present)
            walk.ihdr = parse_ihdr(c.data);
        // Noted ahead of the rules, so a damaged chunk is reported for its CRC and not for a rule
        // its altered bytes happen to break.
        if (c.crcChecked && !c.crcOk)
            note(at(c) + " has a wrong CRC (stored " + hex8(c.storedCrc) + ", computed " +
                 hex8(c.computedCrc) + "): its bytes are damaged");
        note(rules.check(c, walk));
        ended = c.type == "IEND";
        walk.chunks.push_back(std::move(c));
        pos = end;
    }
    if (ended && pos < walk.fileBytes)
        note(grouped(walk.fileBytes - pos) + " bytes follow the IEND chunk (from byte " +
             grouped(pos) + ")");
    // Reached only when the loop ran to its end; the early returns have already noted a problem.
    note(rules.finish(walk));
    return walk;
}

} // namespace pngdib
