// Just enough JSON writing for pngdib's reports: objects, arrays, strings, numbers, in one
// pass, with commas and indentation handled here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pngdib {

class JsonWriter {
public:
    void begin_object(const char *key = nullptr) { open(key, '{'); }
    void end_object() { close('}'); }
    void begin_array(const char *key = nullptr) { open(key, '['); }
    void end_array() { close(']'); }
    void string(const char *key, const std::string &utf8);
    void number(const char *key, long long value);
    void real(const char *key, double value); // up to 6 decimals
    void boolean(const char *key, bool value);
    void null(const char *key);

    const std::string &text() const { return out_; }

private:
    void item(const char *key);
    void open(const char *key, char bracket);
    void close(char bracket);
    void indent();

    std::string out_;
    std::vector<bool> hasItems_; // per open container
};

// UTF-8 text as a JSON string literal.
std::string json_quote(const std::string &utf8);

// ISO 8859-1 text as UTF-8.
std::string latin1_to_utf8(const std::string &latin1);

// Text that should be UTF-8 with every invalid sequence replaced by U+FFFD, so that a JSON
// document stays valid whatever a file's text chunk holds.
std::string valid_utf8(const std::string &text);

} // namespace pngdib
