// LazStreamingMedian5: the median of the last five values added, kept the way
// the LAZ coders keep it (their predictions of coordinate differences).
//
// The five values are held sorted; a new value replaces the oldest end of
// the window, which alternates between the top and the bottom as values
// arrive above or below the middle. This is not an exact sliding-window
// median, but the one the encoder used, so it must be followed exactly.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

class LazStreamingMedian5 {
public:
    void init() {
        for (auto& v : values_) v = 0;
        high_ = true;
    }
    int32_t get() const { return values_[2]; }
    void add(int32_t v) {
        int32_t* s = values_;
        if (high_) {
            if (v < s[2]) {
                s[4] = s[3];
                s[3] = s[2];
                if (v < s[0]) {
                    s[2] = s[1];
                    s[1] = s[0];
                    s[0] = v;
                } else if (v < s[1]) {
                    s[2] = s[1];
                    s[1] = v;
                } else {
                    s[2] = v;
                }
            } else {
                if (v < s[3]) {
                    s[4] = s[3];
                    s[3] = v;
                } else {
                    s[4] = v;
                }
                high_ = false;
            }
        } else {
            if (s[2] < v) {
                s[0] = s[1];
                s[1] = s[2];
                if (s[4] < v) {
                    s[2] = s[3];
                    s[3] = s[4];
                    s[4] = v;
                } else if (s[3] < v) {
                    s[2] = s[3];
                    s[3] = v;
                } else {
                    s[2] = v;
                }
            } else {
                if (s[1] < v) {
                    s[0] = s[1];
                    s[1] = v;
                } else {
                    s[0] = v;
                }
                high_ = true;
            }
        }
    }

private:
    int32_t values_[5] = {0, 0, 0, 0, 0};
    bool high_ = true;
};

}  // namespace Norvik::PointCloudEngine
