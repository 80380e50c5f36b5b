// Console progress: formatting helpers and the bar itself.
#include "tools/tamber/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace Tamber {

namespace {

// Turns counts, rates and durations into short console text and paints a job's progress with it.
// An update goes to draw(), which works out the average rate since construction and the time left,
// then either redraws one terminal line or prints an occasional plain line. Unknown figures travel
// as negative numbers, which the formatters turn into dashes. The quiet flag is shared by the bars
// of the process, and finish() ends a bar for good.
std::string printed(const char* format, double a, double b = 0) {
    char text[64];
    std::snprintf(text, sizeof(text), format, a, b);
    return text;
}

}  // namespace

std::string formatCount(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits still to come are a multiple of three: in 1234567 at i = 1
        // (six left) and i = 4 (three left). Without i > 0, 999 would start with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string formatPoints(uint64_t value) { return formatCount(value) + (value == 1 ? " point" : " points"); }

std::string formatRate(double pointsPerSecond) {
    if (!std::isfinite(pointsPerSecond) || pointsPerSecond < 0) return "-- points/s";
    if (pointsPerSecond >= 1e6) return printed("%.2f M points/s", pointsPerSecond / 1e6);
    if (pointsPerSecond >= 1e4) return printed("%.1f k points/s", pointsPerSecond / 1e3);
    return printed("%.0f points/s", pointsPerSecond);
}

std::string formatClock(double seconds) {
    // Anything above 100 hours (360000 s) also counts as unknown.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 360000) return "--:--";
    // Rounding before the split carries over: 59.6 becomes 60 and prints 1:00, not 0:60.
    const auto total = static_cast<long>(std::lround(seconds));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof(text), "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

std::string formatSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "-- s";
    if (seconds < 10) return printed("%.2f s", seconds);
    if (seconds < 60) return printed("%.1f s", seconds);
    const auto total = static_cast<long>(std::lround(seconds));
    char text[32];
    std::snprintf(text, sizeof(text), "%ld min %02ld s", total / 60, total % 60);
    return text;
}

double estimateSecondsLeft(double percent, double elapsed) {
    // The negated comparisons are also true for NaN, so an undefined percent or time ends here as
    // unknown.
    if (!(percent >= 0.5) || !(elapsed > 0.2)) return -1;
    if (percent >= 100) return 0;
    // Assumes the pace holds: 25 % in 3 s leaves 3 * 75 / 25 = 9 s.
    return elapsed * (100 - percent) / percent;
}

std::string formatProgressBar(const std::string& label, double percent, double pointsPerSecond, double secondsLeft,
                              int barWidth) {
    // NaN has to be caught first, since clamp would pass it on to the integer cast below.
    const double p = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    const int width = std::max(barWidth, 1);
    // Truncation keeps the last cell empty until 100 %: 99 % of 10 cells fills 9.
    const int filled = static_cast<int>(p / 100.0 * width);
    std::string bar = label + " [" + std::string(static_cast<size_t>(filled), '#') +
                      std::string(static_cast<size_t>(width - filled), '.') + "] ";
    return bar + printed("%5.1f%%", p) + "  " + formatRate(pointsPerSecond) + "  " + formatClock(secondsLeft) + " left";
}

std::string formatProgressLine(const std::string& label, double percent, double pointsPerSecond, double secondsLeft) {
    const double p = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    return label + ": " + printed("%.0f%%", p) + " (" + formatRate(pointsPerSecond) + ", " + formatClock(secondsLeft) +
           " left)";
}

namespace {
bool gQuiet = false;
}

void setQuiet(bool quiet) { gQuiet = quiet; }
bool isQuiet() { return gQuiet; }

ProgressBar::ProgressBar(std::string label, std::FILE* out, bool terminal)
    : label_(std::move(label)),
      out_(out),
      terminal_(terminal),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

ProgressBar::ProgressBar(std::string label, std::FILE* out)
    : ProgressBar(std::move(label), out, ::isatty(::fileno(out)) == 1) {}

// May still write a newline, so the stream has to stay open as long as the bar lives.
ProgressBar::~ProgressBar() { finish(); }

double ProgressBar::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressBar::update(double percent, uint64_t points) {
    if (finished_) return;
    draw(percent, points);
}

void ProgressBar::draw(double percent, uint64_t points) {
    if (gQuiet) return;
    const auto now = std::chrono::steady_clock::now();
    const double sinceDraw = std::chrono::duration<double>(now - lastDraw_).count();
    const double elapsed = elapsedSeconds();
    // Too early a rate says nothing (a job may jump ahead at its start).
    const double rate = elapsed > 0.25 ? static_cast<double>(points) / elapsed : -1;
    const double left = estimateSecondsLeft(percent, elapsed);
    if (terminal_) {
        // The first draw and any at 100 % or more skip the 0.1 s limit, so a quick job still shows
        // its final state.
        if (drawn_ && sinceDraw < 0.1 && percent < 100) return;
        // \r goes back to the line's start and \033[K erases what a longer previous text left
        // behind.
        std::fprintf(out_, "\r%s\033[K", formatProgressBar(label_, percent, rate, left, 30).c_str());
    } else {
        // A jump from 5 % to 37 % prints one line and moves nextStep_ from 10 to 40.
        const bool step = percent >= nextStep_;
        if (!step && sinceDraw < 5) return;
        while (nextStep_ <= percent) nextStep_ += 10;
        std::fprintf(out_, "%s\n", formatProgressLine(label_, percent, rate, left).c_str());
    }
    std::fflush(out_);
    drawn_ = true;
    lastDraw_ = now;
}

void ProgressBar::finish() {
    if (finished_) return;
    finished_ = true;
    // A bar that drew nothing, for instance under quiet, leaves no blank line.
    if (terminal_ && drawn_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

}  // namespace Tamber
