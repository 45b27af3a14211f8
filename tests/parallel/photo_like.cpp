#include "parallel/photo_like.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <zlib.h>

namespace kxinflate_test {
namespace {

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

} // namespace

std::vector<std::uint8_t> photo_like_rows(std::uint32_t width, std::uint32_t height,
                                          std::uint32_t seed) {
    const std::size_t rowBytes = std::size_t{width} * 3;
    std::vector<std::uint8_t> out((rowBytes + 1) * height);
    std::vector<std::uint8_t> prior(rowBytes, 0), row(rowBytes), trial(rowBytes), best(rowBytes);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
    auto noise = [&] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return static_cast<int>(x % 9) - 4;
    };
    const double fx = 6.0 / width, fy = 5.0 / height;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t i = 0; i < width; ++i)
            for (int c = 0; c < 3; ++c) {
                const double v = 128 +
                                 60 * std::sin(fx * i * (1 + c) + seed) *
                                     std::cos(fy * y * (2 - c * 0.5)) +
                                 40 * std::sin((fx * i + fy * y) * 3.0 + c);
                row[i * 3 + c] = static_cast<std::uint8_t>(std::clamp(int(v) + noise(), 0, 255));
            }
        long bestSum = -1;
        std::uint8_t bestType = 0;
        for (std::uint8_t type = 0; type < 5; ++type) {
            long sum = 0;
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const int a = i >= 3 ? row[i - 3] : 0, b = prior[i], c = i >= 3 ? prior[i - 3] : 0;
                const int predicted = type == 0   ? 0
                                      : type == 1 ? a
                                      : type == 2 ? b
                                      : type == 3 ? (a + b) / 2
                                                  : paeth(a, b, c);
                trial[i] = static_cast<std::uint8_t>(row[i] - predicted);
                sum += std::abs(static_cast<std::int8_t>(trial[i]));
            }
            if (bestSum < 0 || sum < bestSum) {
                bestSum = sum;
                bestType = type;
                best.swap(trial);
            }
        }
        std::uint8_t *to = out.data() + y * (rowBytes + 1);
        to[0] = bestType;
        std::copy(best.begin(), best.end(), to + 1);
        prior.swap(row);
    }
    return out;
}

std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t> &data, int level) {
    uLongf bound = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(bound);
    if (compress2(out.data(), &bound, data.data(), static_cast<uLong>(data.size()), level) != Z_OK)
        std::abort();
    out.resize(bound);
    return out;
}

} // namespace kxinflate_test
