// The host's handle on an opened PCG file, and the description of the file
// the data file interface gives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/point_cloud_data.h"
#include "tools/tamber/geometry.h"

namespace Tamber {

using DataFilePtr = std::unique_ptr<Norvik::PointCloudEngine::IPointCloudDataFile>;

// Opens a PCG file through the engine; throws CommandError naming the file
// and what is wrong with it when it does not open.
DataFilePtr openDataFile(const std::string& path);

struct FileDescription {
    int32_t version = 0;
    int32_t minorVersion = 0;
    Box extents;
    Vec3 translation;
    uint64_t pointCount = 0;
    std::vector<std::string> attributes;  // the attribute names the file carries
};

FileDescription describe(Norvik::PointCloudEngine::IPointCloudDataFile& file);

// An attribute as a user calls it: the custom attribute byte carries the
// classification of LAS sources ("classification"), "Intensity" is
// "intensity", and so on. The file's own names stay in JSON output.
std::string attributeDisplayName(const std::string& name);

}  // namespace Tamber
