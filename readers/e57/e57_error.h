// E57Error: why an E57 file cannot be read, in words, as the E57 reader's
// parts throw it; the reader turns it into its refusal at open and into a
// SourceReadError while points are read. The words name the place in the
// file ("E57 page 3 (bytes 3,072 to 4,095) fails its checksum ...").
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "readers/reader_details.h"

namespace Norvik::PointCloudEngine {

class E57Error : public std::runtime_error {
public:
    explicit E57Error(const std::string& what, ReaderRefusal kind = ReaderRefusal::kUnreadable)
        : std::runtime_error(what), kind_(kind) {}
    ReaderRefusal kind() const { return kind_; }

private:
    ReaderRefusal kind_;
};

// A count as the messages write it, in groups of three digits: "3,072".
std::string groupedCount(uint64_t value);

}  // namespace Norvik::PointCloudEngine
