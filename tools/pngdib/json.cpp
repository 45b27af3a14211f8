/*
 * Writes indented JSON into one string in a single pass and brings text into the UTF-8 that JSON
 * needs. Each value goes through JsonWriter::item, which sets the comma, line break and key from
 * the stack hasItems_, one flag per open container. Calls must be nested properly, each open
 * matched by a close, with keys given inside objects and null inside arrays. json_quote escapes
 * but does not repair, so text of doubtful encoding has to pass latin1_to_utf8 or valid_utf8
 * first.
 */
#include "json.h"

#include <cstdio>

namespace pngdib {

// Latin-1 codes equal the first 256 Unicode code points, so a byte from 0x80 up becomes exactly
// two: E9 gives C3 A9. No input can fail.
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

// Copies well-formed sequences and replaces one byte at a time where there is none. After a bad
// byte, reading goes on at the next, so a good character right behind it survives; a cut-off E2 82
// at the end gives two U+FFFD.
std::string valid_utf8(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // The lead byte's high bits tell the length; 0 marks a continuation byte or a value that
        // cannot start a sequence.
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (p[i + k] & 0xC0) == 0x80;
        if (ok && len > 1) {
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
            unsigned v = c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k)
                v = v << 6 | (p[i + k] & 0x3F);
            // The smallest value that needs each length, indexed by length: C0 80 decodes to 0,
            // below 0x80, and is refused.
            static const unsigned least[5] = {0, 0, 0x80, 0x800, 0x10000};
            ok = v >= least[len] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Bytes from 0x80 up pass unchanged, so the result is only as valid as the input.
std::string json_quote(const std::string &utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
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

// Starts a value: a comma if the container already has one, then a new line. At the top level the
// stack is empty and neither is written.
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

// item must run before the push, while the enclosing container is still on top; otherwise the
// comma would be judged by the new, empty one.
void JsonWriter::open(const char *key, char bracket) {
    item(key);
    out_ += bracket;
    hasItems_.push_back(false);
}

// The level is popped before indenting, so the bracket lines up with the line that opened it. An
// empty container closes on the same line, as []. There must be an open container. Closing the
// outermost ends the document with a line break.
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

void JsonWriter::real(const char *key, double value) {
    item(key);
    char text[48];
    std::snprintf(text, sizeof text, "%.6f", value);
    // 0.454550 becomes 0.45455 and 1.000000 becomes 1.0.
    std::string t = text;
    // A JSON number: no trailing zeros beyond the first decimal.
    while (t.size() > 1 && t.back() == '0' && t[t.size() - 2] != '.')
        t.pop_back();
    out_ += t;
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
