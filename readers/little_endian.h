// Loading little-endian fields from file bytes: the readers' name for the
// platform's byte coder (platform/byte_coding.h), which every file layout of
// the engine shares.
#pragma once

#include "platform/byte_coding.h"

namespace Norvik::PointCloudEngine {

using Platform::loadLittleEndian;

}  // namespace Norvik::PointCloudEngine
