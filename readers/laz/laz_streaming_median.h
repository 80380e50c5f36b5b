// LazStreamingMedian5: the median of the last five values added, kept the way
// the LAZ coders keep it (their predictions of coordinate differences).
//
// The five values are held sorted; a new value replaces the oldest end of
// the window, which alternates between the top and the bottom as values
// arrive above or below the middle. This is not an exact sliding-window
// median, but the one the encoder used, so it must be followed exactly.
#pragma once

#include <algorithm>
#include <cstdint>

namespace Norvik::PointCloudEngine {

class LazStreamingMedian5 {
public:
    void init() {
        for (auto& v : values_) v = 0;
        high_ = true;
    }
    int32_t get() const { return values_[2]; }
    // The window's four values that stay (the lowest four when high_, the
    // highest four when not) with v inserted among them, worked with
    // min/max rather than branches: the comparisons are decided by the data
    // and would be mispredicted about as often as not.
    void add(int32_t v) {
        int32_t* s = values_;
        const bool high = high_;
        const int32_t u0 = high ? s[0] : s[1];
        const int32_t u1 = high ? s[1] : s[2];
        const int32_t u2 = high ? s[2] : s[3];
        const int32_t u3 = high ? s[3] : s[4];
        // high_ turns once v lands on the other side of the middle.
        high_ = high ? v < s[2] : !(s[2] < v);
        s[0] = std::min(u0, v);
        s[1] = std::max(u0, std::min(u1, v));
        s[2] = std::max(u1, std::min(u2, v));
        s[3] = std::max(u2, std::min(u3, v));
        s[4] = std::max(u3, v);
    }

private:
    int32_t values_[5] = {0, 0, 0, 0, 0};
    bool high_ = true;
};

}  // namespace Norvik::PointCloudEngine
