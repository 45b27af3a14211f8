// Drives one inflater over a stream in given fills of input and of room, to its end, and says
// how the stream ended and what each call said: the oracle (zlib) and kxinflate under the same
// feed, so that their verdicts can be compared at every room, not only at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxinflate_test {

// What a call says of the stream: ended whole, damaged, or open (more input or room may move
// it on).
enum class Verdict { End, DataError, Open };

struct Outcome {
    Verdict verdict = Verdict::Open; // the last call's
    std::vector<std::uint8_t> bytes;
    std::uint64_t inputUsed = 0; // at a stream's end: the input up to the end of its trailer
    bool capped = false;         // the output reached kMaxOutput: both stop there, alike
    // For each room given, in turn, the verdict of the last call made into it: Open for a room
    // the stream filled and went on past, the final verdict for the last room. An inflater
    // that ends a stream a call earlier or later than zlib shows here.
    std::vector<Verdict> roomVerdicts;
    std::string reason; // of a DataError: zlib's msg, or kxinflate's damage_reason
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

// "" when both agree on bytes, on the verdict at every room and on the reason of a data error;
// otherwise what differs.
std::string compare(const Outcome &oracle, const Outcome &ours);
const char *verdict_name(Verdict v);

} // namespace kxinflate_test
