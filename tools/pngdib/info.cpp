/*
 * Gathers what the plug-in and pngdib's own chunk walk say about a PNG file into one ImageReport,
 * and writes that report as text for people or as JSON. collect_report loads the image through the
 * plug-in, copies its DIB header and options, then walks the file again so that metadata_from can
 * fill in the chunk values. The colour type must be settled before that last step, as several
 * chunks are read by it. report_text and file_json only read the finished report, and
 * run_info_report drives both over a list of files.
 */
#include "info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file_host.h"
#include "image_data.h"
#include "json.h"

namespace pngdib {
namespace {

// The low 16 bits of an option type hold its kind and the flags are tested on the full value, so
// type_kind masks the flags off before it compares.
constexpr std::uint32_t kKindMask = 0x0000FFFFu;
constexpr std::size_t kTextHexBytes = 32; // raw data shown in full only in JSON
// An iTXt option's value is shown from this much of its text; the file's texts are listed
// whole above the options.
constexpr std::size_t kOptionTextBytes = 1024;

const char kRenderingLegend[] =
    "rendering hint (0x40000000): the plug-in's mark on the values of the gamma, "
    "chromaticity, significant-bits, histogram and transparency chunks, which say how to show "
    "the pixels; they are not applied to the rows";

const char kFilterNote[] = "filter method 0, PNG's only one: each row picks None, Sub, Up, "
                           "Average or Paeth; it does not name the filters in use";

// Shows at most `limit` bytes, with `gap` between bytes but not at the ends: 0A FF with a gap of
// one space gives "0a ff". The caller says when something was cut, as nothing here marks it.
std::string hex(const std::vector<std::uint8_t> &data, std::size_t limit, const char *gap) {
    static const char digits[] = "0123456789abcdef";
    const std::size_t n = std::min(data.size(), limit);
    std::string out;
    out.reserve(n * (2 + std::strlen(gap)));
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            out += gap;
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// Lowest byte first: 33 22 11 00 gives 0x00112233, which packed_colour shows as #112233. Callers
// must check for four bytes before the call. The top byte is cast first because shifting a large
// one by 24 as a signed int would reach the sign bit.
std::uint32_t get32(const std::vector<std::uint8_t> &d) {
    return d[0] | d[1] << 8 | d[2] << 16 | std::uint32_t(d[3]) << 24;
}

// A packed colour (red in bits 16-23) as #RRGGBB.
std::string packed_colour(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF);
    return text;
}

// A text value (ISO 8859-1, as PNG text chunks are) up to its zero byte, in UTF-8.
std::string text_value(const std::vector<std::uint8_t> &data) {
    std::string text(data.begin(), data.end());
    // Without a zero byte, find gives npos and substr keeps the whole text.
    return latin1_to_utf8(text.substr(0, text.find('\0')));
}

// Tests the start of the name only, so a name with a number or other suffix after `base` matches
// too. rfind from position 0 looks nowhere else in the name.
bool named(const OptionValue &v, const char *base) { return v.name.rfind(base, 0) == 0; }

// The option's value read for people where pngdib knows the chunk it comes from.
std::string known_value(const OptionValue &v, int colorType) {
    // Only raw values are read as chunks. A value whose reader refuses it falls through the
    // remaining tests to the empty string at the end, which option_value_text takes as the sign to
    // show plain bytes instead.
    if (type_kind(v.type) != "raw")
        return "";
    double gamma = 0;
    Chromaticities chrm;
    std::string iso;
    if (named(v, "PNG_gAMA") && gamma_of(v.data, gamma))
        return "gamma " + gamma_text(gamma);
    if (named(v, "PNG_cHRM") && chromaticities_of(v.data, chrm))
        return chromaticities_text(chrm);
    // The colour type decides which channels the bytes stand for, so it has to come from the same
    // image as the option.
    if (named(v, "PNG_sBIT"))
        if (auto bits = significant_bits_of(v.data, colorType); !bits.empty())
            return "significant bits " + significant_bits_text(bits);
    if (named(v, "PNG_tIME") && time_of(v.data, iso))
        return iso;
    if (named(v, "PNG_iTXt"))
        return text_entry_text(text_of("iTXt", v.data, false, kOptionTextBytes));
    if (named(v, "PNG_sRGB"))
        if (std::string intent = rendering_intent_text(v.data); !intent.empty())
            return "rendering intent " + intent;
    IccProfile profile;
    if (named(v, "PNG_iCCP") && icc_profile_of(v.data, profile))
        return "ICC profile " + icc_profile_text(profile);
    CodePoints points;
    if (named(v, "PNG_cICP") && code_points_of(v.data, points))
        return code_points_text(points);
    if (named(v, "PNG_eXIf"))
        return "Exif, " + exif_text(v.data, v.data.size());
    SuggestedPalette splt;
    if (named(v, "PNG_sPLT") && suggested_palette_of(v.data, splt))
        return "suggested palette " + suggested_palette_text(splt);
    // Histogram entries are two bytes each; a value of odd length is left to the byte dump.
    if (named(v, "PNG_hIST") && v.data.size() % 2 == 0)
        return "histogram of " + histogram_text(histogram_of(v.data));
    Animation animation;
    // A play count of 0 means that the animation repeats for ever, so it is put in words and not
    // shown as "0 times".
    if (named(v, "PNG_acTL") && animation_of(v.data, animation))
        return grouped(animation.frames) + " frames, played " +
               (animation.plays ? grouped(animation.plays) + " times" : "without end");
    FrameControl frame;
    if (named(v, "PNG_fcTL") && frame_control_of(v.data, frame))
        return "frame " + frame_control_text(frame);
    return "";
}

// Builds the words of the text form, such as "raw array, rendering hint". type_flags tests the
// same three bits for JSON, so a new flag belongs in both.
std::string type_words(std::uint32_t type) {
    std::string out = type_kind(type);
    if (type & OPTTYPE_ARRAY)
        out.append(" array");
    if (type & OPTTYPE_BIT30)
        out.append(", rendering hint");
    if (type & OPTTYPE_IN_FILE)
        out.append(", in the file");
    return out;
}

// Needs r.colorType to be set. In a palette image tRNS holds one alpha byte per entry; for grey
// and RGB it holds a single transparent colour, which must not be read as alphas, so it is looked
// up for colour type 3 only.
void palette_from(const ChunkWalk &walk, ImageReport &r) {
    const ChunkRecord *plte = walk.find("PLTE");
    if (!plte)
        return;
    const ChunkRecord *trns = r.colorType == 3 ? walk.find("tRNS") : nullptr;
    // Only whole entries are taken, up to 256: 7 bytes of PLTE give entries at 0 and 3, and the
    // odd byte is dropped. A tRNS shorter than the palette leaves the later entries at alpha 255.
    for (std::size_t i = 0; i + 3 <= plte->data.size() && i / 3 < 256; i += 3) {
        PaletteEntry e{plte->data[i], plte->data[i + 1], plte->data[i + 2], 255};
        if (trns && i / 3 < trns->data.size())
            e.alpha = trns->data[i / 3];
        r.palette.push_back(e);
    }
}

// The colour chunks and an APNG's animation, from pngdib's own reading of the chunks.
void colour_and_animation_from(const ChunkWalk &walk, ImageReport &r) {
    // An sRGB chunk of another length leaves the intent as it was, and a negative intent is what
    // both outputs take as "no chunk".
    if (const ChunkRecord *c = walk.find("sRGB"); c && c->data.size() == 1)
        r.renderingIntent = c->data[0];
    if (const ChunkRecord *c = walk.find("iCCP"))
        r.hasProfile = icc_profile_of(c->data, r.profile);
    if (const ChunkRecord *c = walk.find("cICP"))
        r.hasCodePoints = code_points_of(c->data, r.codePoints);
    // In a palette image bKGD is an index, so the palette goes along to give it a colour; without
    // a PLTE chunk an empty one is passed.
    if (const ChunkRecord *c = walk.find("bKGD")) {
        const ChunkRecord *plte = walk.find("PLTE");
        r.hasBackground = background_of(c->data, r.colorType, r.bitDepth,
                                        plte ? plte->data : Bytes{}, r.background);
    }
    if (const ChunkRecord *c = walk.find("hIST"))
        r.histogram = histogram_of(c->data);
    if (const ChunkRecord *c = walk.find("eXIf")) {
        r.hasExif = true;
        r.exifByteOrder = exif_byte_order(c->data);
        // The length of the chunk itself is used, not data.size(), as the walk may have kept only
        // part of the data.
        r.exifBytes = c->length;
    }
    // Set once an IDAT chunk has gone by. The default image is a frame of the animation only if
    // the first fcTL comes before it: for fcTL, IDAT, fcTL the flag becomes true and frameChunks
    // ends at 2, while for IDAT, fcTL it stays false.
    bool imageData = false;
    for (const ChunkRecord &c : walk.chunks) {
        SuggestedPalette s;
        if (c.type == "sPLT" && suggested_palette_of(c.data, s))
            r.suggestedPalettes.push_back(std::move(s));
        if (c.type == "fcTL") {
            r.animation.defaultImageIsFrame = r.animation.defaultImageIsFrame ||
                                              (r.animation.frameChunks == 0 && !imageData);
            ++r.animation.frameChunks;
        }
        imageData = imageData || c.type == "IDAT";
    }
    // The fcTL chunks counted above are shown only if this succeeds, because both outputs test
    // hasAnimation before they look at r.animation.
    if (const ChunkRecord *c = walk.find("acTL"))
        r.hasAnimation = animation_of(c->data, r.animation);
}

// Reads r.colorType and r.bitDepth, so the caller must have set them. The flags take the readers'
// results: a pHYs chunk that cannot be read leaves hasPhysical false, and the text then says "not
// given", just as it does without the chunk.
void metadata_from(const ChunkWalk &walk, ImageReport &r) {
    if (const ChunkRecord *c = walk.find("pHYs"))
        r.hasPhysical = physical_of(c->data, r.physical);
    if (const ChunkRecord *c = walk.find("gAMA"))
        r.hasGamma = gamma_of(c->data, r.gamma);
    if (const ChunkRecord *c = walk.find("cHRM"))
        r.hasChromaticities = chromaticities_of(c->data, r.chromaticities);
    if (const ChunkRecord *c = walk.find("sBIT"))
        r.significantBits = significant_bits_of(c->data, r.colorType);
    if (const ChunkRecord *c = walk.find("tIME"))
        r.hasTime = time_of(c->data, r.time);
    // One allowance shared by the text chunks, in file order. With 100 bytes left, a text of 80
    // leaves at most 20 for the next. Once it is used up, later chunks are still listed, but with
    // a limit of 0.
    std::size_t budget = kMaxTextsBytes;
    for (const ChunkRecord &c : walk.chunks) {
        if (!c.complete || (c.type != "tEXt" && c.type != "zTXt" && c.type != "iTXt"))
            continue;
        r.texts.push_back(text_of(c.type, c.data, c.dataCut, std::min(kMaxTextBytes, budget)));
        // The smaller of the two is taken off so that the unsigned budget stops at 0 and cannot
        // wrap round to a huge one.
        budget -= std::min(budget, r.texts.back().text.size());
    }
    palette_from(walk, r);
    colour_and_animation_from(walk, r);
}

// Writes one option as an object, either as an element of the "options" array or alone for
// option_json. Each key is written whatever the kind, so a reader need not test for it: "numbers"
// is an empty array where no numbers apply, and "hex" holds the data in full, unlike the shortened
// dump of the text form.
void option_object(JsonWriter &json, const OptionValue &v, int colorType) {
    json.begin_object();
    json.string("name", latin1_to_utf8(v.name));
    json.number("type", v.type);
    json.string("typeHex", hex32(v.type));
    json.string("kind", type_kind(v.type));
    json.begin_array("flags");
    for (const std::string &f : type_flags(v.type))
        json.string(nullptr, f);
    json.end_array();
    json.number("length", static_cast<long long>(v.data.size()));
    json.string("hex", hex(v.data, v.data.size(), ""));
    // Text as itself; every other kind as the text form shows it.
    const bool text = type_kind(v.type) == "text" && v.error.empty();
    // Text goes in directly because option_value_text puts it in JSON quotes itself, and the
    // writer would then quote those again. An option with an error takes the other branch, which
    // gives "error: " and its message.
    json.string("value", valid_utf8(text ? text_value(v.data) : option_value_text(v, colorType)));
    json.begin_array("numbers");
    const std::string kind = type_kind(v.type);
    if (kind == "byte" || kind == "bool")
        for (std::uint8_t b : v.data)
            json.number(nullptr, b);
    else if (kind == "dword" && v.data.size() == 4)
        json.number(nullptr, get32(v.data));
    json.end_array();
    json.string("note", option_note(v));
    json.string("error", v.error);
    json.end_object();
}

// The colour chunks and the animation, each field only where the file holds its chunk.
void colour_json(JsonWriter &json, const ImageReport &r) {
    if (r.renderingIntent >= 0) {
        json.begin_object("srgb");
        json.number("intent", r.renderingIntent);
        // The name is null for an intent without one; the number is still written, with an empty
        // name beside it.
        const char *name = rendering_intent_name(static_cast<unsigned>(r.renderingIntent));
        json.string("intentName", name ? name : "");
        json.end_object();
    }
    if (r.hasProfile) {
        json.begin_object("iccProfile");
        json.string("name", valid_utf8(r.profile.name));
        json.number("bytes", static_cast<long long>(r.profile.bytes));
        json.number("compressedBytes", static_cast<long long>(r.profile.compressedBytes));
        json.string("problem", r.profile.problem);
        json.end_object();
    }
    if (r.hasCodePoints) {
        json.begin_object("codePoints");
        json.number("colorPrimaries", r.codePoints.primaries);
        json.number("transferFunction", r.codePoints.transfer);
        json.number("matrixCoefficients", r.codePoints.matrix);
        json.boolean("fullRange", r.codePoints.fullRange);
        json.string("text", code_points_text(r.codePoints));
        json.end_object();
    }
    if (r.hasBackground) {
        json.begin_object("background");
        json.number("index", r.background.index);
        json.begin_array("samples");
        for (unsigned s : r.background.samples)
            json.number(nullptr, s);
        json.end_array();
        json.string("text", background_text(r.background, r.bitDepth));
        json.end_object();
    }
    if (!r.suggestedPalettes.empty()) {
        json.begin_array("suggestedPalettes");
        for (const SuggestedPalette &s : r.suggestedPalettes) {
            json.begin_object();
            json.string("name", valid_utf8(s.name));
            json.number("sampleDepth", s.sampleDepth);
            json.number("entries", static_cast<long long>(s.entries));
            json.string("problem", s.problem);
            json.end_object();
        }
        json.end_array();
    }
    if (!r.histogram.empty()) {
        json.begin_array("histogram");
        for (unsigned n : r.histogram)
            json.number(nullptr, n);
        json.end_array();
    }
    if (r.hasExif) {
        json.begin_object("exif");
        json.number("bytes", static_cast<long long>(r.exifBytes));
        json.string("byteOrder", r.exifByteOrder);
        json.end_object();
    }
    if (r.hasAnimation) {
        json.begin_object("animation");
        json.number("frames", r.animation.frames);
        json.number("plays", r.animation.plays);
        json.number("frameControls", static_cast<long long>(r.animation.frameChunks));
        json.boolean("defaultImageIsFirstFrame", r.animation.defaultImageIsFrame);
        json.end_object();
    }
}

// Writes one file as an element of the "files" array. Single values that depend on a chunk, such
// as "gamma" or "physical", are left out when the chunk gave nothing, while "texts", "palette" and
// "options" are written even when empty. A change to the keys concerns readers who rely on
// kInfoJsonSchema.
void file_json(JsonWriter &json, const ImageReport &r) {
    json.begin_object();
    json.string("file", valid_utf8(r.file));
    json.number("width", r.width);
    json.number("height", r.height);
    json.number("colorType", r.colorType);
    json.string("colorTypeName", color_type_name(r.colorType));
    json.number("bitDepth", r.bitDepth);
    json.boolean("interlaced", r.interlaced);
    json.begin_object("dib");
    json.number("bitCount", r.dib.bitCount);
    json.number("colorCount", r.dib.colours);
    json.number("stride", static_cast<long long>(r.dib.stride()));
    json.number("xPixelsPerMeter", r.dib.xPelsPerMeter);
    json.number("yPixelsPerMeter", r.dib.yPelsPerMeter);
    json.end_object();
    if (r.hasPhysical) {
        json.begin_object("physical");
        json.number("x", r.physical.x);
        json.number("y", r.physical.y);
        json.string("unit", r.physical.unit == 1 ? "metre" : "none");
        // Without a unit, pHYs gives only the ratio of the pixel's sides, so there is no density
        // in dots per inch to write.
        if (r.physical.unit == 1) {
            json.real("xDpi", r.physical.x_dpi());
            json.real("yDpi", r.physical.y_dpi());
        }
        json.end_object();
    }
    if (r.hasGamma)
        json.real("gamma", r.gamma);
    if (r.hasChromaticities) {
        json.begin_object("chromaticities");
        const std::pair<const char *, const XY *> points[] = {{"white", &r.chromaticities.white},
                                                              {"red", &r.chromaticities.red},
                                                              {"green", &r.chromaticities.green},
                                                              {"blue", &r.chromaticities.blue}};
        for (const auto &[name, p] : points) {
            json.begin_object(name);
            json.real("x", p->x);
            json.real("y", p->y);
            json.end_object();
        }
        json.end_object();
    }
    if (!r.significantBits.empty()) {
        json.begin_object("significantBits");
        for (const auto &[channel, bits] : r.significantBits)
            json.number(channel.c_str(), bits);
        json.end_object();
    }
    if (r.hasTime)
        json.string("modified", r.time);
    colour_json(json, r);
    json.begin_array("texts");
    for (const TextEntry &t : r.texts) {
        json.begin_object();
        json.string("chunk", t.chunk);
        json.string("keyword", valid_utf8(t.keyword));
        json.string("text", valid_utf8(t.text));
        json.string("language", valid_utf8(t.language));
        json.string("translatedKeyword", valid_utf8(t.translatedKeyword));
        json.boolean("compressed", t.compressed);
        json.string("problem", t.problem);
        json.end_object();
    }
    json.end_array();
    json.begin_array("palette");
    for (const PaletteEntry &e : r.palette) {
        json.begin_object();
        json.number("red", e.red);
        json.number("green", e.green);
        json.number("blue", e.blue);
        json.number("alpha", e.alpha);
        json.end_object();
    }
    json.end_array();
    json.begin_array("options");
    for (const OptionValue &v : r.options)
        option_object(json, v, r.colorType);
    json.end_array();
    json.end_object();
}

} // namespace

// The order of the cases matters: an error hides the data, then the kinds with a form of their own
// follow, then the chunks known_value can read, and last a dump. An empty byte value or a dword
// that is not four bytes long also ends in the dump. A raw value of 40 bytes that nothing reads
// gives "40 bytes: ", the first 32 in hex and " ...".
std::string option_value_text(const OptionValue &v, int colorType) {
    if (!v.error.empty())
        return "error: " + v.error;
    const std::string kind = type_kind(v.type);
    if (kind == "text")
        return json_quote(text_value(v.data));
    if ((kind == "byte" || kind == "bool") && !v.data.empty()) {
        std::string out;
        for (std::uint8_t b : v.data)
            out.append(out.empty() ? "" : " ").append(std::to_string(b));
        return out;
    }
    if (kind == "dword" && v.data.size() == 4)
        return packed_colour(get32(v.data));
    if (std::string known = known_value(v, colorType); !known.empty())
        return known;
    std::string out = std::to_string(v.data.size()) + " bytes";
    if (v.type & OPTTYPE_IN_FILE)
        out += " from the file";
    if (!v.data.empty())
        out += ": " + hex(v.data, kTextHexBytes, " ");
    if (v.data.size() > kTextHexBytes)
        out += " ...";
    return out;
}

std::string option_note(const OptionValue &v) { return named(v, "PNG_FILTER") ? kFilterNote : ""; }

std::string option_json(const OptionValue &v, int colorType) {
    JsonWriter json;
    option_object(json, v, colorType);
    return json.text();
}

const char *color_type_name(int colorType) {
    switch (colorType) {
    case 0:
        return "grey";
    case 2:
        return "RGB";
    case 3:
        return "palette";
    case 4:
        return "grey with alpha";
    case 6:
        return "RGB with alpha";
    default:
        return "unknown";
    }
}

// Orders names as people count, so "a2" comes before "a10". Digit runs are compared only when both
// names have one at the current place; everything else goes byte by byte.
bool natural_less(const std::string &a, const std::string &b) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Runs of digits by their value: the shorter run without its leading zeros is less.
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei]))
                ++ei;
            while (ej < b.size() && digit(b[ej]))
                ++ej;
            std::size_t si = i, sj = j;
            // Stops before the last digit, so that "000" keeps one zero and still counts as a
            // number. "007" against "10" becomes one digit against two and is less without any
            // conversion, so long runs cannot overflow.
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            // With equal lengths, comparing the characters compares the values.
            if (int order = a.compare(si, ei - si, b, sj, ej - sj); order != 0)
                return order < 0;
            // Equal runs may differ in leading zeros and so in length, which is why each name has
            // its own position.
            i = ei;
            j = ej;
            continue;
        }
        // Compared as unsigned, so that bytes from 0x80 up sort after ASCII whether or not plain
        // char is signed.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // What remains is compared, not the full lengths: "a01" and "a1b" are equally long, but after
    // the equal numbers nothing remains of the first and "b" of the second, so the first is less.
    // "a01" and "a1" are equal here.
    return a.size() - i < b.size() - j;
}

// Works on its own copy, so the report keeps the plug-in's order, which JSON shows. The sort is
// stable because different names can compare equal ("a01", "a1") and names may repeat; these stay
// in the order given.
std::vector<OptionValue> in_natural_order(std::vector<OptionValue> options) {
    std::stable_sort(options.begin(), options.end(), [](const OptionValue &a, const OptionValue &b) {
        return natural_less(a.name, b.name);
    });
    return options;
}

std::string type_kind(std::uint32_t type) {
    switch (type & kKindMask) {
    case OPTTYPE_RAW:
        return "raw";
    case OPTTYPE_BYTE:
        return "byte";
    case OPTTYPE_DWORD:
        return "dword";
    case OPTTYPE_TEXT:
        return "text";
    case OPTTYPE_BOOL:
        return "bool";
    default:
        // A kind without a name comes back as hex, which matches none of the kinds the callers
        // compare with, so its value ends up as a byte dump.
        return hex32(type & kKindMask);
    }
}

std::vector<std::string> type_flags(std::uint32_t type) {
    std::vector<std::string> flags;
    if (type & OPTTYPE_ARRAY)
        flags.push_back("array");
    if (type & OPTTYPE_BIT30)
        flags.push_back("rendering");
    if (type & OPTTYPE_IN_FILE)
        flags.push_back("in-file");
    return flags;
}

// Leaves `report` untouched when the image does not load or its DIB cannot be built, since it is
// first assigned after both. On failure `error` holds the reason.
bool collect_report(const Plugin &plugin, const std::string &path, ImageReport &report,
                    std::string &error) {
    PluginImage image(plugin);
    // The DIB header comes first: for a palette image it is what records "BACKGROUND".
    if (!image.load(path, error)) {
        // A second look at the file, to find out why it was refused. CRCs are not checked, as the
        // plug-in reads past wrong ones and they would not explain the refusal.
        WalkOptions quick;
        quick.checkCrc = false;
        error = load_refusal(path, walk_png(path, quick), image.failure(), error);
        return false;
    }
    if (!image.build_dib(error))
        return false;
    report = ImageReport{};
    report.file = path;
    report.dib = image.dib();
    // The report outlives `image`, so it takes the numbers of the header but no pointer to the DIB
    // itself.
    report.dib.block = nullptr;
    report.width = image.dib().width;
    report.height = image.dib().height;
    if (image.header().present) {
        report.bitDepth = image.header().bitDepth;
        report.colorType = image.header().colorType;
    }
    report.interlaced = image.interlaced();
    report.options = image.options();
    // The plug-in's own COLORTYPE option has the last word and also serves when no header is
    // present. This must come before metadata_from, which reads sBIT, tRNS and bKGD by the colour
    // type.
    for (const OptionValue &v : report.options) {
        if (v.name == "COLORTYPE" && v.data.size() == 1)
            report.colorType = v.data[0];
    }
    // This walk is for the metadata alone, so CRCs are skipped here too. The data kept is held to
    // the same limit that metadata_from sets for all texts together; text_of is told through
    // dataCut when a chunk was shortened.
    WalkOptions texts;
    texts.checkCrc = false;
    texts.keep = {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "hIST", "eXIf"};
    texts.keepBudget = kMaxTextsBytes;
    metadata_from(walk_png(path, texts), report);
    return true;
}

bool collect_report(const Plugin &plugin, const std::string &name,
                    std::span<const std::uint8_t> bytes, ImageReport &report, std::string &error) {
    // Never named again, but it has to live until the call below returns: only the name is passed
    // on, and it is through this object that the name leads to the bytes, both for the plug-in and
    // for the chunk walk.
    const BytesAsInput input(name, bytes);
    return collect_report(plugin, name, report, error);
}

std::string report_text(const ImageReport &r, bool palette) {
    std::string out = r.file + "\n";
    // Labels are padded to 17 characters, the length of "suggested palette", the longest one; a
    // longer label would push its value out of the column. An empty label continues the entry
    // above, as for the second and later texts.
    auto line = [&out](const char *label, const std::string &value) {
        char head[32];
        std::snprintf(head, sizeof head, "  %-17s ", label);
        out += head + value + "\n";
    };
    line("size", std::to_string(r.width) + " x " + std::to_string(r.height) + " pixels");
    line("colour type",
         r.colorType < 0 ? "unknown"
                         : std::to_string(r.colorType) + " (" + color_type_name(r.colorType) + ")");
    // Negative stands for not known: the depth is set only when the image's header was present.
    line("bit depth", r.bitDepth < 0 ? "unknown" : std::to_string(r.bitDepth));
    line("interlace", r.interlaced ? "Adam7" : "none");
    line("DIB", std::to_string(r.dib.bitCount) + " bits per pixel, " + std::to_string(r.dib.colours) +
                    " colours in the table, rows of " + std::to_string(r.dib.stride()) + " bytes");
    line("density", r.hasPhysical ? physical_text(r.physical) : "not given");
    if (r.hasGamma)
        line("gamma", gamma_text(r.gamma));
    if (r.hasChromaticities)
        line("chromaticities", chromaticities_text(r.chromaticities));
    if (!r.significantBits.empty())
        line("significant bits", significant_bits_text(r.significantBits));
    if (r.hasTime)
        line("modified", r.time);
    for (std::size_t i = 0; i < r.texts.size(); ++i)
        line(i == 0 ? "text" : "", text_entry_text(r.texts[i]));
    // The text function takes the chunk's bytes, so the stored number is turned back into a single
    // byte.
    if (r.renderingIntent >= 0)
        line("sRGB", "rendering intent " + rendering_intent_text({std::uint8_t(r.renderingIntent)}));
    if (r.hasProfile)
        line("ICC profile", icc_profile_text(r.profile));
    if (r.hasCodePoints)
        line("cICP", code_points_text(r.codePoints));
    if (r.hasBackground)
        line("background", background_text(r.background, r.bitDepth));
    for (std::size_t i = 0; i < r.suggestedPalettes.size(); ++i)
        line(i == 0 ? "suggested palette" : "", suggested_palette_text(r.suggestedPalettes[i]));
    if (!r.histogram.empty())
        line("histogram", histogram_text(r.histogram));
    if (r.hasExif)
        line("Exif", grouped(r.exifBytes) + " bytes, " + r.exifByteOrder);
    if (r.hasAnimation)
        line("animation", animation_text(r.animation));
    if (palette) {
        // Asking for the palette of an image that has none gives a line saying so, not silence.
        out += r.palette.empty() ? std::string("palette: none\n")
                                 : "palette (" + std::to_string(r.palette.size()) + " entries)\n";
        for (std::size_t i = 0; i < r.palette.size(); ++i) {
            const PaletteEntry &e = r.palette[i];
            char text[64];
            std::snprintf(text, sizeof text, "  %3zu  #%02X%02X%02X  alpha %u\n", i, e.red, e.green,
                          e.blue, e.alpha);
            out += text;
        }
    }

    const std::vector<OptionValue> options = in_natural_order(r.options);
    out += "options (" + std::to_string(options.size()) + ")\n";
    // Options take two passes: the first finds the widest name and whether the legend is needed,
    // the second writes. Widths count UTF-8 bytes, so both passes must convert the name in the
    // same way, or the subtraction below could wrap.
    std::size_t nameWidth = 4;
    bool rendering = false;
    for (const OptionValue &v : options) {
        nameWidth = std::max(nameWidth, latin1_to_utf8(v.name).size());
        rendering = rendering || (v.type & OPTTYPE_BIT30);
    }
    for (const OptionValue &v : options) {
        std::string name = latin1_to_utf8(v.name);
        std::string type = hex32(v.type) + " " + type_words(v.type);
        // The longest type text, an unnamed kind with all three flags, has 56 characters and fits.
        // Anything over 38 is not cut but moves the value to the right.
        char head[64];
        std::snprintf(head, sizeof head, "%-38s", type.c_str());
        // With a widest name of 10 bytes, a name of 8 gets 10 - 8 + 2 = 4 spaces.
        out += "  " + name + std::string(nameWidth - name.size() + 2, ' ') + head + " " +
               valid_utf8(option_value_text(v, r.colorType));
        if (std::string note = option_note(v); !note.empty())
            out += " (" + note + ")";
        out += "\n";
    }
    // Said once below the list, however many options carry the mark.
    if (rendering)
        out += std::string("  ") + kRenderingLegend + "\n";
    // iTXt text, language tags and file names may hold anything; the output stays UTF-8.
    return valid_utf8(out);
}

// Has the same outline as the output of run_info_report for one file, with "errors" present but
// empty, so one reader can handle both.
std::string report_json(const ImageReport &report) {
    JsonWriter json;
    json.begin_object();
    json.number("schema", kInfoJsonSchema);
    json.begin_array("files");
    file_json(json, report);
    json.end_array();
    json.begin_array("errors");
    json.end_array();
    json.end_object();
    return json.text();
}

// A file that fails does not stop the run: its message goes to stderr at once and the next file
// follows. Messages are also collected, because in JSON "errors" can only be written after the
// "files" array is closed.
int run_info_report(const Plugin &plugin, const InfoRequest &request) {
    JsonWriter json;
    std::vector<std::pair<std::string, std::string>> errors;
    if (request.json) {
        json.begin_object();
        json.number("schema", kInfoJsonSchema);
        json.begin_array("files");
    }
    // Used by the text form only, and cleared only after a report was written, so files that
    // failed before the first report cause no blank line at the top.
    bool first = true;
    for (const std::string &file : request.files) {
        ImageReport report;
        std::string error;
        if (!collect_report(plugin, file, report, error)) {
            std::fprintf(stderr, "pngdib: %s: %s\n", file.c_str(), error.c_str());
            errors.emplace_back(file, error);
            continue;
        }
        if (request.json) {
            file_json(json, report);
        } else {
            // Files are told apart by a blank line.
            if (!first)
                std::fputc('\n', stdout);
            const std::string text = report_text(report, request.palette);
            // Written by length, so the text is neither taken as a format nor ended early by a
            // zero byte.
            std::fwrite(text.data(), 1, text.size(), stdout);
            first = false;
        }
    }
    if (request.json) {
        json.end_array();
        json.begin_array("errors");
        for (const auto &[file, message] : errors) {
            json.begin_object();
            json.string("file", file);
            json.string("message", message);
            json.end_object();
        }
        json.end_array();
        json.end_object();
        std::fwrite(json.text().data(), 1, json.text().size(), stdout);
    }
    // The flush comes first so that it happens even when files failed, and output that could not
    // be written also gives 1. Three files with one refused give two reports and exit code 1.
    return std::fflush(stdout) == 0 && errors.empty() ? 0 : 1;
}

} // namespace pngdib
