/*
 * Turns the raw bytes of PNG metadata chunks into values, and those into text for people. The
 * functions ending in _of check a chunk's length and decode it, giving false or an empty list when
 * it does not fit; those ending in _text format the result. Text chunks differ: text_of returns an
 * entry in every case and puts what went wrong into its problem. Compressed data goes through
 * inflate_bounded, which hands its output on in pieces and stops at a limit, so that a small chunk
 * cannot expand without bound.
 */
#include "png_meta.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include <zlib.h>

#include "json.h"

namespace pngdib {
namespace {

// Big-endian, as PNG stores its numbers: 00 00 B1 8F gives 45455.
std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::string number(double v, const char *format) {
    char text[48];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// The bytes up to the first zero from `at` on, and `at` moved past that zero. False when
// there is no zero.
bool take_zero_ended(const Bytes &data, std::size_t &at, std::string &out) {
    // Copies the bytes unconverted, because iTXt's translated keyword is UTF-8 already; text_of
    // converts the Latin-1 keyword itself. On false, `at` and `out` are unchanged.
    auto end = std::find(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), 0);
    if (end == data.end())
        return false;
    out.assign(data.begin() + static_cast<std::ptrdiff_t>(at), end);
    at = static_cast<std::size_t>(end - data.begin()) + 1;
    return true;
}

// Inflates `in` to at most `limit` bytes; `problem` says when it is damaged or cut.
std::string inflate_text(const std::uint8_t *in, std::size_t n, std::size_t limit,
                         std::string &problem) {
    // A limit of 0 means the allowance for all texts is used up; without this test inflate_bounded
    // would report "cut after 0 bytes".
    if (limit == 0) {
        problem = "not inflated: the file's texts pass " + std::to_string(kMaxTextsBytes >> 20) +
                  " MiB in all";
        return "";
    }
    std::string out;
    inflate_bounded(
        in, n, limit,
        [&out](const std::uint8_t *bytes, std::size_t made) {
            out.append(reinterpret_cast<const char *>(bytes), made);
        },
        "the compressed text", problem);
    return out;
}

} // namespace

// `take` gets up to 16384 bytes at a time, and their sum is returned. `problem` is written only
// when something went wrong, so a caller passes it empty and tests it afterwards.
std::uint64_t inflate_bounded(const std::uint8_t *in, std::size_t n, std::size_t limit,
                              const std::function<void(const std::uint8_t *, std::size_t)> &take,
                              const char *what, std::string &problem) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        problem = "out of memory for an inflater";
        return 0;
    }
    std::uint8_t piece[16384];
    z.next_in = const_cast<std::uint8_t *>(in);
    z.avail_in = static_cast<uInt>(n);
    std::uint64_t total = 0;
    int status = Z_OK;
    while (status == Z_OK && total < limit) {
        z.next_out = piece;
        // The last piece is cut to what the limit leaves, so total never passes it: with limit
        // 20000 the pieces have room for 16384 and then 3616 bytes.
        z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(sizeof piece, limit - total));
        status = inflate(&z, Z_NO_FLUSH);
        const std::size_t made = static_cast<std::size_t>(z.next_out - piece);
        take(piece, made);
        total += made;
        if (status == Z_BUF_ERROR && made == 0)
            break;
    }
    // The end is tested first: a stream that finishes in the very call that fills the limit is
    // complete, not cut.
    if (status == Z_STREAM_END)
        ;
    else if (total >= limit)
        problem = "cut after " + std::to_string(limit) + " bytes";
    else if (status == Z_DATA_ERROR)
        problem = std::string(what) + " is damaged (zlib: " + (z.msg ? z.msg : "data error") + ")";
    else
        problem = std::string(what) + " ends early";
    inflateEnd(&z);
    return total;
}

bool gamma_of(const Bytes &gama, double &gamma) {
    if (gama.size() != 4)
        return false;
    // 45455 gives 0.45455, which gamma_text prints as "0.45455 (1/2.20)"; a gamma of 0 gets no
    // reciprocal.
    gamma = be32(gama.data()) / 100000.0;
    return true;
}

std::string gamma_text(double gamma) {
    std::string out = number(gamma, "%.5f");
    if (gamma > 0)
        out += " (1/" + number(1 / gamma, "%.2f") + ")";
    return out;
}

bool chromaticities_of(const Bytes &chrm, Chromaticities &c) {
    if (chrm.size() != 32)
        return false;
    XY *points[4] = {&c.white, &c.red, &c.green, &c.blue};
    for (int i = 0; i < 4; ++i) {
        // Pairs of 4-byte numbers, x then y, in the order of `points`: red's x is at byte 8 and
        // its y at 12. A stored 64000 means 0.64.
        points[i]->x = be32(chrm.data() + 8 * i) / 100000.0;
        points[i]->y = be32(chrm.data() + 8 * i + 4) / 100000.0;
    }
    return true;
}

std::string chromaticities_text(const Chromaticities &c) {
    auto pair = [](const char *name, const XY &p) {
        return std::string(name) + " " + number(p.x, "%.5f") + "," + number(p.y, "%.5f");
    };
    return pair("white", c.white) + "  " + pair("red", c.red) + "  " + pair("green", c.green) +
           "  " + pair("blue", c.blue);
}

// The list is empty for an unknown colour type or a length that does not match its channels. Type
// 3 shares its names with type 2, since palette entries are RGB.
std::vector<std::pair<std::string, int>> significant_bits_of(const Bytes &sbit, int colorType) {
    std::vector<const char *> names;
    switch (colorType) {
    case 0:
        names = {"grey"};
        break;
    case 2:
    case 3:
        names = {"red", "green", "blue"};
        break;
    case 4:
        names = {"grey", "alpha"};
        break;
    case 6:
        names = {"red", "green", "blue", "alpha"};
        break;
    default:
        break;
    }
    std::vector<std::pair<std::string, int>> bits;
    if (names.empty() || sbit.size() != names.size())
        return bits;
    for (std::size_t i = 0; i < names.size(); ++i)
        bits.emplace_back(names[i], sbit[i]);
    return bits;
}

std::string significant_bits_text(const std::vector<std::pair<std::string, int>> &bits) {
    std::string out;
    for (const auto &[channel, n] : bits)
        out += (out.empty() ? "" : ", ") + channel + " " + std::to_string(n);
    return out;
}

bool time_of(const Bytes &t, std::string &iso) {
    // Second 60 is let through for leap seconds, and the day is held to 1 to 31 whatever the
    // month. Year bytes 07 E8 give 2024.
    if (t.size() != 7 || t[2] < 1 || t[2] > 12 || t[3] < 1 || t[3] > 31 || t[4] > 23 || t[5] > 59 ||
        t[6] > 60)
        return false;
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned(t[0]) << 8 | t[1],
                  t[2], t[3], t[4], t[5], t[6]);
    iso = text;
    return true;
}

bool physical_of(const Bytes &phys, Physical &p) {
    if (phys.size() != 9)
        return false;
    p.x = be32(phys.data());
    p.y = be32(phys.data() + 4);
    p.unit = phys[8];
    return true;
}

std::string physical_text(const Physical &p) {
    if (p.unit == 1)
        return std::to_string(p.x) + " x " + std::to_string(p.y) + " pixels per metre (" +
               number(p.x_dpi(), "%.0f") + " x " + number(p.y_dpi(), "%.0f") + " dpi)";
    return "pixel aspect ratio " + std::to_string(p.x) + ":" + std::to_string(p.y) +
           " (no unit given)";
}

TextEntry text_of(const std::string &chunkType, const Bytes &data, bool cut, std::size_t limit) {
    TextEntry t;
    t.chunk = chunkType;
    // No data with `cut` set means that nothing of the chunk was read; an empty chunk without
    // `cut` goes on and fails for lack of a zero byte.
    if (data.empty() && cut) {
        t.problem = "not read: the file's texts pass what pngdib reads of them";
        return t;
    }
    std::size_t at = 0;
    std::string keyword;
    if (!take_zero_ended(data, at, keyword)) {
        t.keyword = latin1_to_utf8(std::string(data.begin(), data.end()));
        t.problem = "no zero byte ends the keyword";
        return t;
    }
    t.keyword = latin1_to_utf8(keyword);
    if (chunkType == "tEXt") {
        t.text = latin1_to_utf8(
            std::string(data.begin() + static_cast<std::ptrdiff_t>(at), data.end()));
    } else if (chunkType == "zTXt") {
        t.compressed = true;
        if (at >= data.size()) {
            t.problem = "the chunk ends before its compression method";
            return t;
        }
        // Steps over the compression method byte; the check above makes sure there is one, so the
        // length cannot wrap.
        t.text = latin1_to_utf8(
            inflate_text(data.data() + at + 1, data.size() - at - 1, limit, t.problem));
    } else { // iTXt: keyword, flag, method, language, translated keyword, text (UTF-8)
        if (at + 2 > data.size()) {
            t.problem = "the chunk ends before its compression flag";
            return t;
        }
        t.compressed = data[at] != 0;
        at += 2;
        // The order matters, as a successful call moves `at` past the field it read.
        if (!take_zero_ended(data, at, t.language) ||
            !take_zero_ended(data, at, t.translatedKeyword)) {
            t.problem = "the chunk ends inside its language tag or translated keyword";
            return t;
        }
        const std::uint8_t *rest = data.data() + at;
        const std::size_t n = data.size() - at;
        // iTXt text is UTF-8, so unlike that of tEXt and zTXt it is not converted.
        t.text = t.compressed ? inflate_text(rest, n, limit, t.problem)
                              : std::string(reinterpret_cast<const char *>(rest), n);
    }
    // An earlier problem is kept: for a cut compressed text the inflater may already have said
    // that it ends early.
    if (cut && t.problem.empty())
        t.problem = "the chunk is longer than pngdib reads; its text is cut";
    return t;
}

std::string text_entry_text(const TextEntry &t) {
    std::string out = t.chunk + " " + json_quote(t.keyword);
    // The brackets are left out when both fields are empty; with only a translated keyword, "no
    // language" stands in the first place.
    if (t.chunk == "iTXt" && (!t.language.empty() || !t.translatedKeyword.empty()))
        out += " [" + (t.language.empty() ? std::string("no language") : t.language) +
               (t.translatedKeyword.empty() ? "" : ", " + json_quote(t.translatedKeyword)) + "]";
    if (t.compressed)
        out += " (compressed)";
    out += ": " + json_quote(t.text);
    if (!t.problem.empty())
        out += " (" + t.problem + ")";
    return out;
}

} // namespace pngdib
