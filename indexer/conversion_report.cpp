/*
 * Joins a failure and its warnings into one text, with line breaks only between entries that
 * exist.
 */
#include "indexer/conversion_report.h"

namespace Norvik::PointCloudEngine {

std::string ConversionReport::text() const {
    std::string all = failure;
    for (const std::string& warning : warnings) {
        if (!all.empty()) all += '\n';
        all += "warning: " + warning;
    }
    return all;
}

}  // namespace Norvik::PointCloudEngine
