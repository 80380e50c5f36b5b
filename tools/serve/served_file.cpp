// ServedFile: a frustum read per request.
#include "tools/serve/served_file.h"

#include <chrono>

#include "tools/tamber/host_filter.h"

namespace Tamber {

ServedFile::ServedFile(const std::string& path)
    : path_(path), file_(openDataFile(path)), description_(describe(*file_)) {}

std::optional<PointAnswer> ServedFile::read(const ViewQuery& query, uint32_t largestBlock, RecordPool& pool,
                                            const std::function<bool()>& stillWanted) {
    const ViewGeometry view(query.camera, query.aspect);  // checked when the query was parsed
    const FrustumCorners corners = view.frustumCorners();
    const Norvik::PointCloudEngine::FrustumDescription frustum{corners.data(), true, true};
    std::unique_lock<std::mutex> lock(mutex_);
    if (!stillWanted()) return std::nullopt;
    RecordBuffer buffer = pool.take(query.budget);
    // The clip filter is the data file's state: set (or cleared) for every read.
    if (query.clip) {
        HostBoxFilter filter(*query.clip, description_.translation);
        file_->setClipFilter(&filter);  // the engine keeps a clone
    } else {
        file_->setClipFilter(nullptr);
    }
    buffer.reserve(query.budget);  // room for the whole budget: the engine writes in place
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = file_->readFrustumPoints(query.budget, frustum, &buffer);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    lock.unlock();

    if (result != 0) buffer.resize(0);
    // The budget is the page's promise to its user: never more points than it.
    if (buffer.count() > query.budget) buffer.resize(query.budget);
    const uint32_t perBlock = PointAnswer::blockPointsFor(buffer.count(), largestBlock);
    return PointAnswer(std::move(buffer), description_.translation, seconds, query.view, perBlock);
}

}  // namespace Tamber
