// What the end-to-end tests of pngdib share: the built program run through a POSIX shell with
// its output caught, a folder of its own for each test, BMP files parsed back, a small JSON
// reader for the reports, and Debian's Python for the checks that Pillow and jsonschema make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kxtest {

namespace fs = std::filesystem;

// The built pngdib, and the project's docs folder; null where pngdib is not built or the
// runs cannot go through a POSIX shell.
extern const char *const kPngdib;
extern const char *const kDocsDir;

// Debian's own Python, where the scripts install python3-pil and python3-jsonschema.
extern const char kPython[];

#define NEED_PNGDIB()                                                                              \
    if (!kPngdib)                                                                                  \
    GTEST_SKIP() << "pngdib is not built"

int exit_code(int raw);
unsigned long process_id();

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path &p);
void write_bytes(const fs::path &p, const std::vector<uint8_t> &bytes);
// `arg` quoted for a POSIX shell.
std::string quoted(const std::string &arg);

// A folder of its own for each test, removed afterwards.
class PngdibTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    fs::path path(const std::string &name) const { return dir_ / name; }
    fs::path fixture(const std::string &name, const std::vector<uint8_t> &png);

    // Runs pngdib with `args`; `input`, when given, is its standard input.
    Outcome run(const std::vector<std::string> &args, const fs::path &input = {}) const;
    // A command line through the shell, its output caught.
    Outcome shell(std::string command) const;
    // Files in `folder`, recursively, sorted.
    static std::vector<std::string> listing(const fs::path &folder);

    fs::path dir_;
};

// With Debian's Python at hand, for checks by Pillow and jsonschema.
class PngdibBmpTest : public PngdibTest {
protected:
    bool python_with(const std::string &module) const;
    fs::path script(const std::string &name, const std::string &text);
};

// ---- BMP files, parsed back -------------------------------------------------------------------

uint16_t le16(const std::string &b, size_t at);

struct Bmp {
    std::string fileHeader;           // 14 bytes
    std::vector<uint8_t> headerBlock; // BITMAPINFOHEADER and colour table
    std::vector<uint8_t> rows;        // bottom-up, as stored
};

// Checks the file header's fields against the file and splits the file. The DIB header is a
// BITMAPINFOHEADER (40 bytes) or a BITMAPV5HEADER (124).
::testing::AssertionResult parse_bmp(const std::string &file, Bmp &out);

std::string as_string(const std::vector<uint8_t> &b);

// ---- A small JSON reader, for `info --json` and `check --json` --------------------------------

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    double number = 0;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    // Not a std::pair: a pair may not be named with Json incomplete (clang's libstdc++ check).
    struct Member;
    std::vector<Member> members;

    const Json &operator[](const std::string &key) const;
};

struct Json::Member {
    std::string first;
    Json second;
};

class JsonReader {
public:
    explicit JsonReader(const std::string &s) : s_(s) {}
    bool read(Json &out);

private:
    void space();
    bool take(char c);
    bool word(const char *w);
    bool string(std::string &out);
    bool value(Json &v);

    const std::string &s_;
    size_t at_ = 0;
};

// 1234567 as "1,234,567", as pngdib writes byte positions.
std::string grouped(uint64_t n);
std::string hex_of(const std::vector<uint8_t> &bytes);

} // namespace kxtest
