// Metadata chunks become options: numeric chunks as the file's bytes, text keyed by keyword,
// compressed text inflated, and every other type copied or, when long, left in the file.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "header/chunks.h"
#include "inflate/inflate.h"
#include "options/store.h"
#include "plugin/host_io.h"
#include "plugin/lifecycle.h"

namespace kx {
namespace {

constexpr std::uint32_t kInlineChunkLimit = 20;    // longer unknown chunks stay in the file
constexpr std::size_t kTextLimit = 16 * 1024 * 1024; // inflated text beyond this is cut
constexpr char kGarbage[] = "garbage";

struct KeywordName {
    const char *keyword;
    const char *textName;
    const char *compressedName;
};
constexpr KeywordName kKeywordNames[] = {
    {"Comment", "COMMENT", "COMMENT_z"},       {"Software", "SOFTWARE", "SOFTWARE_z"},
    {"Copyright", "COPYRIGHT", "COPYRIGHT_z"}, {"Author", "AUTHOR", "AUTHOR_z"},
    {"Source", "SOURCE", "SOURCE_z"},
};

bool equals_ignoring_ascii_case(const std::uint8_t *a, std::size_t length, const char *b) {
    if (std::strlen(b) != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        auto lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(a[i]) != lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string text_option_name(const std::uint8_t *keyword, std::size_t length, bool compressed) {
    for (const KeywordName &k : kKeywordNames)
        if (equals_ignoring_ascii_case(keyword, length, k.keyword))
            return compressed ? k.compressedName : k.textName;
    std::string name = compressed ? "PNG_zTXt_" : "PNG_tEXt_";
    name.append(reinterpret_cast<const char *>(keyword), length);
    return name;
}

std::string chunk_option_name(const Chunk &chunk) {
    std::string name = "PNG_";
    name.append(reinterpret_cast<const char *>(chunk.type), 4);
    return name.c_str(); // a zero byte in the type ends the name, as it would in C
}

// The keyword runs to the first zero byte, or over the whole data when there is none.
std::size_t keyword_length(const std::vector<std::uint8_t> &data) {
    return static_cast<std::size_t>(std::find(data.begin(), data.end(), 0) - data.begin());
}

// Inflates a compressed text: what came out before the stream ended, broke or ran out of
// input, cut at the text limit, and a zero byte. A vector, because a string doubles its
// capacity on every growth, even past the limit.
std::vector<char> inflate_text(const std::uint8_t *input, std::size_t inputBytes) {
    std::vector<char> text;
    infl::State *state = infl::create(kInflateBlocks);
    if (!state)
        return text;
    infl::Stream zs{input, inputBytes, nullptr, 0, 0, 0};
    std::size_t room = std::max<std::size_t>(8, 2 * inputBytes);
    infl::Result result = infl::Result::Running;
    while (result == infl::Result::Running && text.size() < kTextLimit) {
        const std::size_t have = text.size();
        room = std::min(std::max(room, 2 * have), kTextLimit);
        text.reserve(room + 1); // exactly: the text and its zero
        text.resize(room);
        zs.nextOut = reinterpret_cast<std::uint8_t *>(text.data() + have);
        zs.availOut = room - have;
        const std::uint64_t inBefore = zs.totalIn;
        result = infl::run(*state, zs);
        text.resize(room - zs.availOut);
        if (zs.totalIn == inBefore && text.size() == have)
            break; // nothing moved: the chunk's own bytes are used up
    }
    infl::destroy(state, kInflateBlocks);
    text.push_back(0);
    return text;
}

} // namespace


void add_option_via_stack(PngImage &img, const char *name, const void *value, std::uint32_t type,
                         std::uint32_t length) {
    const std::size_t bytes = length ? length : std::strlen(static_cast<const char *>(value)) + 1;
    if (bytes > kStackValueLimit) {
        addOption(img.options, name, value, type, length);
        return;
    }
    std::uint8_t copy[kStackValueLimit];
    std::memcpy(copy, value, bytes);
    addOption(img.options, name, copy, type, length);
}

// A chunk's data recorded as the value of `name`. Short data is read onto the stack, where the
// store's readability test needs no system call and no heap block is needed to hold it.
void add_chunk_data_option(PngImage &img, const Chunk &chunk, const char *name, std::uint32_t type) {
    if (chunk.length <= kStackValueLimit) {
        std::uint8_t data[kStackValueLimit];
        const std::uint32_t got = chunk.length ? std::min(host_read(img, data, chunk.length), chunk.length) : 0;
        if (got > 0)
            addOption(img.options, name, data, type, got);
        return;
    }
    const std::vector<std::uint8_t> data = read_chunk_data(img, chunk.length);
    if (!data.empty())
        add_option_via_stack(img, name, data.data(), type, static_cast<std::uint32_t>(data.size()));
}

bool handle_raw_meta(PngImage &img, const Chunk &chunk) {
    const bool time = std::memcmp(chunk.type, "tIME", 4) == 0;
    const std::uint32_t type =
        time ? OPTTYPE_ARRAY | OPTTYPE_RAW : OPTTYPE_ARRAY | OPTTYPE_BIT30 | OPTTYPE_RAW;
    add_chunk_data_option(img, chunk, chunk_option_name(chunk).c_str(), type);
    return true;
}

bool handle_unknown(PngImage &img, const Chunk &chunk) {
    const std::string name = chunk_option_name(chunk);
    if (chunk.length > kInlineChunkLimit) {
        const OptionFileRef ref = {OPTION_FILE_REF_MAGIC, chunk.length, chunk.dataPos};
        addOption(img.options, name.c_str(), &ref, OPTTYPE_ARRAY | OPTTYPE_IN_FILE | OPTTYPE_RAW,
                  sizeof ref, ValueKind::FileReference);
        return true;
    }
    add_chunk_data_option(img, chunk, name.c_str(), OPTTYPE_ARRAY | OPTTYPE_RAW);
    return true;
}

bool handle_tEXt(PngImage &img, const Chunk &chunk) {
    std::vector<std::uint8_t> data = read_chunk_data(img, chunk.length);
    const std::size_t keyword = keyword_length(data);
    const std::string name = text_option_name(data.data(), keyword, false);
    // The text follows the keyword's zero byte; a zero of our own ends it.
    data.push_back(0);
    const std::size_t start = std::min(keyword + 1, data.size() - 1);
    add_option_via_stack(img, name.c_str(), data.data() + start, OPTTYPE_TEXT,
                        static_cast<std::uint32_t>(data.size() - start));
    return true;
}

bool handle_zTXt(PngImage &img, const Chunk &chunk) {
    const std::vector<std::uint8_t> data = read_chunk_data(img, chunk.length);
    const std::size_t keyword = keyword_length(data);
    const std::string name = text_option_name(data.data(), keyword, true);
    const std::size_t start = keyword + 2; // past the keyword's zero and the method byte
    std::vector<char> text;
    if (start <= data.size())
        text = inflate_text(data.data() + start, data.size() - start);
    add_option_via_stack(img, name.c_str(), text.size() <= 1 ? kGarbage : text.data(), OPTTYPE_TEXT, 0);
    return true;
}

} // namespace kx
