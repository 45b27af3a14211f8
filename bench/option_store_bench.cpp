// Times the option store under the loads a header can put on it: one keyword repeated by a
// hostile file, many distinct names, and the host listing and reading them back.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kxpng.h"
#include "options/store.h"

namespace {

// The report labels spell out 100000 and the 34465 left over from it, so they must change along
// with this.
constexpr int kAdds = 100000;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char *what, double ms, long ops) {
    // Milliseconds to nanoseconds per operation: 50 ms over 100000 operations prints 500.0 ns.
    std::printf("%-44s %9.2f ms  %8.1f ns/op\n", what, ms, ms * 1e6 / static_cast<double>(ops));
}

void report(const char *what, double ms) { std::printf("%-44s %9.2f ms\n", what, ms); }

std::vector<std::string> distinct_names() {
    std::vector<std::string> names;
    names.reserve(kAdds);
    char name[32];
    // 7919 shares no factor with 100000, so the products modulo kAdds hit every number from 0 to
    // 99999 once: 12 gives 95028 and 13 gives 2947. The largest product, 791892081, still fits in
    // 32 bits. Another kAdds must keep both properties, or names repeat.
    for (int i = 0; i < kAdds; ++i) {
        // Spread over the key space, as keywords from a file would be, not in sorted order.
        std::snprintf(name, sizeof name, "PNG_tEXt_key%06u", (i * 7919u) % kAdds);
        names.emplace_back(name);
    }
    return names;
}

// A PNG whose header holds `count` tEXt chunks of one keyword, and a host over it in memory.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::uint32_t pos = 0;
};

// Appends one chunk: the length as four bytes, highest first, then the type's four characters
// without their terminator, the data, and zeros in place of the CRC.
void put_chunk(std::vector<std::uint8_t> &out, const char *type, const std::string &data) {
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(n >> shift));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), 4, 0); // the walk never reads a CRC
}

MemoryFile text_heavy_png(int count) {
    MemoryFile f;
    f.bytes = {137, 80, 78, 71, 13, 10, 26, 10};
    // The length 13 is passed explicitly because the data holds zero bytes, at which a plain C
    // string would end. It describes a 1 by 1 grey image of 8 bits.
    put_chunk(f.bytes, "IHDR", std::string("\0\0\0\x01\0\0\0\x01\x08\0\0\0\0", 13));
    // The keyword, the zero byte that ends it, then the text. The zero is added as a char, since a
    // string literal would add nothing.
    const std::string text = std::string("Comment", 7) + '\0' + "a comment of ordinary length";
    for (int i = 0; i < count; ++i)
        put_chunk(f.bytes, "tEXt", text);
    put_chunk(f.bytes, "IEND", "");
    return f;
}

std::uint32_t KXAPI file_read(HostFile file, void *buffer, std::uint32_t count) {
    auto *f = static_cast<MemoryFile *>(file);
    // A seek may leave the position past the end; that counts as nothing left, where a plain
    // subtraction would wrap. Reads near the end come back short, with the number of bytes copied.
    const std::size_t left = f->pos < f->bytes.size() ? f->bytes.size() - f->pos : 0;
    const auto n = static_cast<std::uint32_t>(count < left ? count : left);
    std::copy_n(f->bytes.begin() + f->pos, n, static_cast<std::uint8_t *>(buffer));
    f->pos += n;
    return n;
}

std::uint32_t KXAPI file_seek(HostFile file, std::uint32_t position, std::uint32_t origin) {
    auto *f = static_cast<MemoryFile *>(file);
    // Any origin other than KX_SEEK_CUR is taken as a position from the start. The sum is
    // unsigned, so a step back passed as a wrapped 32-bit value still lands correctly.
    f->pos = origin == KX_SEEK_CUR ? f->pos + position : position;
    return f->pos;
}

int32_t KXAPI file_open(const char *, int32_t, HostFile *) { return 0; }
// Nothing to release: the MemoryFile belongs to main, which passes its address as the file.
void KXAPI file_close(HostFile) {}

} // namespace

int main() {
    {
        MemoryFile file = text_heavy_png(kAdds);
        const HostIoTable io = {file_open, file_close, file_read, nullptr, file_seek};
        ImageHandle image = nullptr;
        // The clock starts after the file is built, so only the KXDLinit_image call is timed.
        const auto start = Clock::now();
        const int32_t status = KXDLinit_image("mem", &image, &file, 0, nullptr, &io);
        report("header walk of 100000 tEXt \"Comment\" chunks", ms_since(start), kAdds);
        std::printf("%-44s %9d status\n", "  KXDLinit_image", status);
        KXDLclose_image(image);
    }

    using namespace kx;
    const char text[] = "a comment of ordinary length";

    // Creating and destroying the store stay outside the timed span, as do the printing and the
    // count.
    kx::OptionStore *same = createOptionStore();
    auto start = Clock::now();
    for (int i = 0; i < kAdds; ++i)
        addOption(same, "PNG_tEXt_Comment", text, OPTTYPE_TEXT, 0);
    report("addOption x100000, one name", ms_since(start), kAdds);
    std::printf("%-44s %9zu entries\n", "  stored (plain name + 1056 numbered)", optionCount(same));
    destroyOptionStore(same);

    const std::vector<std::string> names = distinct_names();
    kx::OptionStore *store = createOptionStore();
    start = Clock::now();
    for (const std::string &name : names)
        addOption(store, name.c_str(), text, OPTTYPE_TEXT, 0);
    report("addOption x100000, distinct names", ms_since(start), kAdds);

    constexpr int kLists = 20;
    std::vector<char> list;
    start = Clock::now();
    // Each round asks for the size with a null buffer, then fills a list of that size. The buffer
    // is kept between rounds, so it needs to grow only in the first. The time reported is the mean
    // for one such pair of calls.
    for (int i = 0; i < kLists; ++i) {
        std::uint32_t size = 0;
        listOptionNames(store, nullptr, &size);
        list.resize(size);
        listOptionNames(store, list.data(), &size);
    }
    report("listOptionNames (2 calls) of 100000 names", ms_since(start) / kLists);
    std::printf("%-44s %9zu bytes\n", "  list size", list.size());

    // Finding needs a store the limit lets answer: the first 65535 names.
    kx::OptionStore *findable = createOptionStore();
    for (std::size_t i = 0; i < OPTION_FIND_LIMIT; ++i)
        addOption(findable, names[i].c_str(), text, OPTTYPE_TEXT, 0);
    // Large enough for `text`, which takes 29 bytes with its terminator; a longer text needs a
    // larger buffer here.
    char value[64];
    std::uint32_t type = 0;
    start = Clock::now();
    long found = 0;
    for (std::size_t i = 0; i < OPTION_FIND_LIMIT; ++i) {
        std::uint32_t size = 0;
        findOption(findable, names[i].c_str(), nullptr, &type, &size);
        // The second call gets the size the first one reported. Only a STATUS_OK here counts as
        // found.
        found += findOption(findable, names[i].c_str(), value, &type, &size) == STATUS_OK;
    }
    report("findOption (2 calls) x65535, present", ms_since(start), OPTION_FIND_LIMIT);
    start = Clock::now();
    long missing = 0;
    // The names from the limit onwards were never added to `findable`, and as all names differ,
    // each lookup is a true miss. With a limit of 65535 that leaves 34465 of them, each looked up
    // with a single call.
    for (std::size_t i = OPTION_FIND_LIMIT; i < names.size(); ++i) {
        std::uint32_t size = 0;
        missing += findOption(findable, names[i].c_str(), nullptr, &type, &size) ==
                   STATUS_NOT_AVAILABLE;
    }
    report("findOption x34465, absent", ms_since(start),
           kAdds - static_cast<long>(OPTION_FIND_LIMIT));
    // Shows whether the lookups timed above gave the expected answers: the counts should match the
    // 65535 and 34465 in the labels. They do not affect the exit code.
    std::printf("%-44s %9ld found, %ld absent\n", "  check", found, missing);

    destroyOptionStore(findable);
    destroyOptionStore(store);
    return 0;
}
