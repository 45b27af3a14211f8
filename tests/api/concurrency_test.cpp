// Images share nothing: eight threads decoding eight different images at the same moment get
// the rows and options a single thread gets, and each thread's error slot holds only the errors
// its own calls recorded. Stage 70 runs this under ThreadSanitizer.
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/last_error.h"
#include "support/plugin_image.h"
#include "support/png_writer.h"

namespace kxtest {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 30;

// What one decode gives a host: the rows whole and in bands, and every option with its value.
struct Decoded {
    std::vector<uint8_t> rows, bands;
    std::string names;
    std::vector<std::vector<uint8_t>> values;
    bool operator==(const Decoded &) const = default;
};

Decoded decode(const std::vector<uint8_t> &png) {
    Decoded d;
    PluginImage image(png);
    d.rows = image.decode_all();
    d.names = image.option_names();
    for (size_t at = 1, bar; (bar = d.names.find('|', at)) != std::string::npos; at = bar + 1)
        d.values.push_back(image.option(d.names.substr(at, bar - at)));
    // The same rows in bands of 3 after a restart; interlaced images give their banded form.
    image.set_row(0);
    for (uint32_t row = 0; row < image.dib().height; row += 3) {
        const std::vector<uint8_t> band = image.read(3);
        d.bands.insert(d.bands.begin(), band.begin(), band.end());
    }
    return d;
}

std::vector<uint8_t> image_for(int i) {
    static const uint8_t kTypes[kThreads][2] = {{8, 2}, {16, 6}, {4, 3}, {1, 0},
                                                {8, 4}, {16, 0}, {2, 3}, {8, 6}};
    EncodeOptions options;
    options.interlace = i % 3 == 1;
    options.filters = {0, 1, 2, 3, 4};
    options.idatSizes = {97, 0, 501};
    options.beforeIdat = {text_chunk("Title", "image " + std::to_string(i)),
                          ztxt_chunk("Comment", std::string(200 + i, 'a' + i)),
                          make_chunk("prVt", std::vector<uint8_t>(64, static_cast<uint8_t>(i)))};
    return encode_png(random_image(40 + 7 * i, 30 + 5 * i, kTypes[i][0], kTypes[i][1], 100 + i),
                      options);
}

// The error the thread records in each round, its own kind for each thread: a handle that does
// not lock, a stream cut short, a reopen that fails.
std::string record_own_error(int i, const std::vector<uint8_t> &png) {
    switch (i % 3) {
    case 0:
        KXDLimg_name(nullptr);
        return "Invalid image handle.";
    case 1: {
        PluginImage cut(std::vector<uint8_t>(png.begin(), png.begin() + 20));
        cut.init();
        return "Error reading from file.";
    }
    default: {
        PluginImage image(png);
        image.init();
        image.close_keep();
        image.host().fail_opens(1);
        image.open();
        return "Cannot open file.";
    }
    }
}

TEST(Concurrency, EightThreadsDecodeDifferentImagesAsOneThreadDoes) {
    std::vector<std::vector<uint8_t>> pngs;
    std::vector<Decoded> expected;
    for (int i = 0; i < kThreads; ++i) {
        pngs.push_back(image_for(i));
        expected.push_back(decode(pngs.back()));
    }

    std::vector<std::string> failures(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            std::string &failure = failures[i];
            if (last_error() != "")
                failure = "a new thread's slot holds \"" + last_error() + "\"";
            start.arrive_and_wait();
            for (int round = 0; round < kRounds && failure.empty(); ++round) {
                if (!(decode(pngs[i]) == expected[i]))
                    failure = "round " + std::to_string(round) + " decoded differently";
                const std::string mine = record_own_error(i, pngs[i]);
                if (decode(pngs[i]) == expected[i] && last_error() != mine)
                    failure = "the slot shows \"" + last_error() + "\", not \"" + mine + "\"";
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(failures[i], "") << "thread " << i;
}

} // namespace
} // namespace kxtest
