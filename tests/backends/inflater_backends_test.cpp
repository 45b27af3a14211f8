// The two image-data inflaters against each other: the plug-in as shipped (the project's own
// inflater, unless the build chose another) and the same code linked with zlib, both loaded as
// a host loads them. Every file must reach the host as the same bytes, whole, cut or damaged:
// the shipped inflater's verdicts are zlib's; and cut or damaged image data must fail the
// request in both, with the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "host/memory_file.h"
#include "host/plugin_loader.h"
#include "support/le_bytes.h"
#include "support/png_chunks.h"
#include "support/suite_files.h"

namespace {

using kxhost::MemoryFile;
using kxhost::Plugin;

struct Decoded {
    int32_t init = 0, dib = 0, open = 0, rows = 0;
    bool wrotePast = false;
    std::vector<unsigned char> pixels;
};

// The whole image at DIB stride, in requests of `perRequest` rows.
Decoded decode(const Plugin &plugin, const std::vector<unsigned char> &bytes,
               std::uint32_t perRequest) {
    Decoded out;
    MemoryFile file{"backend.png", bytes, 0};
    ImageHandle image = nullptr;
    out.init = plugin.init_image(file.name.c_str(), &image, &file, 0, nullptr, &kxhost::kMemoryIo);
    if (out.init != STATUS_OK)
        return out;
    unsigned char info[KX_IMAGE_INFO_MIN_SIZE] = {};
    out.dib = plugin.build_dib_head(image, info);
    void *block = nullptr;
    std::memcpy(&block, info + KX_IMAGE_INFO_DIB_HEADER, sizeof block);
    out.open = plugin.open(image);
    if (out.dib == STATUS_OK && out.open == STATUS_OK && block) {
        const auto *dib = static_cast<const unsigned char *>(block);
        const std::uint64_t width = kxtest::le32(dib + 4), bits = kxtest::le32(dib + 14) & 0xFFFF;
        const auto signedHeight = static_cast<std::int32_t>(kxtest::le32(dib + 8));
        const std::uint32_t height = static_cast<std::uint32_t>(
            signedHeight < 0 ? -static_cast<std::int64_t>(signedHeight) : signedHeight);
        const std::uint64_t stride = (width * bits + 31) / 32 * 4;
        if (stride * height <= (std::uint64_t{256} << 20)) {
            out.pixels.assign(static_cast<std::size_t>(stride * height) + 1, 0);
            for (std::uint64_t row = 0; row < height; row += perRequest) {
                const auto n = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(perRequest, height - row));
                // Rows run bottom-up in the buffer: request k fills the rows below the previous.
                unsigned char *at = out.pixels.data() + std::size_t{height - row - n} * stride;
                out.rows = plugin.read_rows(image, at, n, static_cast<std::uint32_t>(stride), 0,
                                            nullptr);
                if (out.rows != STATUS_OK)
                    break;
            }
            out.wrotePast = out.pixels.back() != 0;
        }
    }
    plugin.close_image(image);
    std::free(block);
    return out;
}

// The bytes of a zlib stream up to its end (the Adler-32 included), as zlib reads it.
std::size_t stream_length(const std::vector<unsigned char> &zdata) {
    z_stream zs = {};
    inflateInit(&zs);
    std::vector<unsigned char> out(1 << 16);
    zs.next_in = const_cast<Bytef *>(zdata.data());
    zs.avail_in = static_cast<uInt>(zdata.size());
    int result = Z_OK;
    while (result == Z_OK) {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        result = inflate(&zs, Z_NO_FLUSH);
    }
    const std::size_t length = zdata.size() - zs.avail_in;
    inflateEnd(&zs);
    return length;
}

// The conformance files, damaged ones too, and the corpus's.
std::vector<std::filesystem::path> png_files() {
    std::vector<std::filesystem::path> files = kxtest::suite_files(kxtest::SuiteFiles::All);
    const std::vector<std::filesystem::path> corpus = kxtest::corpus_files();
    files.insert(files.end(), corpus.begin(), corpus.end());
    std::sort(files.begin(), files.end());
    return files;
}

class InflaterBackends : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shipped_.load(KXPNG_PLUGIN_PATH));
        ASSERT_TRUE(zlib_.load(KXPNG_ZLIB_PLUGIN_PATH));
        files_ = png_files();
    }
    Plugin shipped_, zlib_;
    std::vector<std::filesystem::path> files_;
};

void expect_same(const Decoded &a, const Decoded &b, const std::string &what) {
    EXPECT_EQ(a.init, b.init) << what;
    EXPECT_EQ(a.dib, b.dib) << what;
    EXPECT_EQ(a.open, b.open) << what;
    EXPECT_EQ(a.rows, b.rows) << what;
    EXPECT_FALSE(a.wrotePast) << what;
    EXPECT_TRUE(a.pixels == b.pixels) << what << ": the rows differ";
}

TEST_F(InflaterBackends, DeliverTheSameBytesForEveryFile) {
    for (const auto &path : files_) {
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(kxhost::read_whole_file(path.string(), bytes));
        // One request for the whole image, and short requests that leave inflated bytes
        // waiting from one request to the next.
        for (std::uint32_t perRequest : {0xFFFFFFFFu, 7u}) {
            const Decoded a = decode(shipped_, bytes, perRequest);
            const Decoded b = decode(zlib_, bytes, perRequest);
            expect_same(a, b,
                        path.filename().string() + " per request " + std::to_string(perRequest));
        }
    }
}

// Image data cut into chunks of a few bytes, empty ones among them: the inflater is starved
// and refilled at every point of the stream.
TEST_F(InflaterBackends, AgreeOnImageDataInTinyChunks) {
    for (const auto &path : files_) {
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(kxhost::read_whole_file(path.string(), bytes));
        if (bytes.size() > (1u << 20))
            continue; // a million chunks would only slow the test
        const std::vector<unsigned char> cut = kxtest::rechunk_idat(bytes, {1, 1, 0, 7, 2, 0, 300});
        const Decoded a = decode(shipped_, cut, 0xFFFFFFFFu);
        const Decoded b = decode(zlib_, cut, 0xFFFFFFFFu);
        expect_same(a, b, path.filename().string() + " in tiny chunks");
    }
}

TEST_F(InflaterBackends, ReportCutAndDamagedDataAlike) {
    for (const auto &path : files_) {
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(kxhost::read_whole_file(path.string(), bytes));
        if (bytes.size() < 200)
            continue;
        const std::string name = path.filename().string();
        // A file cut anywhere lacks its end chunk: both refuse it alike.
        for (std::size_t keep : {bytes.size() / 3, bytes.size() * 2 / 3, bytes.size() - 20}) {
            const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + keep);
            const Decoded a = decode(shipped_, cut, 0xFFFFFFFFu);
            const Decoded b = decode(zlib_, cut, 0xFFFFFFFFu);
            expect_same(a, b, name + " cut at " + std::to_string(keep));
        }
        const std::vector<unsigned char> zdata = kxtest::image_data_of(bytes);
        if (zdata.size() < 64)
            continue;
        // Image data cut in half: the same rows from both, and the request fails.
        const std::vector<unsigned char> half(zdata.begin(), zdata.begin() + zdata.size() / 2);
        const Decoded a = decode(shipped_, kxtest::with_image_data(bytes, half), 0xFFFFFFFFu);
        const Decoded b = decode(zlib_, kxtest::with_image_data(bytes, half), 0xFFFFFFFFu);
        expect_same(a, b, name + " with half its image data");
        if (a.open == STATUS_OK && !a.pixels.empty()) {
            EXPECT_EQ(a.rows, STATUS_READ_ERROR) << name << " with half its image data";
        }
        // The stream's end: junk after it is no damage, a wrong Adler-32 is, and neither
        // changes a row.
        const Decoded good = decode(shipped_, bytes, 0xFFFFFFFFu);
        std::vector<unsigned char> junk = zdata, wrongSum = zdata;
        junk.insert(junk.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x78, 0x9C, 1, 2});
        wrongSum[stream_length(zdata) - 1] ^= 0x01; // the Adler-32's last byte
        for (const Plugin *plugin : {&shipped_, &zlib_}) {
            const Decoded j = decode(*plugin, kxtest::with_image_data(bytes, junk), 0xFFFFFFFFu);
            const Decoded w = decode(*plugin, kxtest::with_image_data(bytes, wrongSum), 0xFFFFFFFFu);
            EXPECT_EQ(j.rows, good.rows) << name << " with junk after its stream";
            EXPECT_TRUE(j.pixels == good.pixels) << name << " with junk after its stream";
            if (good.rows == STATUS_OK && !good.pixels.empty()) {
                EXPECT_EQ(w.rows, STATUS_READ_ERROR) << name << " with a wrong Adler-32";
                EXPECT_TRUE(w.pixels == good.pixels) << name << " with a wrong Adler-32";
            }
        }
        // Damage inside the image data, at two places: whatever came out before, both fail the
        // request alike, deliver the same rows (a damaged stream ends where zlib says, after the
        // same bytes) and touch nothing outside the buffer.
        for (std::size_t at : {zdata.size() / 4, zdata.size() * 3 / 5}) {
            std::vector<unsigned char> damagedData = zdata;
            for (std::size_t i = at, end = std::min(i + 24, zdata.size()); i < end; ++i)
                damagedData[i] ^= 0x5A;
            const std::vector<unsigned char> damaged = kxtest::with_image_data(bytes, damagedData);
            const Decoded a = decode(shipped_, damaged, 5);
            const Decoded b = decode(zlib_, damaged, 5);
            expect_same(a, b, name + " damaged at " + std::to_string(at));
            for (const Decoded *d : {&a, &b}) {
                EXPECT_FALSE(d->wrotePast) << name << " damaged at " << at;
                if (d->open == STATUS_OK && !d->pixels.empty()) {
                    EXPECT_EQ(d->rows, STATUS_READ_ERROR) << name << " damaged at " << at;
                }
            }
        }
    }
}

} // namespace
