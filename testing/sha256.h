// SHA-256 of a byte sequence, as lowercase hex: tests compare decoded data
// with published digests (the real LAZ scans' points.sha256).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Norvik::Testing {

class Sha256 {
public:
    Sha256();
    void update(const uint8_t* data, size_t size);
    std::string hexDigest();  // ends the hash; the object is spent after it

private:
    void block(const uint8_t* p);

    uint32_t state_[8];
    uint8_t pending_[64];
    size_t pendingSize_ = 0;
    uint64_t totalBytes_ = 0;
};

}  // namespace Norvik::Testing
