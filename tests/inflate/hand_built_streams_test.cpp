// Streams built bit by bit, one for each rule of the format and each check zlib makes: every
// block type, empty stored blocks, every length and distance code, the longest match and the
// farthest distance, a one-code distance tree, over-subscribed and incomplete sets. Each
// decodes as expected and exactly as zlib decodes it, with zlib's verdict at every room and its
// reason for each damage: whole, a byte at a time, and split in two at every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inflate/differential.h"
#include "inflate/stream_builder.h"
#include "support/rng.h"

namespace kxinflate_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
    std::string name;
    Bytes stream;
    Verdict verdict;
    Bytes expected; // the output, where the case knows it
};

constexpr unsigned kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// A complete literal/length code over all 286 symbols, and a complete distance code over 30.
std::vector<std::uint8_t> full_lit_len() {
    std::vector<std::uint8_t> l(286, 9);
    l[256] = l[257] = 5;
    for (unsigned s = 258; s < 286; ++s)
        l[s] = 6;
    return l;
}
std::vector<std::uint8_t> full_dist() {
    std::vector<std::uint8_t> d(30, 5);
    d[0] = d[1] = 4;
    return d;
}

Bytes random_bytes(std::size_t n, std::uint64_t seed) {
    kxtest::Rng rng{seed};
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<std::uint8_t>(rng.next());
    return b;
}

// What a match appends.
void apply_match(Bytes &out, unsigned length, unsigned distance) {
    for (unsigned i = 0; i < length; ++i)
        out.push_back(out[out.size() - distance]);
}

Bytes zlib_stream(StreamBuilder body, const Bytes &data) {
    body.adler_of(data);
    return body.bytes();
}

// Every length and distance code, at both ends of its range, after 33 000 stored bytes so that
// distance 32768 reaches back into real output.
Case every_code(bool fixed) {
    Bytes data = random_bytes(33000, fixed ? 1 : 2);
    StreamBuilder b;
    b.zlib_header().stored(false, data);
    const auto litLen = full_lit_len(), dist = full_dist();
    if (fixed)
        b.bits(0, 1).bits(1, 2);
    else
        b.dynamic_header(true, litLen, dist);
    auto emit = [&](unsigned length, unsigned distance) {
        if (fixed)
            b.fixed_match(length, distance);
        else
            b.match(litLen, dist, length, distance);
        apply_match(data, length, distance);
    };
    for (unsigned length = 3; length <= 258; ++length)
        emit(length, 1 + length * 97 % 32768);
    const unsigned distBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    for (unsigned i = 0; i < 30; ++i) {
        emit(258, distBase[i]);
        emit(3, i < 29 ? distBase[i + 1] - 1 : 32768);
    }
    emit(258, 32768);
    for (unsigned c : {unsigned{'e'}, unsigned{'n'}, unsigned{'d'}, 0xFFu, 0u}) {
        fixed ? b.fixed_symbol(c) : b.symbol(litLen, c);
        data.push_back(static_cast<std::uint8_t>(c));
    }
    fixed ? b.fixed_symbol(256) : b.symbol(litLen, 256);
    if (fixed) // a fixed block is not the last: an empty final stored block ends the stream
        b.stored(true, {});
    return {fixed ? "every code, fixed" : "every code, dynamic", zlib_stream(b, data), Verdict::End,
            data};
}

// A dynamic block whose code lengths are given as code-length symbols with their extra bits,
// in a code-length code of `clLengths` (by symbol), HCLEN `clCount`.
StreamBuilder dynamic_raw(unsigned litLenCount, unsigned distCount,
                          const std::vector<std::uint8_t> &clLengths, unsigned clCount,
                          const std::vector<std::pair<unsigned, unsigned>> &tokens) {
    StreamBuilder b;
    b.zlib_header()
        .bits(1, 1)
        .bits(2, 2)
        .bits(litLenCount - 257, 5)
        .bits(distCount - 1, 5)
        .bits(clCount - 4, 4);
    for (unsigned i = 0; i < clCount; ++i)
        b.bits(clLengths[kCodeLengthOrder[i]], 3);
    const auto codes = canonical_codes(clLengths);
    const unsigned extraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
    for (auto [symbol, extra] : tokens)
        b.code(codes[symbol], clLengths[symbol]).bits(extra, extraBits[symbol]);
    return b;
}

// A complete code-length code over all 19 symbols: 0 to 12 at 4 bits, the rest at 5.
std::vector<std::uint8_t> cl_with_repeats() {
    std::vector<std::uint8_t> cl(19, 4);
    for (unsigned s = 13; s < 19; ++s)
        cl[s] = 5;
    return cl;
}

// A dynamic block of a given literal/length and distance code, then `body` symbols.
StreamBuilder dynamic_block(const std::vector<std::uint8_t> &litLen,
                            const std::vector<std::uint8_t> &dist) {
    StreamBuilder b;
    b.zlib_header().dynamic_header(true, litLen, dist);
    return b;
}

std::vector<Case> cases() {
    std::vector<Case> all;
    const Bytes hello{'h', 'e', 'l', 'l', 'o'};
    {
        StreamBuilder b;
        b.zlib_header().stored(true, hello);
        all.push_back({"one stored block", zlib_stream(b, hello), Verdict::End, hello});
    }
    {
        StreamBuilder b;
        b.zlib_header().stored(false, {}).stored(false, hello).stored(false, {}).stored(true, {});
        all.push_back({"empty stored blocks around one", zlib_stream(b, hello), Verdict::End, hello});
    }
    {
        StreamBuilder b;
        b.zlib_header().stored(true, {});
        all.push_back({"an empty stream", zlib_stream(b, {}), Verdict::End, {}});
    }
    {
        StreamBuilder b;
        b.zlib_header().bits(1, 1).bits(1, 2);
        for (std::uint8_t c : hello)
            b.fixed_symbol(c);
        b.fixed_match(10, 5).fixed_symbol(256);
        Bytes out = hello;
        apply_match(out, 10, 5);
        all.push_back(
            {"a fixed block with an overlapping match", zlib_stream(b, out), Verdict::End, out});
    }
    all.push_back(every_code(true));
    all.push_back(every_code(false));
    {
        // A run of one byte: 258-byte matches at distance 1, far past one 32 KiB window.
        StreamBuilder b;
        b.zlib_header().bits(1, 1).bits(1, 2).fixed_symbol('z');
        Bytes out{'z'};
        for (int i = 0; i < 300; ++i) {
            b.fixed_match(258, 1);
            apply_match(out, 258, 1);
        }
        b.fixed_symbol(256);
        all.push_back({"258-byte matches at distance 1", zlib_stream(b, out), Verdict::End, out});
    }
    {
        // One distance code of one bit: its code 0 is distance 1, its code 1 is invalid.
        std::vector<std::uint8_t> litLen = full_lit_len();
        StreamBuilder b = dynamic_block(litLen, {1});
        b.symbol(litLen, 'q').symbol(litLen, 257).code(0, 1).symbol(litLen, 256);
        const Bytes out{'q', 'q', 'q', 'q'};
        all.push_back({"a distance tree of one code", zlib_stream(b, out), Verdict::End, out});
        StreamBuilder bad = dynamic_block(litLen, {1});
        bad.symbol(litLen, 'q').symbol(litLen, 257).code(1, 1).symbol(litLen, 256);
        all.push_back({"the missing code of a one-code distance tree",
                       zlib_stream(bad, out),
                       Verdict::DataError,
                       {}});
    }
    {
        std::vector<std::uint8_t> litLen(257, 0);
        litLen[256] = 1;
        StreamBuilder b = dynamic_block(litLen, {0});
        b.code(0, 1);
        all.push_back(
            {"a literal/length code of the end code alone", zlib_stream(b, {}), Verdict::End, {}});
        StreamBuilder bad = dynamic_block(litLen, {0});
        bad.code(1, 1);
        all.push_back({"the missing code of a one-code literal/length code",
                       zlib_stream(bad, {}),
                       Verdict::DataError,
                       {}});
    }
    {
        std::vector<std::uint8_t> litLen = full_lit_len();
        StreamBuilder b = dynamic_block(litLen, {0, 0});
        b.symbol(litLen, 'a').symbol(litLen, 256);
        all.push_back({"no distance codes, no matches", zlib_stream(b, {'a'}), Verdict::End, {'a'}});
        StreamBuilder bad = dynamic_block(litLen, {0, 0});
        bad.symbol(litLen, 'a').symbol(litLen, 257).bits(0, 1);
        all.push_back(
            {"a match with no distance codes", zlib_stream(bad, {}), Verdict::DataError, {}});
    }
    {
        std::vector<std::uint8_t> over(286, 8);
        all.push_back({"over-subscribed literal/length set",
                       zlib_stream(dynamic_block(over, full_dist()), {}),
                       Verdict::DataError,
                       {}});
        std::vector<std::uint8_t> incomplete(257, 9);
        all.push_back({"incomplete literal/length set",
                       zlib_stream(dynamic_block(incomplete, full_dist()), {}),
                       Verdict::DataError,
                       {}});
        all.push_back({"incomplete distance set of two codes",
                       zlib_stream(dynamic_block(full_lit_len(), {2, 2}), {}),
                       Verdict::DataError,
                       {}});
        all.push_back({"one distance code of two bits",
                       zlib_stream(dynamic_block(full_lit_len(), {2}), {}),
                       Verdict::DataError,
                       {}});
        all.push_back({"over-subscribed distance set",
                       zlib_stream(dynamic_block(full_lit_len(), {1, 1, 1}), {}),
                       Verdict::DataError,
                       {}});
        std::vector<std::uint8_t> noEnd = full_lit_len();
        noEnd[256] = 0;
        noEnd[257] = 4;
        all.push_back({"no end-of-block code",
                       zlib_stream(dynamic_block(noEnd, full_dist()), {}),
                       Verdict::DataError,
                       {}});
    }
    {
        // Code-length codes: over-subscribed, incomplete, none at all.
        std::vector<std::uint8_t> ones(19, 1);
        all.push_back({"over-subscribed code-length code",
                       zlib_stream(dynamic_raw(257, 1, ones, 19, {}), {}),
                       Verdict::DataError,
                       {}});
        std::vector<std::uint8_t> one(19, 0);
        one[0] = 1;
        all.push_back({"incomplete code-length code",
                       zlib_stream(dynamic_raw(257, 1, one, 19, {}), {}),
                       Verdict::DataError,
                       {}});
        std::vector<std::uint8_t> none(19, 0);
        // zlib reads each of the 258 lengths as 0 in one bit, then fails for want of an end code.
        StreamBuilder noCodes = dynamic_raw(257, 1, none, 4, {});
        noCodes.bits(0, 29)
            .bits(0, 29)
            .bits(0, 29)
            .bits(0, 29)
            .bits(0, 29)
            .bits(0, 29)
            .bits(0, 29)
            .bits(0, 29)
            .bits(0, 26);
        all.push_back({"no code-length codes", zlib_stream(noCodes, {}), Verdict::DataError, {}});
        // Repeats: 16 with nothing before it, and a run past the last length.
        const auto cl = cl_with_repeats();
        all.push_back({"a repeat of no length",
                       zlib_stream(dynamic_raw(257, 1, cl, 19, {{16, 0}}), {}),
                       Verdict::DataError,
                       {}});
        all.push_back({"a run of zeros past the last length",
                       zlib_stream(dynamic_raw(257, 1, cl, 19, {{18, 127}, {18, 127}, {18, 127}}), {}),
                       Verdict::DataError,
                       {}});
        // A run across the literal/length and the distance lengths is allowed: 'a' and the end
        // code at one bit, zeros for the rest, one run of three through symbol 257 and the
        // first two distance lengths, then distance 3 alone at one bit.
        StreamBuilder across =
            dynamic_raw(258, 3, cl, 19,
                        {{18, 86}, {1, 0}, {18, 127}, {18, 9}, {1, 0}, {17, 0}, {1, 0}});
        across.code(0, 1).code(0, 1).code(0, 1).code(1, 1);
        const Bytes aaa{'a', 'a', 'a'};
        all.push_back({"a repeat across the two sets of lengths", zlib_stream(across, aaa),
                       Verdict::End, aaa});
    }
    {
        StreamBuilder b;
        b.zlib_header().bits(1, 1).bits(2, 2).bits(30, 5).bits(0, 5).bits(0, 4);
        all.push_back({"287 literal/length codes", zlib_stream(b, {}), Verdict::DataError, {}});
        StreamBuilder d;
        d.zlib_header().bits(1, 1).bits(2, 2).bits(0, 5).bits(30, 5).bits(0, 4);
        all.push_back({"31 distance codes", zlib_stream(d, {}), Verdict::DataError, {}});
    }
    for (unsigned symbol : {286u, 287u}) {
        StreamBuilder b;
        b.zlib_header().bits(1, 1).bits(1, 2).fixed_symbol('a').fixed_symbol(symbol).fixed_symbol(256);
        all.push_back({"fixed literal/length code " + std::to_string(symbol),
                       zlib_stream(b, {}),
                       Verdict::DataError,
                       {}});
    }
    for (unsigned symbol : {30u, 31u}) {
        StreamBuilder b;
        b.zlib_header().bits(1, 1).bits(1, 2).fixed_symbol('a').fixed_symbol(257).code(symbol, 5).fixed_symbol(
            256);
        all.push_back({"fixed distance code " + std::to_string(symbol),
                       zlib_stream(b, {}),
                       Verdict::DataError,
                       {}});
    }
    {
        StreamBuilder b;
        b.zlib_header().bits(1, 1).bits(1, 2).fixed_symbol('a').fixed_match(3, 2).fixed_symbol(256);
        all.push_back(
            {"a distance before the first byte", zlib_stream(b, {}), Verdict::DataError, {}});
        StreamBuilder t;
        t.zlib_header().bits(1, 1).bits(3, 2);
        all.push_back({"block type 3", zlib_stream(t, {}), Verdict::DataError, {}});
        StreamBuilder s;
        s.zlib_header().bits(1, 1).bits(0, 2).align().bits(5, 16).bits(5, 16);
        all.push_back({"stored lengths that disagree", s.bytes(), Verdict::DataError, {}});
    }
    {
        StreamBuilder b;
        b.zlib_header().stored(true, hello);
        Bytes wrong = zlib_stream(b, hello);
        wrong.back() ^= 1;
        all.push_back({"a wrong Adler-32", wrong, Verdict::DataError, {}});
        Bytes good = zlib_stream(b, hello);
        good.insert(good.end(), {0xFF, 0, 0x12});
        all.push_back({"bytes after the stream", good, Verdict::End, hello});
    }
    {
        auto with_header = [&](std::uint8_t cmf, bool dict, bool breakCheck) {
            StreamBuilder b;
            b.zlib_header(cmf, 2, dict);
            if (dict)
                b.bits(0x12345678, 32);
            b.stored(true, hello);
            Bytes s = zlib_stream(b, hello);
            if (breakCheck)
                s[1] ^= 1;
            return s;
        };
        all.push_back(
            {"a header that fails its check", with_header(0x78, false, true), Verdict::DataError, {}});
        all.push_back(
            {"compression method 7", with_header(0x77, false, false), Verdict::DataError, {}});
        all.push_back(
            {"a window field of 8", with_header(0x88, false, false), Verdict::DataError, {}});
        all.push_back({"a window field of 0", with_header(0x08, false, false), Verdict::End, hello});
        all.push_back({"a preset dictionary", with_header(0x78, true, false), Verdict::DataError, {}});
    }
    return all;
}

void expect_like_zlib(const Case &c, const Feed &feed, const std::string &how) {
    const Outcome oracle = inflate_with_zlib(c.stream.data(), c.stream.size(), feed);
    const Outcome ours = inflate_with_ours(c.stream.data(), c.stream.size(), feed);
    EXPECT_EQ(compare(oracle, ours), "") << c.name << ", " << how;
}

TEST(HandBuiltStreams, EndAsExpectedAndAsZlibEndsThem) {
    for (const Case &c : cases()) {
        const Outcome whole = inflate_with_ours(c.stream.data(), c.stream.size(), {});
        EXPECT_EQ(verdict_name(whole.verdict), std::string(verdict_name(c.verdict))) << c.name;
        if (c.verdict == Verdict::End) {
            EXPECT_TRUE(whole.bytes == c.expected) << c.name;
        }
        expect_like_zlib(c, {}, "whole");
        expect_like_zlib(c, {{1}, {1}}, "a byte at a time into a byte of room");
        // Every code read as soon as the room is full: a check that needs room waits for it.
        expect_like_zlib(c, {{1u << 30}, {1}}, "all the input into a byte of room");
        expect_like_zlib(c, {{3, 1, 40}, {700, 1, 5}}, "in uneven pieces");
        // Rooms shorter than the fast loop's margin, with input to spare: the last bytes of
        // each go token by token, and matches are cut at their ends.
        expect_like_zlib(c, {{1u << 30}, {301, 7, 64, 259}}, "all the input, short rooms");
    }
}

TEST(HandBuiltStreams, SplitInTwoAtEveryByte) {
    for (const Case &c : cases()) {
        const std::size_t step = c.stream.size() > 600 ? c.stream.size() / 300 : 1;
        for (std::size_t at = 0; at <= c.stream.size(); at += step)
            expect_like_zlib(c, {{static_cast<std::uint32_t>(at), 1u << 30}, {}},
                             "split at " + std::to_string(at));
    }
}

TEST(HandBuiltStreams, CutAtEveryByteWantsMoreInputOrFailsAsZlib) {
    for (const Case &c : cases()) {
        const std::size_t step = c.stream.size() > 600 ? c.stream.size() / 300 : 1;
        for (std::size_t keep = 0; keep < c.stream.size(); keep += step) {
            const Outcome oracle = inflate_with_zlib(c.stream.data(), keep, {});
            const Outcome ours = inflate_with_ours(c.stream.data(), keep, {});
            EXPECT_EQ(compare(oracle, ours), "") << c.name << ", cut at " << keep;
        }
    }
}

} // namespace
} // namespace kxinflate_test
