#include "info.h"

#include <algorithm>
#include <cstdio>

#include "json.h"

namespace pngdib {
namespace {

constexpr std::uint32_t kKindMask = 0x0000FFFFu;
constexpr std::size_t kTextHexBytes = 32; // raw data shown in full only in JSON

std::string hex(const std::vector<std::uint8_t> &data, std::size_t limit, const char *gap) {
    std::string out;
    char byte[4];
    for (std::size_t i = 0; i < data.size() && i < limit; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        if (i && *gap)
            out += gap;
        out += byte;
    }
    return out;
}

std::string hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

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
std::string text_of(const std::vector<std::uint8_t> &data) {
    std::string text(data.begin(), data.end());
    return latin1_to_utf8(text.substr(0, text.find('\0')));
}

std::string flags_text(std::uint32_t type) {
    std::string out;
    for (const std::string &f : type_flags(type))
        out.append(out.empty() ? "" : ",").append(f);
    return out;
}

// One value for people.
std::string value_text(const OptionValue &v) {
    if (!v.error.empty())
        return "error: " + v.error;
    const std::string kind = type_kind(v.type);
    if (kind == "text")
        return json_quote(text_of(v.data));
    if ((kind == "byte" || kind == "bool") && !v.data.empty()) {
        std::string out;
        for (std::uint8_t b : v.data)
            out.append(out.empty() ? "" : " ").append(std::to_string(b));
        return out;
    }
    if (kind == "dword" && v.data.size() == 4)
        return packed_colour(get32(v.data));
    std::string out = std::to_string(v.data.size()) + " bytes";
    if (v.type & OPTTYPE_IN_FILE)
        out += " from the file";
    if (!v.data.empty())
        out += ": " + hex(v.data, kTextHexBytes, " ");
    if (v.data.size() > kTextHexBytes)
        out += " ...";
    return out;
}

void value_json(JsonWriter &json, const OptionValue &v) {
    if (!v.error.empty()) {
        json.null("value");
        json.string("error", v.error);
        return;
    }
    const std::string kind = type_kind(v.type);
    if (kind == "text") {
        json.string("value", text_of(v.data));
    } else if ((kind == "byte" || kind == "bool") && v.data.size() == 1 &&
               !(v.type & OPTTYPE_ARRAY)) {
        json.number("value", v.data[0]);
    } else if (kind == "byte" || kind == "bool") {
        json.begin_array("value");
        for (std::uint8_t b : v.data)
            json.number(nullptr, b);
        json.end_array();
    } else if (kind == "dword" && v.data.size() == 4) {
        json.string("value", packed_colour(get32(v.data)));
        json.number("number", get32(v.data));
    } else {
        json.string("value", hex(v.data, v.data.size(), ""));
    }
}

std::string density_text(const DibHead &dib) {
    if (dib.xPelsPerMeter == 0 && dib.yPelsPerMeter == 0)
        return "not given in metres";
    char text[96];
    std::snprintf(text, sizeof text, "%d x %d pixels per metre (%.0f x %.0f dpi)",
                  dib.xPelsPerMeter, dib.yPelsPerMeter, dib.xPelsPerMeter * 0.0254,
                  dib.yPelsPerMeter * 0.0254);
    return text;
}

} // namespace

const char *color_type_name(int colorType) {
    switch (colorType) {
    case 0: return "grey";
    case 2: return "RGB";
    case 3: return "palette";
    case 4: return "grey with alpha";
    case 6: return "RGB with alpha";
    default: return "unknown";
    }
}

std::string type_kind(std::uint32_t type) {
    switch (type & kKindMask) {
    case OPTTYPE_RAW: return "raw";
    case OPTTYPE_BYTE: return "byte";
    case OPTTYPE_DWORD: return "dword";
    case OPTTYPE_TEXT: return "text";
    case OPTTYPE_BOOL: return "bool";
    default: return hex32(type & kKindMask);
    }
}

std::vector<std::string> type_flags(std::uint32_t type) {
    std::vector<std::string> flags;
    if (type & OPTTYPE_ARRAY)
        flags.push_back("array");
    if (type & OPTTYPE_BIT30)
        flags.push_back("bit30");
    if (type & OPTTYPE_IN_FILE)
        flags.push_back("in-file");
    return flags;
}

bool collect_report(const Plugin &plugin, const std::string &path, ImageReport &report,
                    std::string &error) {
    PluginImage image(plugin);
    // The DIB header comes first: for a palette image it is what records "BACKGROUND".
    if (!image.load(path, error) || !image.build_dib(error))
        return false;
    report = ImageReport{};
    report.file = path;
    report.dib = image.dib();
    report.dib.block = nullptr;
    report.width = image.dib().width;
    report.height = image.dib().height;
    if (image.header().present) {
        report.bitDepth = image.header().bitDepth;
        report.colorType = image.header().colorType;
    }
    report.interlaced = image.interlaced();
    report.options = image.options();
    for (const OptionValue &v : report.options) {
        if (v.name == "COLORTYPE" && v.data.size() == 1)
            report.colorType = v.data[0];
    }
    return true;
}

std::string report_text(const ImageReport &r) {
    std::string out = r.file + "\n";
    auto line = [&out](const char *label, const std::string &value) {
        char head[32];
        std::snprintf(head, sizeof head, "  %-13s ", label);
        out += head + value + "\n";
    };
    line("size", std::to_string(r.width) + " x " + std::to_string(r.height) + " pixels");
    line("colour type", r.colorType < 0 ? "unknown"
                                        : std::to_string(r.colorType) + " (" +
                                              color_type_name(r.colorType) + ")");
    line("bit depth", r.bitDepth < 0 ? "unknown" : std::to_string(r.bitDepth));
    line("interlace", r.interlaced ? "Adam7" : "none");
    line("DIB", std::to_string(r.dib.bitCount) + " bits per pixel, " +
                    std::to_string(r.dib.colours) + " colours in the table, rows of " +
                    std::to_string(r.dib.stride()) + " bytes");
    line("density", density_text(r.dib));

    out += "options (" + std::to_string(r.options.size()) + ", in listing order)\n";
    std::size_t nameWidth = 4;
    for (const OptionValue &v : r.options)
        nameWidth = std::max(nameWidth, latin1_to_utf8(v.name).size());
    for (const OptionValue &v : r.options) {
        std::string name = latin1_to_utf8(v.name);
        std::string type = hex32(v.type) + " " + type_kind(v.type);
        if (std::string f = flags_text(v.type); !f.empty())
            type += "," + f;
        char head[64];
        std::snprintf(head, sizeof head, "%-28s", type.c_str());
        out += "  " + name + std::string(nameWidth - name.size() + 2, ' ') + head + " " +
               value_text(v) + "\n";
    }
    return out;
}

std::string report_json(const ImageReport &r) {
    JsonWriter json;
    json.begin_object();
    json.string("file", r.file);
    json.number("width", r.width);
    json.number("height", r.height);
    if (r.colorType < 0) {
        json.null("colorType");
    } else {
        json.number("colorType", r.colorType);
        json.string("colorTypeName", color_type_name(r.colorType));
    }
    if (r.bitDepth < 0)
        json.null("bitDepth");
    else
        json.number("bitDepth", r.bitDepth);
    json.boolean("interlaced", r.interlaced);
    json.number("dibBitCount", r.dib.bitCount);
    json.number("colorCount", r.dib.colours);
    json.number("dibStride", static_cast<long long>(r.dib.stride()));
    json.begin_object("density");
    json.number("xPixelsPerMeter", r.dib.xPelsPerMeter);
    json.number("yPixelsPerMeter", r.dib.yPelsPerMeter);
    json.end_object();
    json.begin_array("options");
    for (const OptionValue &v : r.options) {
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
        value_json(json, v);
        json.end_object();
    }
    json.end_array();
    json.end_object();
    return json.text();
}

} // namespace pngdib
