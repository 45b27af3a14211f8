/*
 * Computes pixels row by row, tries the five PNG filters against the row above and appends the
 * winner; the arguments are its only input.
 */
#include "parallel/photo_like.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "support/png_writer.h"

namespace kxinflate_test {

std::vector<std::uint8_t> photo_like_rows(std::uint32_t width, std::uint32_t height,
                                          std::uint32_t seed) {
    const std::size_t rowBytes = std::size_t{width} * 3;
    std::vector<std::uint8_t> out;
    out.reserve((rowBytes + 1) * height);
    std::vector<std::uint8_t> prior(rowBytes, 0), row(rowBytes), trial, best;
    // The + 1 keeps seed 0 from giving state 0, which xorshift never leaves.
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
                // The sines keep v within 28 to 228 and the noise adds -4 to 4, so values stay
                // within 24 to 232.
                row[i * 3 + c] = static_cast<std::uint8_t>(std::clamp(int(v) + noise(), 0, 255));
            }
        long bestSum = -1;
        for (std::uint8_t type = 0; type < 5; ++type) {
            trial.clear();
            kxtest::append_filtered(trial, type, row, prior, 3);
            long sum = 0;
            // Starts past the filter-type byte. Bytes count as signed, so 0xFF costs 1, not 255.
            for (std::size_t i = 1; i < trial.size(); ++i)
                sum += std::abs(static_cast<std::int8_t>(trial[i]));
            // Strictly less, so a tie keeps the lower type.
            if (bestSum < 0 || sum < bestSum) {
                bestSum = sum;
                best.swap(trial);
            }
        }
        out.insert(out.end(), best.begin(), best.end());
        // Filters predict from unfiltered bytes, so the raw row becomes the prior one.
        prior.swap(row);
    }
    return out;
}

} // namespace kxinflate_test
