/*
 * Keeps one progress line on stderr and redraws it in place. The public calls that change or draw
 * it take mutex_ and then use the _locked helpers, which expect it to be held. shown_ records
 * whether a bar stands on the current line, so that it is erased before other text is printed.
 */
#include "progress.h"

#include <cstdio>

#include "os.h"

namespace pngdib {

using Clock = std::chrono::steady_clock;

std::string format_duration(double seconds) {
    // Rounded before it is split, so 59.6 seconds gives "1:00" and not "0:60".
    auto s = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
    return text;
}

ProgressBar::ProgressBar(std::string unit, bool enabled, double delaySeconds)
    : unit_(std::move(unit)), enabled_(enabled && os::is_terminal(stderr)), delay_(delaySeconds),
      start_(Clock::now()), lastDraw_(start_) {}

double ProgressBar::elapsed() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void ProgressBar::update(std::uint64_t done, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    done_ = done;
    total_ = total;
    draw_locked(false);
}

void ProgressBar::message(const std::string &line) {
    std::lock_guard lock(mutex_);
    clear_locked();
    std::fprintf(stderr, "%s\n", line.c_str());
    // Forcing skips the 100 ms limit, so the bar returns at once below the message; the initial
    // delay still applies.
    draw_locked(true);
}

void ProgressBar::finish() {
    std::lock_guard lock(mutex_);
    clear_locked();
    // Later updates store their numbers but draw nothing.
    enabled_ = false;
}

void ProgressBar::clear_locked() {
    if (!shown_)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

void ProgressBar::draw_locked(bool force) {
    if (!enabled_ || total_ == 0)
        return;
    auto now = Clock::now();
    double seconds = std::chrono::duration<double>(now - start_).count();
    if (seconds < delay_ || (!force && now - lastDraw_ < std::chrono::milliseconds(100)))
        return;
    lastDraw_ = now;

    double rate = seconds > 0 ? done_ / seconds : 0;
    char tail[128];
    std::snprintf(tail, sizeof tail, " %llu/%llu %s  %.1f %s/s  %s left",
                  static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_),
                  unit_.c_str(), rate, unit_.c_str(),
                  rate > 0 ? format_duration((total_ - done_) / rate).c_str() : "?");
    // One column stays free so that the line does not wrap, since "\r" returns only to the start
    // of the last row.
    int columns = os::terminal_columns(stderr) - 1;
    int width = columns - static_cast<int>(std::string(tail).size()) - 2;
    std::string bar;
    if (width >= 10) {
        // Multiplied before dividing, as done_ / total_ alone would be 0 until the end. Width 37
        // at 50 of 100 gives 18 filled cells.
        int filled = static_cast<int>(width * done_ / total_);
        bar.append(1, '[').append(filled, '#').append(width - filled, '.').append(1, ']');
    }
    std::fprintf(stderr, "\r%s%s\033[K", bar.c_str(), tail);
    std::fflush(stderr);
    shown_ = true;
}

} // namespace pngdib
