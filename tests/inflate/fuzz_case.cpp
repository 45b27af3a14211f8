#include "inflate/fuzz_case.h"

#include <algorithm>
#include <vector>

#include <zlib.h>

#include "inflate/differential.h"
#include "support/png_writer.h"

namespace kxinflate_test {
namespace {

// Byte 0 holds the mode bits, 1 to 8 the seed, 9 and 10 the fill bounds, 11 to 14 the compression
// settings and 15 the preamble's alphabet; 9, 10 and 15 also place the damage. An input of exactly
// 16 bytes has an empty payload.
constexpr std::size_t kControlBytes = 16;
// Must stay at or below 65535, the most one stored block can hold.
constexpr std::size_t kPreamble = 20000;

struct Control {
    const std::uint8_t *c;
    // Reads eight bytes, lowest first, whatever the host's byte order; `at` may be at most 8 to
    // stay inside the control bytes.
    std::uint64_t u64(std::size_t at) const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < 8; ++i)
            v |= std::uint64_t{c[at + i]} << (8 * i);
        return v;
    }
};

// Fill sizes from a seed: mostly a few bytes, sometimes whole buffers.
std::vector<std::uint32_t> sizes_from(std::uint64_t seed, std::uint32_t small, std::uint32_t large) {
    std::vector<std::uint32_t> sizes;
    for (int i = 0; i < 8; ++i) {
        // The multiplication wraps modulo 2^64, and the high bits are used because the low ones of
        // such a generator repeat quickly.
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        const auto r = static_cast<std::uint32_t>(seed >> 33);
        // One value in four, on average, takes the large bound. With small = 5 and large = 65536,
        // r = 7 gives 1 + 7 % 5 = 3 and r = 8 gives 9. Both bounds must be nonzero.
        sizes.push_back(1 + ((r & 3) == 0 ? r % large : r % small));
    }
    return sizes;
}

// A long stream, cheaply: a zlib header, the preamble as one stored block, the payload
// compressed as raw deflate with the preamble as its dictionary (so that matches reach back
// into it), and the Adler-32 of both. Its later blocks decode past the point where the
// inflater starts pairing literals in its tables.
std::vector<std::uint8_t> compress_after_preamble(const std::vector<std::uint8_t> &preamble,
                                                  const std::uint8_t *data, std::size_t size,
                                                  int level, int strategy, int windowBits,
                                                  int memLevel) {
    z_stream zs{};
    // Negative window bits select raw deflate, without header or trailer; zlib refuses a raw
    // window of 8 bits, hence the minimum of 9.
    if (deflateInit2(&zs, level, Z_DEFLATED, -std::max(windowBits, 9), memLevel, strategy) != Z_OK)
        return {};
    // Only the preamble's tail within the window can be matched: 512 bytes for 9 bits, all 20000
    // for 15.
    const std::size_t dict = std::min<std::size_t>(preamble.size(),
                                                   std::size_t{1} << std::max(windowBits, 9));
    deflateSetDictionary(&zs, preamble.data() + preamble.size() - dict, static_cast<uInt>(dict));
    // The header declares a 32 KiB window, enough for any windowBits used here. The zero byte
    // opens a stored block that is not the last; then come its length and the complement, low byte
    // first: 20000 is 20 4E, then DF B1.
    std::vector<std::uint8_t> out = {0x78,
                                     0x01,
                                     0x00,
                                     static_cast<std::uint8_t>(preamble.size()),
                                     static_cast<std::uint8_t>(preamble.size() >> 8),
                                     static_cast<std::uint8_t>(~preamble.size()),
                                     static_cast<std::uint8_t>(~preamble.size() >> 8)};
    out.insert(out.end(), preamble.begin(), preamble.end());
    const std::size_t at = out.size();
    out.resize(at + deflateBound(&zs, static_cast<uLong>(size)) + 64);
    zs.next_in = const_cast<Bytef *>(data);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out.data() + at;
    zs.avail_out = static_cast<uInt>(out.size() - at);
    deflate(&zs, Z_FINISH);
    out.resize(at + zs.total_out);
    deflateEnd(&zs);
    uLong adler = adler32(adler32(0, nullptr, 0), preamble.data(),
                          static_cast<uInt>(preamble.size()));
    adler = adler32(adler, data, static_cast<uInt>(size));
    // The trailer stores the checksum with its highest byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

} // namespace

std::string run_fuzz_case(const std::uint8_t *data, std::size_t size) {
    if (size < kControlBytes)
        return "";
    const Control control{data};
    const std::uint8_t mode = data[0];
    const bool longStream = (mode & 0x11) == 0x11;
    Feed feed;
    if (mode & 2) { // otherwise all input at once, into one large room
        // A long stream's fills are larger, or its preamble alone would take hundreds of calls.
        const std::uint32_t scale = longStream ? 64 : 1;
        feed.inputFills = sizes_from(control.u64(1), (1 + data[9] % 64) * scale, 1 << 16);
        feed.outputRooms = sizes_from(control.u64(1) ^ 0x5555, (1 + data[10] % 512) * scale, 1 << 17);
    }
    const std::uint8_t *payload = data + kControlBytes;
    const std::size_t payloadSize = size - kControlBytes;
    std::vector<std::uint8_t> stream;
    if (mode & 1) {
        const int level = data[11] % 10, strategy = data[12] % 5;
        const int windowBits = 8 + data[13] % 8, memLevel = 1 + data[14] % 9;
        if (longStream) {
            std::vector<std::uint8_t> preamble(kPreamble);
            std::uint64_t x = control.u64(1) | 1;
            for (auto &b : preamble) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                b = static_cast<std::uint8_t>(x % (1 + data[15] % 64)); // a small alphabet: real codes
            }
            stream = compress_after_preamble(preamble, payload, payloadSize, level, strategy,
                                             windowBits, memLevel);
        } else {
            stream = kxtest::zlib_compress({payload, payload + payloadSize}, level, strategy,
                                           windowBits, memLevel);
        }
        // Damage: a flipped bit, or a cut, at a place the last control byte picks.
        if (!stream.empty() && (mode & 4)) {
            const std::size_t at = (std::size_t{data[15]} * 7919 + data[9]) % stream.size();
            if (mode & 8)
                stream.resize(at);
            else
                stream[at] ^= static_cast<std::uint8_t>(1u << (data[10] & 7));
        }
    } else {
        stream.assign(payload, payload + payloadSize);
    }
    const Outcome oracle = inflate_with_zlib(stream.data(), stream.size(), feed);
    const Outcome ours = inflate_with_ours(stream.data(), stream.size(), feed);
    std::string why = compare(oracle, ours);
    if ((mode & 1) && !(mode & 4) && oracle.verdict != Verdict::End)
        why += "zlib did not decode its own stream; ";
    return why;
}

} // namespace kxinflate_test
