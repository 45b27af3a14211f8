#include "json.h"

#include <cstdio>

namespace pngdib {

std::string latin1_to_utf8(const std::string &latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string json_quote(const std::string &utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

void JsonWriter::indent() {
    out_ += '\n';
    out_.append(2 * hasItems_.size(), ' ');
}

void JsonWriter::item(const char *key) {
    if (!hasItems_.empty()) {
        if (hasItems_.back())
            out_ += ',';
        hasItems_.back() = true;
        indent();
    }
    if (key)
        out_ += json_quote(key) + ": ";
}

void JsonWriter::open(const char *key, char bracket) {
    item(key);
    out_ += bracket;
    hasItems_.push_back(false);
}

void JsonWriter::close(char bracket) {
    bool had = hasItems_.back();
    hasItems_.pop_back();
    if (had)
        indent();
    out_ += bracket;
    if (hasItems_.empty())
        out_ += '\n';
}

void JsonWriter::string(const char *key, const std::string &utf8) {
    item(key);
    out_ += json_quote(utf8);
}

void JsonWriter::number(const char *key, long long value) {
    item(key);
    out_ += std::to_string(value);
}

void JsonWriter::boolean(const char *key, bool value) {
    item(key);
    out_ += value ? "true" : "false";
}

void JsonWriter::null(const char *key) {
    item(key);
    out_ += "null";
}

} // namespace pngdib
