// A one-line progress bar on the terminal (standard error). It stays silent when standard error
// is not a terminal, when turned off, and for work that ends before `delay` has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace pngdib {

class ProgressBar {
public:
    // `unit` names what is counted ("rows", "files").
    ProgressBar(std::string unit, bool enabled, double delaySeconds = 0.4);
    ~ProgressBar() { finish(); }

    // Safe to call from several threads.
    void update(std::uint64_t done, std::uint64_t total);
    // Prints a line of its own, above the bar.
    void message(const std::string &line);
    // Clears the bar; further updates draw nothing.
    void finish();

    // Seconds since the bar was made.
    double elapsed() const;

private:
    void draw_locked(bool force);
    void clear_locked();

    std::string unit_;
    bool enabled_;
    double delay_;
    std::chrono::steady_clock::time_point start_, lastDraw_;
    std::uint64_t done_ = 0, total_ = 0;
    bool shown_ = false;
    std::mutex mutex_;
};

// "1:05", "12:00:03".
std::string format_duration(double seconds);

} // namespace pngdib
