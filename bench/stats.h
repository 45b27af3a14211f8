// The bench's one way of summing up repeated measurements: the median, which is what a user
// gets, with the smallest and largest values beside it, never the best alone.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

struct Spread {
    double median = NAN, min = NAN, max = NAN;
    bool empty() const { return std::isnan(median); }
};

// The middle value (the mean of the two middle ones for an even count); NaN when there is none.
inline double median(std::vector<double> v) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// NaN values (not measured) are left out.
inline Spread spread_of(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    Spread s;
    if (v.empty())
        return s;
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    s.min = *lo;
    s.max = *hi;
    s.median = median(std::move(v));
    return s;
}

} // namespace bench
