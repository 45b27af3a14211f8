// Metadata chunks become options: numeric chunks as the file's bytes, text keyed by keyword,
// compressed text inflated, and every other type copied or, when long, left in the file. Text
// is cut to what the store can still hold, so that a file claiming gigabytes of text costs at
// most the store's limit, and compressed text is inflated only as far as it is kept.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/blocks.h"
#include "core/host_io.h"
#include "header/chunks.h"
#include "inflate/inflate.h"
#include "options/store.h"

namespace kx {
namespace {

constexpr std::uint32_t kInlineChunkLimit = 20;      // longer unknown chunks stay in the file
constexpr std::uint32_t kStackValueLimit = 260;      // shorter chunk data is read onto the stack
constexpr std::size_t kTextLimit = 16 * 1024 * 1024; // inflated text beyond this is cut
// Text leaves this much of the store's room to the options recorded after it: those of later
// header chunks, and the background a palette image's DIB header resolves.
constexpr std::uint64_t kRoomLeftByText = 4096;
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

// The bytes of text (its zero included) that an option named `nameLength` bytes may still
// take in the store, within `limit`.
std::size_t text_room(const PngImage &img, std::size_t nameLength, std::size_t limit) {
    const std::uint64_t room = optionRoom(img.options);
    const std::uint64_t taken = kRoomLeftByText + nameLength;
    return room > taken ? static_cast<std::size_t>(std::min<std::uint64_t>(room - taken, limit)) : 0;
}

// kxinflate's state for a compressed text: a movable block, locked while it lives, left as it
// comes (the inflater writes its state before it reads it).
void *allocate_inflate_block(void *, std::size_t bytes) { return alloc_scratch_block(bytes); }
void release_inflate_block(void *, void *block) { release_block(block); }
constexpr infl::Allocator kInflateBlocks{allocate_inflate_block, release_inflate_block, nullptr};

// The one place compressed text meets the inflater. `fill` inflates into `room` bytes at `out`
// and says how many it made; `more` stays true only while the output room ran out with the
// stream going on, so that what the input inflates to never depends on the room given.
class TextInflater {
public:
    TextInflater(const std::uint8_t *input, std::size_t bytes)
        : state_(infl::create(kInflateBlocks)), stream_{input, bytes, nullptr, 0, 0, 0} {}
    ~TextInflater() { infl::destroy(state_, kInflateBlocks); }
    TextInflater(const TextInflater &) = delete;
    TextInflater &operator=(const TextInflater &) = delete;

    bool started() const { return state_ != nullptr; }
    std::size_t fill(char *out, std::size_t room, bool &more) {
        stream_.nextOut = reinterpret_cast<std::uint8_t *>(out);
        stream_.availOut = room;
        const infl::Result result = infl::run(*state_, stream_);
        more = result == infl::Result::Running && stream_.availOut == 0;
        return room - stream_.availOut;
    }

private:
    infl::State *state_;
    infl::Stream stream_;
};

// Inflates a compressed text: everything its bytes inflate to before the stream ends, breaks
// or runs out of input, cut at `limit` bytes, and a zero byte; nothing is inflated past the
// limit. A vector, because a string doubles its capacity on every growth, even past the limit.
std::vector<char> inflate_text(const std::uint8_t *input, std::size_t inputBytes, std::size_t limit) {
    std::vector<char> text;
    TextInflater inflater(input, inputBytes);
    if (!inflater.started() || limit == 0)
        return text;
    std::size_t room = std::min(limit, std::max<std::size_t>(8, 2 * inputBytes));
    for (bool more = true; more;) {
        const std::size_t have = text.size();
        text.reserve(room + 1); // exactly: the text and its zero
        text.resize(room);
        text.resize(have + inflater.fill(text.data() + have, room - have, more));
        if (room == limit)
            break; // cut: what is left would only be dropped
        // Doubling, but straight to the limit where the next doubling would pass it: a step
        // just short of the limit would cost almost the limit once more.
        room = 4 * room > limit ? limit : 2 * room;
    }
    text.push_back(0);
    return text;
}

} // namespace

// A chunk's data recorded as the value of `name`. Short data is read onto the stack, where no
// heap block is needed to hold it.
void add_chunk_data_option(PngImage &img, const Chunk &chunk, const char *name, std::uint32_t type) {
    if (chunk.length <= kStackValueLimit) {
        std::uint8_t data[kStackValueLimit];
        const std::uint32_t got = chunk.length ? host_read(img, data, chunk.length) : 0;
        if (got > 0)
            addOwnedOption(img.options, name, data, type, got);
        return;
    }
    const std::vector<std::uint8_t> data = read_chunk_data(img, chunk.length);
    if (!data.empty())
        addOwnedOption(img.options, name, data.data(), type, static_cast<std::uint32_t>(data.size()));
}

bool handle_raw_meta(PngImage &img, const Chunk &chunk) {
    const bool time = std::memcmp(chunk.type, "tIME", 4) == 0;
    const std::uint32_t type = time ? OPTTYPE_ARRAY | OPTTYPE_RAW
                                    : OPTTYPE_ARRAY | OPTTYPE_BIT30 | OPTTYPE_RAW;
    add_chunk_data_option(img, chunk, chunk_option_name(chunk).c_str(), type);
    return true;
}

bool handle_unknown(PngImage &img, const Chunk &chunk) {
    const std::string name = chunk_option_name(chunk);
    if (chunk.length > kInlineChunkLimit) {
        const OptionFileRef ref = {OPTION_FILE_REF_MAGIC, chunk.length, chunk.dataPos};
        addOwnedOption(img.options, name.c_str(), &ref, OPTTYPE_ARRAY | OPTTYPE_IN_FILE | OPTTYPE_RAW,
                       sizeof ref, ValueKind::FileReference);
        return true;
    }
    add_chunk_data_option(img, chunk, name.c_str(), OPTTYPE_ARRAY | OPTTYPE_RAW);
    return true;
}

namespace {

// Records the `size` bytes of a tEXt chunk's data at `data`, which has room for one byte more.
void add_text_option(PngImage &img, std::uint8_t *data, std::size_t size) {
    const auto keyword = static_cast<std::size_t>(std::find(data, data + size, 0) - data);
    const std::string name = text_option_name(data, keyword, false);
    // The text follows the keyword's zero byte; a zero of our own ends it, where it fits.
    data[size] = 0;
    const std::size_t start = std::min(keyword + 1, size);
    const std::size_t length = std::min(size + 1 - start, text_room(img, name.size(), size + 1));
    if (length == 0)
        return;
    data[start + length - 1] = 0;
    addOwnedOption(img.options, name.c_str(), data + start, OPTTYPE_TEXT,
                   static_cast<std::uint32_t>(length));
}

} // namespace

// A short text is read onto the stack, where no heap block is needed to hold it.
bool handle_tEXt(PngImage &img, const Chunk &chunk) {
    if (chunk.length <= kStackValueLimit) {
        std::uint8_t data[kStackValueLimit + 1];
        const std::uint32_t got = chunk.length ? host_read(img, data, chunk.length) : 0;
        add_text_option(img, data, got);
        return true;
    }
    std::vector<std::uint8_t> data = read_chunk_data(img, chunk.length);
    data.push_back(0);
    add_text_option(img, data.data(), data.size() - 1);
    return true;
}

bool handle_zTXt(PngImage &img, const Chunk &chunk) {
    const std::vector<std::uint8_t> data = read_chunk_data(img, chunk.length);
    const std::size_t keyword = keyword_length(data);
    const std::string name = text_option_name(data.data(), keyword, true);
    const std::size_t start = keyword + 2; // past the keyword's zero and the method byte
    const std::size_t room = text_room(img, name.size(), kTextLimit + 1);
    if (room <= 1)
        return true; // no room for a text: nothing is inflated for nothing
    std::vector<char> text;
    if (start <= data.size())
        text = inflate_text(data.data() + start, data.size() - start, room - 1);
    addOwnedOption(img.options, name.c_str(), text.size() <= 1 ? kGarbage : text.data(),
                   OPTTYPE_TEXT, 0);
    return true;
}

} // namespace kx
