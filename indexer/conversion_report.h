// ConversionReport: what a conversion has to say besides its status: the
// cause of a failure and the warnings of a conversion that went on (bytes
// after a scan's points, a source without colour beside one with it, points
// left out), each in one sentence that names the source it concerns.
#pragma once

#include <string>
#include <vector>

namespace Norvik::PointCloudEngine {

struct ConversionReport {
    std::string failure;                // empty after a success
    std::vector<std::string> warnings;  // in the order they were found

    // The failure first, then each warning, one a line; empty when there is
    // nothing to say.
    std::string text() const;
};

}  // namespace Norvik::PointCloudEngine
