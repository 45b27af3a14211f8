/*
 * Runs the built program through a POSIX shell and turns what it leaves behind into values a test
 * can compare. Arguments are quoted into one command line, std::system runs it with both output
 * streams redirected into hidden files in the test's own folder, and those files come back as
 * strings beside the exit code. SetUp has to make that folder before a fixture is written or a
 * command is run, and TearDown removes it. Two parsers then split a BMP into its headers and rows,
 * and read a JSON report into a tree of values.
 */
#include "pngdib_harness.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/le_bytes.h"
#include "support/png_chunks.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kxtest {

#if defined(KXPNG_PNGDIB) && !defined(_WIN32)
const char *const kPngdib = KXPNG_PNGDIB;
const char *const kDocsDir = KXPNG_DOCS_DIR;
#else
const char *const kPngdib = nullptr;
const char *const kDocsDir = nullptr; // given with pngdib, which its tests need first
#endif

#if !defined(_WIN32)
// On POSIX, std::system returns a wait status, not the exit code. -1 stands for a shell that did
// not exit normally, and cannot be mistaken for an exit code, which is 0 to 255.
int exit_code(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }
unsigned long process_id() { return static_cast<unsigned long>(getpid()); }
#else
int exit_code(int raw) { return raw; }
unsigned long process_id() { return 0; }
#endif

const char kPython[] = "/usr/bin/python3";

std::string slurp(const fs::path &p) {
    std::vector<uint8_t> bytes = read_file(p.string());
    return std::string(bytes.begin(), bytes.end());
}

void write_bytes(const fs::path &p, const std::vector<uint8_t> &bytes) {
    std::FILE *f = std::fopen(p.string().c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// Between single quotes a shell takes every character as it is except the quote itself, which has
// to close the string, stand escaped and open it again: it's becomes 'it'\''s'. An empty argument
// becomes '' and so still reaches the program as an argument.
std::string quoted(const std::string &arg) {
    std::string q = "'";
    for (char c : arg)
        q.append(c == '\'' ? "'\\''" : std::string(1, c));
    return q.append("'");
}

void PngdibTest::SetUp() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Names of parameterised tests contain slashes, which would make nested folders.
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    dir_ = fs::temp_directory_path() / ("kxpng_pngdib_" + std::to_string(process_id()) + "_" + name);
    // An earlier process with the same id may have left a folder behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
}

void PngdibTest::TearDown() {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up does not fail the test.
    fs::remove_all(dir_, ec);
}

fs::path PngdibTest::fixture(const std::string &name, const std::vector<uint8_t> &png) {
    fs::path p = path(name);
    write_bytes(p, png);
    return p;
}

Outcome PngdibTest::run(const std::vector<std::string> &args, const fs::path &input) const {
    std::string command = quoted(kPngdib);
    for (const std::string &a : args)
        command.append(" ").append(quoted(a));
    // Without an input the program inherits the standard input of the test itself.
    if (!input.empty())
        command.append(" <").append(quoted(input.string()));
    return shell(command);
}

Outcome PngdibTest::shell(std::string command) const {
    const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    command.append(" >").append(quoted(out.string()));
    command.append(" 2>").append(quoted(err.string()));
    Outcome r;
    const int raw = std::system(command.c_str());
    r.status = exit_code(raw);
    r.out = slurp(out);
    r.err = slurp(err);
    // Removed at once, so that listing(dir_) shows only what the test and the program made.
    fs::remove(out);
    fs::remove(err);
    return r;
}

std::vector<std::string> PngdibTest::listing(const fs::path &folder) {
    std::vector<std::string> names;
    // The iterator's order is unspecified, hence the sort. Folders are left out, so an empty one
    // goes unseen.
    for (const auto &e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            names.push_back(fs::relative(e.path(), folder).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

// A missing interpreter also gives a status other than 0, so callers need a single check before
// they skip.
bool PngdibBmpTest::python_with(const std::string &module) const {
    return shell(quoted(kPython) + " -c " + quoted("import " + module)).status == 0;
}

fs::path PngdibBmpTest::script(const std::string &name, const std::string &text) {
    const fs::path p = path(name);
    write_bytes(p, std::vector<uint8_t>(text.begin(), text.end()));
    return p;
}

// The casts to uint8_t keep a byte of 0x80 or more from being sign-extended where char is signed.
// The caller makes sure that at + 1 is inside the string.
uint16_t le16(const std::string &b, size_t at) {
    return static_cast<uint16_t>(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

::testing::AssertionResult parse_bmp(const std::string &file, Bmp &out) {
    // 54 is the 14-byte file header and the smallest DIB header, 40 bytes. With that many, the
    // fixed offsets read below are all inside the string.
    if (file.size() < 54 || file.compare(0, 2, "BM") != 0)
        return ::testing::AssertionFailure() << "not a BMP file (" << file.size() << " bytes)";
    if (le32(file, 2) != file.size())
        return ::testing::AssertionFailure()
               << "bfSize " << le32(file, 2) << ", file " << file.size();
    if (le32(file, 6) != 0)
        return ::testing::AssertionFailure() << "reserved fields not zero";
    const uint32_t colours = le32(file, 14 + 32), offBits = le32(file, 10);
    const uint32_t headerBytes = le32(file, 14);
    // The pixels must follow the colour table directly: 16 colours after a 40-byte header give 14
    // + 40 + 64 = 118.
    if ((headerBytes != 40 && headerBytes != 124) || offBits != 14 + headerBytes + 4 * colours)
        return ::testing::AssertionFailure() << "biSize " << le32(file, 14) << ", bfOffBits "
                                             << offBits << " for " << colours << " colours";
    const uint32_t width = le32(file, 18), height = le32(file, 22);
    // Rows are padded to whole 32-bit words: 13 pixels of 24 bits are 312 bits, (312 + 31) / 32 =
    // 10 words, 40 bytes.
    const uint32_t stride = (width * le16(file, 28) + 31) / 32 * 4;
    // Multiplied in 64 bits, so that a huge height cannot wrap round to a size that fits.
    if (file.size() != offBits + uint64_t{stride} * height)
        return ::testing::AssertionFailure() << "pixel data of " << file.size() - offBits
                                             << " bytes for " << height << " rows of " << stride;
    out.fileHeader = file.substr(0, 14);
    out.headerBlock.assign(file.begin() + 14, file.begin() + offBits);
    out.rows.assign(file.begin() + offBits, file.end());
    return ::testing::AssertionSuccess();
}

std::string as_string(const std::vector<uint8_t> &b) { return std::string(b.begin(), b.end()); }

const Json &Json::operator[](const std::string &key) const {
    // A missing key gives a shared Null value, so lookups can be chained without a check at each
    // step. Of duplicate keys the first wins.
    static const Json none;
    for (const auto &m : members)
        if (m.first == key)
            return m.second;
    return none;
}

bool JsonReader::read(Json &out) {
    bool ok = value(out);
    space();
    // Text left over after the value makes the read fail.
    return ok && at_ == s_.size();
}

void JsonReader::space() {
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_])))
        ++at_;
}

bool JsonReader::take(char c) {
    space();
    if (at_ < s_.size() && s_[at_] == c)
        return ++at_, true;
    return false;
}

// Moves on only when the whole word matches, so alternatives can be tried one after another.
bool JsonReader::word(const char *w) {
    size_t n = std::strlen(w);
    if (s_.compare(at_, n, w) != 0)
        return false;
    at_ += n;
    return true;
}

bool JsonReader::string(std::string &out) {
    if (!take('"'))
        return false;
    while (at_ < s_.size() && s_[at_] != '"') {
        char c = s_[at_++];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (at_ >= s_.size())
            return false;
        char e = s_[at_++];
        if (e == 'u') {
            if (at_ + 4 > s_.size())
                return false;
            unsigned v = std::stoul(s_.substr(at_, 4), nullptr, 16);
            at_ += 4;
            if (v < 0x80) {
                out += static_cast<char>(v);
            } else { // the writer escapes only control characters; keep it simple
                // Two bytes of UTF-8: 0xE9 becomes 0xC3 0xA9.
                out += static_cast<char>(0xC0 | v >> 6);
                out += static_cast<char>(0x80 | (v & 0x3F));
            }
        } else {
            const char *from = "nrt\"\\/", *to = "\n\r\t\"\\/";
            const char *p = std::strchr(from, e);
            if (!p)
                return false;
            out += to[p - from];
        }
    }
    return take('"');
}

bool JsonReader::value(Json &v) {
    space();
    if (at_ >= s_.size())
        return false;
    char c = s_[at_];
    if (c == '{') {
        v.kind = Json::Object;
        ++at_;
        if (take('}'))
            return true;
        do {
            Json::Member m;
            space();
            if (!string(m.first) || !take(':') || !value(m.second))
                return false;
            v.members.push_back(std::move(m));
        } while (take(','));
        return take('}');
    }
    if (c == '[') {
        v.kind = Json::Array;
        ++at_;
        if (take(']'))
            return true;
        do {
            v.items.emplace_back();
            if (!value(v.items.back()))
                return false;
        } while (take(','));
        return take(']');
    }
    if (c == '"') {
        v.kind = Json::String;
        return string(v.text);
    }
    if (word("true") || word("false")) {
        v.kind = Json::Bool;
        // word() has moved past the literal, whose last two letters tell them apart: "ue" in true,
        // "se" in false.
        v.boolean = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
        return true;
    }
    // The kind stays as it was, so `v` has to come in as a fresh Json, which is Null.
    if (word("null"))
        return true;
    size_t used = 0;
    try {
        // std::stod stops at the first character that is not part of the number and reports the
        // length in `used`. Text that is no number throws, and the read fails.
        v.number = std::stod(s_.substr(at_, 40), &used); // a number is never longer
    } catch (...) {
        return false;
    }
    v.kind = Json::Number;
    at_ += used;
    return true;
}

// 1234567 as "1,234,567", as pngdib writes byte positions.
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits left, itself
        // included: 1234567 gets them before the 2 and the 5.
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string hex_of(const std::vector<uint8_t> &bytes) {
    std::string out;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        out += b;
    }
    return out;
}

} // namespace kxtest
