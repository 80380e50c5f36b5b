// Point reading from the source readers.
#include "indexer/source_points.h"

#include <new>

#include "engine/point_cloud_engine_status.h"

namespace Norvik::PointCloudEngine {

bool SourcePointReader::next(SourcePoint& p) {
    try {
        const bool first = !started_;
        started_ = true;
        if (reader2_) {
            return first ? reader2_->readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity,
                                                      p.normalX, p.normalY, p.normalZ, p.custom)
                         : reader2_->readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity,
                                                     p.normalX, p.normalY, p.normalZ, p.custom);
        }
        return first ? reader_.readFirstPoint(p.x, p.y, p.z, p.red, p.green, p.blue)
                     : reader_.readNextPoint(p.x, p.y, p.z, p.red, p.green, p.blue);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        throw kEngineReadError;
    }
}

}  // namespace Norvik::PointCloudEngine
