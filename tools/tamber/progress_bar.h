// Progress of a long job on the console: a redrawn bar (percent, points per
// second, time left) when the output is a terminal, plain periodic lines
// otherwise, so logs stay readable.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Tamber {

// "1,234,567"
std::string formatCount(uint64_t value);
// "1 point", "0 points", "1,234 points"
std::string formatPoints(uint64_t value);
// "850 points/s", "12.3 k points/s", "4.56 M points/s"
std::string formatRate(double pointsPerSecond);
// "0:07", "12:34", "1:02:03"; "--:--" when unknown (negative or not finite)
std::string formatClock(double seconds);
// "0.42 s", "12.3 s", "2 min 05 s"
std::string formatSeconds(double seconds);

// Seconds left when `percent` of the work took `elapsed` seconds; negative
// when there is not enough to go on yet.
double estimateSecondsLeft(double percent, double elapsed);

// "label [########............]  42.0%  1.23 M points/s  0:07 left", `barWidth` cells wide.
std::string formatProgressBar(const std::string& label, double percent, double pointsPerSecond, double secondsLeft,
                              int barWidth);
// "label: 42% (1.23 M points/s, 0:07 left)"
std::string formatProgressLine(const std::string& label, double percent, double pointsPerSecond, double secondsLeft);

// `tamber --quiet`: no progress and no summary lines, only results (info,
// points on standard output), warnings and errors. Set once, before any job.
void setQuiet(bool quiet);
bool isQuiet();

class ProgressBar {
public:
    // `terminal` picks the redrawn bar; otherwise a line at every 10 % step
    // and at most every few seconds.
    ProgressBar(std::string label, std::FILE* out, bool terminal);
    ProgressBar(std::string label, std::FILE* out);  // terminal when `out` is one
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // `percent` of the job is done and `points` points have been handled.
    void update(double percent, uint64_t points);
    // Ends the bar's line (a terminal bar is left at its last state).
    void finish();
    double elapsedSeconds() const;

private:
    void draw(double percent, uint64_t points);

    std::string label_;
    std::FILE* out_;
    bool terminal_;
    bool finished_ = false;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    int nextStep_ = 10;
};

}  // namespace Tamber
