// A 15-bit pseudo-random generator (integers 0 to 32767).
//
// Each conversion owns one, seeded from the time in seconds, so that two
// conversions on different threads never share generator state.
#pragma once

#include <cstdint>

namespace Norvik::Platform {

class Random15 {
public:
    static constexpr int kMax = 32767;

    explicit Random15(uint32_t seed = 1) : state_(seed) {}
    void seed(uint32_t seed) { state_ = seed; }
    // Next value in 0..32767.
    int next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }

private:
    uint32_t state_;
};

}  // namespace Norvik::Platform
