// PCGDataFile: the host's handle on one PCG file. It owns the reading engine
// of the file, turns the host's view requests into engine queries and delivers
// the points into the host's point buffer; its batch operations let a point
// process stream a region in batches of kBatchCapacity points.
#pragma once

#include <cstdint>
#include <memory>

#include "pcg/zk_point_cloud_engine_imp.h"
#include "sdk/point_cloud_data.h"

namespace Norvik::PointCloudEngine {

class PCGDataFile final : public IPointCloudDataFile {
public:
    static constexpr uint32_t kBatchCapacity = 1000000;

    explicit PCGDataFile(const char16_t* path);
    ~PCGDataFile() override;
    PCGDataFile(const PCGDataFile&) = delete;
    PCGDataFile& operator=(const PCGDataFile&) = delete;

    int32_t readFrustumPoints(uint32_t maxPoints, const FrustumDescription& frustum, HostPointBuffer* buffer) override;
    bool reservedOut64(uint64_t& value) override;
    bool reservedOut16(int16_t& value) override;
    bool getExtents(double* minimum, double* maximum) override;
    bool getPointCount(uint64_t& count) override;
    bool reservedFlag6() override { return false; }
    bool reservedFlag7() override { return false; }
    bool reservedFlag8() override { return false; }
    bool reservedFlag9() override { return false; }
    bool isOpen() override { return opened_; }
    bool getTranslation(double& x, double& y, double& z) override { return engine_->getTranslation(x, y, z); }
    bool hasAttribute(const char16_t* name, bool& present) override { return engine_->hasAttribute(name, present); }
    bool getVersion(int32_t& version, int32_t& minorVersion) override {
        return engine_->getVersion(version, minorVersion);
    }
    bool convertVersion(const char16_t* destination, int32_t targetVersion) override {
        return engine_->convertVersion(destination, targetVersion);
    }
    bool setClipFilter(IPointCloudFilter* filter) override { return engine_->setClipFilter(filter); }
    IPointCloudFilter* getClipFilter() override { return engine_->getClipFilter(); }

    // The number of points the region's cells hold. Always true.
    bool countFrustumPoints(const FrustumDescription& region, uint64_t& selected);
    // Starts a stream of `requested` points of the region's cells and delivers
    // its first batch; the caller owns `pointSet` (null when nothing is
    // selected) and releases it when the stream ends.
    void beginBatch(const FrustumDescription& region, HostPointBuffer* buffer, uint64_t requested,
                    IPointSetData*& pointSet);
    // The next batch of the stream; an empty buffer ends it.
    void nextBatch(HostPointBuffer* buffer, IPointSetData* pointSet);

private:
    struct QueryRelease {
        void operator()(IPointCloudQuery* q) const { q->release(); }
    };
    using QueryPtr = std::unique_ptr<IPointCloudQuery, QueryRelease>;

    // The query of the cells the frustum selects; null when none can be made.
    QueryPtr select(const FrustumDescription& frustum, bool testPoints);
    // The points the query selected, at most `limit`: the most any read of it
    // can deliver, and so the room a host buffer is asked for.
    uint32_t selectedCapacity(IPointCloudQuery* query, uint32_t limit);
    // Reads up to `capacity` records with `read` (straight into the host's
    // storage when it takes raw records, else into a scratch area that is then
    // converted), sizes the buffer to what arrived and, unless nothing arrived
    // and `offsetWhenEmpty` is false, gives it the file's translation as offset.
    template <typename Read>
    uint32_t deliver(HostPointBuffer& buffer, uint32_t capacity, bool offsetWhenEmpty, Read&& read);
    void setOffset(HostPointBuffer& buffer);

    // Room for `capacity` records to convert from; kept from call to call, so
    // that a repeated read does not pay for fresh memory each time.
    PointRecord* scratch(uint32_t capacity);

    std::unique_ptr<ZkPointCloudEngineImp> engine_;
    QueryPtr batchQuery_;
    uint32_t batchCapacity_ = 0;  // room per batch of batchQuery_
    std::unique_ptr<PointRecord[]> scratch_;
    uint32_t scratchCapacity_ = 0;
    bool opened_ = false;
};

// The factory hook of the engine singleton.
IPointCloudDataFile* createPCGDataFile(const char16_t* path);

}  // namespace Norvik::PointCloudEngine
