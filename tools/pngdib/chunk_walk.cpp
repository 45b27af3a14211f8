/*
 * Reads a PNG from its signature to IEND and gathers a ChunkWalk: a record per chunk, the
 * findings, the header fields and the place where a short file stops. walk_png reads through
 * PngFile, which serves a disk file or bytes in memory alike, while read_body takes in a chunk's
 * data in pieces and computes its CRC. Complete chunks go to ChunkRules, whose findings come back
 * through ChunkWalk::note. Once a chunk's type or length is unusable, or the file ends inside it,
 * the walk returns at once, as no next chunk can be located.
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

#include "chunk_rules.h"
#include "file_host.h"
#include "os.h"

namespace pngdib {
namespace {

const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// PNG limits widths and heights to the same 2^31 - 1 as chunk lengths, so ihdr_problem uses this
// constant too.
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;
constexpr std::size_t kReadBytes = 64 * 1024;

std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Spelt out because isalpha depends on the locale, and chunk types are ASCII letters only.
bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Bytes that cannot be printed are escaped, so the bytes I, D, 0x01, T become "ID\x01T". The
// result may thus be longer than four characters, but walk_png stops at such a type before the
// rules see it.
std::string type_text(const std::uint8_t *t) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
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

// Chunks kept always: small, and the rules read them.
bool kept_always(const std::string &type) {
    return contains({"IHDR", "PLTE", "tRNS", "tIME", "sBIT", "bKGD", "gAMA", "cHRM", "pHYs", "sRGB",
                     "cICP", "acTL"},
                    type);
}

// Of these chunks the walk keeps the first kKeywordBytes bytes unasked, enough for the keyword
// rule without holding long texts or profiles in memory.
bool starts_with_keyword(const std::string &type) {
    return contains({"tEXt", "zTXt", "iTXt", "iCCP", "sPLT"}, type);
}

// The file's signature, or why it is not a PNG signature.
std::string signature_problem(const std::uint8_t *bytes, std::size_t got) {
    if (got >= 8 && std::memcmp(bytes, kSignature, 8) == 0)
        return "";
    // Compares only the bytes there are. An empty file matches trivially and is reported as ending
    // after 0 bytes.
    if (got < 8 && std::memcmp(bytes, kSignature, got) == 0)
        return "the file ends inside the PNG signature, after " + std::to_string(got) + " bytes";
    // The letters decide whether this was meant to be a PNG at all; from here on the signature is
    // called damaged instead of absent. The test of got keeps the comparison within the bytes
    // read.
    if (got < 4 || std::memcmp(bytes + 1, "PNG", 3) != 0)
        return "not a PNG file (it does not start with the PNG signature)";
    // The signature's CR LF, its lone LF and its 0x1A are there to catch transfers that
    // convert line ends or drop the eighth bit.
    const bool lineEnds = got >= 8 && (bytes[4] != 0x0D || bytes[5] != 0x0A || bytes[7] != 0x0A) &&
                          bytes[0] == 0x89 && bytes[6] == 0x1A;
    if (lineEnds)
        return "the PNG signature is damaged: its line-end bytes differ, as after a text-mode "
               "transfer that converts line ends";
    // A complete match and a matching short start have both returned above, so the loop stops at a
    // real mismatch below got and wrong is a valid index.
    std::size_t wrong = 0;
    while (wrong < got && bytes[wrong] == kSignature[wrong])
        ++wrong;
    char detail[64];
    std::snprintf(detail, sizeof detail, "byte %zu is 0x%02X where 0x%02X belongs", wrong,
                  bytes[wrong], kSignature[wrong]);
    return std::string("the PNG signature is damaged: ") + detail +
           (wrong == 0 ? " (the eighth bit was lost, as in a 7-bit transfer)" : "");
}

IhdrFields parse_ihdr(const std::vector<std::uint8_t> &d) {
    // A header cut below 13 bytes gives default fields instead of a read past the end of the
    // vector; length_rule reports the wrong length.
    return d.size() < 13 ? IhdrFields{} : ihdr_fields(d.data());
}

// Reads `length` data bytes and the CRC of the chunk whose header is in `head`; checks the CRC
// and keeps up to `keep` bytes. False when the file ends first.
bool read_body(PngFile &file, const std::uint8_t *head, std::uint32_t length, bool checkCrc,
               std::uint32_t keep, ChunkRecord &c) {
    // PNG's CRC covers the type and the data but not the length, so it starts with the four bytes
    // after the length field.
    std::uint32_t crc = checkCrc ? static_cast<std::uint32_t>(crc32(0, head + 4, 4)) : 0;
    // Data is read in pieces of 64 KiB at most, so a chunk of a gigabyte needs no more memory than
    // that for its CRC. An empty chunk still gets one byte, so the buffer is never empty.
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(kReadBytes, length ? length : 1));
    // An empty chunk counts as kept whole even when keep is 0, and so is not marked as cut.
    bool keepAll = keep >= length;
    for (std::uint32_t left = length; left;) {
        const std::size_t want = std::min<std::size_t>(buffer.size(), left);
        if (file.read(buffer.data(), want) != want)
            return false;
        if (checkCrc)
            crc = static_cast<std::uint32_t>(crc32(crc, buffer.data(), static_cast<uInt>(want)));
        // With keep at 100 and a first piece of 65,536 bytes, 100 bytes are stored; room is 0 for
        // the following pieces, which still go into the CRC.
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
    // False for an unchecked CRC as well as a wrong one, so readers must look at crcChecked first.
    c.crcOk = checkCrc && c.storedCrc == crc;
    return true;
}

} // namespace

// The caller must supply 13 bytes. The values are taken as they stand; ihdr_problem judges them.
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
    if (file_)
        std::fclose(file_);
}

bool PngFile::open(const std::string &path, std::string &why) {
    // A held input is copied into memory_ and file_ stays null, which is what seek, read and the
    // destructor go by to tell the two modes apart.
    if (is_held(path)) {
        const bool held = held_input(path, memory_, why);
        size_ = memory_.size();
        return held;
    }
    std::error_code ec;
    size_ = std::filesystem::file_size(os::to_path(path), ec);
    // Cleared after the size query, so that a nonzero errno below can only come from open_file.
    // When the size query failed, no open is tried and ec supplies the reason.
    errno = 0;
    file_ = ec ? nullptr : os::open_file(path, "rb");
    if (!file_)
        why = std::string("cannot open: ") + (errno ? std::strerror(errno)
                                              : ec  ? ec.message()
                                                    : "unknown reason");
    return file_ != nullptr;
}

bool PngFile::seek(std::uint64_t position) {
    at_ = position;
    // In memory, a position equal to the size is accepted, and the next read there returns 0
    // bytes.
    return !file_ ? position <= size_ : os::seek64(file_, position);
}

std::size_t PngFile::read(void *buffer, std::size_t bytes) {
    if (file_)
        return std::fread(buffer, 1, bytes, file_);
    // A position beyond the end leaves 0 bytes instead of wrapping round, so a read gives a short
    // count just as fread does.
    const std::uint64_t left = at_ < size_ ? size_ - at_ : 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, left));
    if (n)
        std::memcpy(buffer, memory_.data() + at_, n);
    at_ += n;
    return n;
}

// The pointer goes into chunks, so a later keep may invalidate it. Null also when the chunk came
// after the record limit and was only counted.
const ChunkRecord *ChunkWalk::find(const char *type) const {
    for (const ChunkRecord &c : chunks)
        if (c.type == type)
            return &c;
    return nullptr;
}

// Finds the earliest finding that is at least this severe, not the worst one; it relies on the
// Severity values rising with the weight.
const Finding *ChunkWalk::first(Severity severity) const {
    for (const Finding &f : findings)
        if (f.severity >= severity)
            return &f;
    return nullptr;
}

std::string ChunkWalk::problem() const {
    // The earliest error is the file's verdict, so the order in which ChunkRules::check notes its
    // findings decides what the user reads.
    const Finding *f = first(Severity::Error);
    return f ? f->text : "";
}

void ChunkWalk::keep(ChunkRecord chunk) {
    // Past the limit chunks are counted but not stored. They have been through the rules already,
    // so the findings do not suffer.
    if (chunks.size() >= kMaxChunkRecords) {
        ++chunksDropped;
        return;
    }
    chunks.push_back(std::move(chunk));
}

void ChunkWalk::note(Finding finding) {
    // Fatal findings stop the walk soon, or are few; the others may come with every chunk.
    const std::size_t limit = finding.severity == Severity::Fatal ? 2 * kMaxFindings : kMaxFindings;
    // Warnings and errors stop at kMaxFindings, while a fatal finding may go up to twice that. A
    // missing IEND, noted last of all, thus still finds room after a long run of lesser ones.
    if (findings.size() >= limit) {
        ++findingsDropped;
        return;
    }
    findings.push_back(std::move(finding));
}

std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes wherever a multiple of three digits is left, except at the start: 1234567
        // gets one before the 2 (six left) and one before the 5 (three left), giving 1,234,567.
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// Messages may name a colour type before ihdr_problem has judged it, so any other value needs an
// answer too.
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

// Returns the first problem only. The colour type has to be tested before the depth, as it selects
// the list of depths; its <= 6 bound also protects the table lookup.
std::string ihdr_problem(const IhdrFields &h) {
    if (h.width == 0 || h.width > kMaxChunkLength)
        return "width " + grouped(h.width) + " is not allowed (1 to 2,147,483,647)";
    if (h.height == 0 || h.height > kMaxChunkLength)
        return "height " + grouped(h.height) + " is not allowed (1 to 2,147,483,647)";
    static const char *const depths[7] = {"1, 2, 4, 8, 16", nullptr, "8, 16", "1, 2, 4, 8",
                                          "8, 16",          nullptr, "8, 16"};
    if (h.colorType > 6 || !depths[h.colorType])
        return "colour type " + std::to_string(h.colorType) +
               " is not a PNG colour type (0, 2, 3, 4 or 6)";
    const std::string allowed = depths[h.colorType];
    const std::string depth = std::to_string(h.bitDepth);
    bool ok = false;
    // Compares whole entries, so depth 1 does not match the start of "16". Entries are parted by a
    // comma and a space, hence end + 2; after the last entry that lies past the end of the text
    // and stops the loop.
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
    if (!file.open(path, walk.unreadable)) {
        walk.readable = false;
        return walk;
    }
    walk.fileBytes = file.size();
    std::uint8_t signature[8] = {};
    const std::size_t got = file.read(signature, 8);
    auto fatal = [&walk](std::uint64_t offset, std::string text) {
        Finding f;
        f.severity = Severity::Fatal;
        f.offset = offset;
        f.text = std::move(text);
        walk.note(std::move(f));
    };
    if (std::string why = signature_problem(signature, got); !why.empty()) {
        fatal(0, why);
        return walk;
    }

    ChunkRules rules;
    // The first chunk follows the 8 signature bytes. The budget is shared by the chunks the caller
    // asked for, over the whole file.
    std::uint64_t pos = 8, budget = options.keepBudget;
    bool ended = false;
    // Where the file stops short, as a host that supplies an end of its own would present it.
    auto ends_early = [&walk](std::uint64_t kept) {
        walk.earlyEnd.ends = true;
        walk.earlyEnd.keptBytes = kept;
        walk.earlyEnd.hasImageData = walk.firstIdat != 0;
    };
    while (!ended && pos < walk.fileBytes) {
        std::uint8_t head[8];
        // Each pass seeks afresh, because the previous chunk's data may have been passed over
        // unread.
        if (!file.seek(pos) || file.read(head, 8) != 8) {
            fatal(walk.fileBytes,
                  "the file ends inside a chunk header at byte " + grouped(walk.fileBytes));
            // The stray bytes of a cut header are left out: the usable part ends where the last
            // complete chunk did.
            ends_early(pos);
            return walk;
        }
        ChunkRecord c;
        c.offset = pos;
        c.length = be32(head);
        c.type = type_text(head + 4);
        if (!std::all_of(head + 4, head + 8, is_letter)) {
            fatal(pos, "the chunk at byte " + grouped(pos) + " has the type bytes '" + c.type +
                           "', which are not letters: the file is damaged there");
            walk.keep(std::move(c));
            return walk;
        }
        // Tested before the end is computed, so an impossible length is reported as such and not
        // as a file that is too short.
        if (c.length > kMaxChunkLength) {
            fatal(pos, chunk_at(c) + " claims " + grouped(c.length) +
                           " data bytes; PNG allows at most 2,147,483,647");
            walk.keep(std::move(c));
            return walk;
        }
        // The 12 bytes are length, type and CRC, 4 each: an IHDR at byte 8 with 13 data bytes ends
        // at 33, where the next chunk starts. The sum is 64-bit, so a large length cannot wrap it.
        const std::uint64_t end = pos + 12 + c.length;
        const bool asked = std::find(options.keep.begin(), options.keep.end(), c.type) !=
                           options.keep.end();
        // The chunks the rules depend on get keepLimit without touching the budget; asked-for ones
        // get whatever of it remains; others give their keyword or nothing.
        const std::uint32_t keepBytes = kept_always(c.type) ? options.keepLimit
                                        : asked
                                            ? static_cast<std::uint32_t>(
                                                  std::min<std::uint64_t>(options.keepLimit, budget))
                                        : starts_with_keyword(c.type) ? kKeywordBytes
                                                                      : 0;
        // Data that is neither checked nor kept is passed over unread.
        const bool read = options.checkCrc || keepBytes > 0;
        // The end is compared first, so no data is read from a chunk known to be cut. A chunk
        // passed over unread counts as complete if it fits in the file.
        c.complete = end <= walk.fileBytes &&
                     (!read || read_body(file, head, c.length, options.checkCrc, keepBytes, c));
        if (asked && !kept_always(c.type))
            budget -= std::min<std::uint64_t>(budget, c.data.size());
        if (!c.complete) {
            fatal(walk.fileBytes, "the file ends inside the " + c.type + " chunk at byte " +
                                      grouped(walk.fileBytes) + " (the chunk starts at byte " +
                                      grouped(pos) + " and needs " + grouped(c.length) +
                                      " data bytes and its CRC, to byte " + grouped(end) + ")");
            // Set before ends_early, which derives hasImageData from it. Zero can mean "none yet"
            // because no chunk starts before byte 8.
            if (c.type == "IDAT" && walk.firstIdat == 0)
                walk.firstIdat = pos;
            walk.keep(c);
            // A cut IDAT chunk still holds image data up to the file's end; any other cut chunk
            // is left out.
            if (c.type == "IDAT") {
                // The length caps the count, in case the file ends within the CRC. For an IDAT at
                // byte 41 with length 1,000, a file of 541 bytes holds 541 - 49 = 492 data bytes;
                // one of 1,051 bytes has 1,002 after the header, of which 1,000 are data.
                const auto held = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(c.length,
                                            walk.fileBytes - std::min(walk.fileBytes, pos + 8)));
                ends_early(pos + 8 + held); // its data, without what the file holds of its CRC
                walk.earlyEnd.cutIdat = pos;
                walk.earlyEnd.cutIdatBytes = held;
            } else {
                ends_early(pos);
            }
            return walk;
        }
        // Only the first IHDR is taken, and it must be parsed before rules.check, which reads
        // walk.ihdr for this chunk already.
        if (c.type == "IHDR" && !walk.ihdr.present)
            walk.ihdr = parse_ihdr(c.data);
        Finding crc;
        if (c.crcChecked && !c.crcOk) {
            crc.offset = pos;
            crc.crc = true;
            crc.text = chunk_at(c) + " has a wrong CRC (stored " + hex8(c.storedCrc) +
                       ", computed " + hex8(c.computedCrc) + "): its bytes are damaged";
        }
        // A null pointer tells the rules that the CRC is right or was not checked.
        rules.check(c, walk, crc.text.empty() ? nullptr : &crc);
        ended = c.type == "IEND";
        if (c.type == "IDAT" && walk.firstIdat == 0)
            walk.firstIdat = pos;
        // The record is moved away here, so whatever reads c has to come before this line.
        walk.keep(std::move(c));
        pos = end;
    }
    // The walk stops at the first IEND, and what follows is measured but not parsed as chunks.
    if (ended && pos < walk.fileBytes) {
        Finding f;
        f.offset = pos;
        f.text = grouped(walk.fileBytes - pos) + " bytes follow the IEND chunk (from byte " +
                 grouped(pos) + ")";
        walk.note(std::move(f));
    }
    // The last chunk was complete but was no IEND, so all bytes of the file are kept and just the
    // end is missing.
    if (!ended)
        ends_early(walk.fileBytes);
    rules.finish(walk);
    return walk;
}

} // namespace pngdib
