// The version 4 to 3 rewrite of an open PCG file.
#include "pcg/zk_point_cloud_engine_imp.h"

namespace Norvik::PointCloudEngine {

bool ZkPointCloudEngineImp::convertVersion(const char16_t*, int32_t) { return false; }

}  // namespace Norvik::PointCloudEngine
