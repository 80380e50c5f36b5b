// TEMPORARY placeholders for the filter, query and streaming operations of the
// reading engine, so that the engine links before that work lands. They
// answer "nothing": no filter, no query, no points. The queries work replaces
// this file with point_cloud_query.cpp and point_streaming.cpp and deletes it.
#include "pcg/zk_point_cloud_engine_imp.h"

namespace Norvik::PointCloudEngine {

// Placeholder: replaced by the queries work.
IPointCloudFilter* ZkPointCloudEngineImp::createFilter(const FrustumDescription&) {
    return nullptr;
}
// Placeholder: replaced by the queries work.
IPointCloudQuery* ZkPointCloudEngineImp::createQuery(IPointCloudFilter*, bool) {
    return nullptr;
}
// Placeholder: replaced by the queries work.
bool ZkPointCloudEngineImp::setClipFilter(IPointCloudFilter*) {
    return false;
}
// Placeholder: replaced by the queries work.
bool ZkPointCloudEngineImp::getQueryPointCounts(IPointCloudQuery*, uint64_t&, uint64_t&) {
    return false;
}
// Placeholder: replaced by the queries work.
uint32_t ZkPointCloudEngineImp::readQueryPoints(IPointCloudQuery*, PointRecord*, uint32_t) {
    return 0;
}
// Placeholder: replaced by the streaming work.
uint32_t ZkPointCloudEngineImp::beginPointSet(IPointCloudQuery*, PointRecord*, uint32_t, uint64_t,
                                              IPointSetData*& pointSet) {
    pointSet = nullptr;
    return 0;
}
// Placeholder: replaced by the streaming work.
uint32_t ZkPointCloudEngineImp::readPointSet(IPointCloudQuery*, PointRecord*, uint32_t,
                                             IPointSetData*) {
    return 0;
}
// Placeholder: replaced by the streaming work.
uint32_t ZkPointCloudEngineImp::beginCursor(IPointCloudQuery*, PointRecord*, uint32_t,
                                            IPointCloudCursor*& cursor) {
    cursor = nullptr;
    return 0;
}
// Placeholder: replaced by the streaming work.
uint32_t ZkPointCloudEngineImp::readCursor(IPointCloudQuery*, PointRecord*, uint32_t,
                                           IPointCloudCursor*) {
    return 0;
}

}  // namespace Norvik::PointCloudEngine
