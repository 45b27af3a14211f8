// Drives one inflater over a stream in given fills of input and of room, to its end, and says
// how the stream ended: the oracle (zlib) and kxinflate under the same feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxinflate_test {

enum class Verdict { End, DataError, NeedsInput };

struct Outcome {
    Verdict verdict = Verdict::NeedsInput;
    std::vector<std::uint8_t> bytes;
    std::uint64_t inputUsed = 0; // at a stream's end: the input up to the end of its trailer
    bool capped = false;         // the output reached kMaxOutput: both stop there, alike
};

// The most output a case is followed to.
constexpr std::size_t kMaxOutput = std::size_t{16} << 20;

// The sizes of successive input fills and output rooms, cycled; empty means all at once.
struct Feed {
    std::vector<std::uint32_t> inputFills;
    std::vector<std::uint32_t> outputRooms;
};

Outcome inflate_with_zlib(const std::uint8_t *data, std::size_t size, const Feed &feed);
Outcome inflate_with_ours(const std::uint8_t *data, std::size_t size, const Feed &feed);

// "" when both agree on bytes and verdict; otherwise what differs.
std::string compare(const Outcome &oracle, const Outcome &ours);
const char *verdict_name(Verdict v);

} // namespace kxinflate_test
