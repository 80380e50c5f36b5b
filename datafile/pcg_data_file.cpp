// The point data file: selection of a frustum's cells, the choice between raw
// and converted delivery, and the one-shot and batch reads.
#include "datafile/pcg_data_file.h"

#include <algorithm>
#include <array>

#include "datafile/host_record_writer.h"
#include "pcg/point_cloud_query.h"

namespace Norvik::PointCloudEngine {

IPointCloudDataFile* createPCGDataFile(const char16_t* path) { return new PCGDataFile(path); }

PCGDataFile::PCGDataFile(const char16_t* path) : engine_(std::make_unique<ZkPointCloudEngineImp>()) {
    opened_ = path && engine_->open(path);
}

// The batch query goes before the engine it belongs to.
PCGDataFile::~PCGDataFile() { batchQuery_.reset(); }

bool PCGDataFile::reservedOut64(uint64_t& value) {
    value = 0;
    return true;
}

bool PCGDataFile::reservedOut16(int16_t& value) {
    value = 0;
    return true;
}

bool PCGDataFile::getExtents(double* minimum, double* maximum) {
    if (!minimum || !maximum) return false;
    return engine_->getExtents(minimum[0], minimum[1], minimum[2], maximum[0], maximum[1], maximum[2]);
}

bool PCGDataFile::getPointCount(uint64_t& count) {
    count = engine_->getPointCount();
    return true;
}

PCGDataFile::QueryPtr PCGDataFile::select(const FrustumDescription& frustum, bool testPoints) {
    if (!frustum.corners) return nullptr;
    // The engine works on a copy of its own, whatever the host does with its
    // corners meanwhile.
    std::array<double, 24> corners;
    std::copy(frustum.corners, frustum.corners + 24, corners.begin());
    const FrustumDescription copy{corners.data(), frustum.testFirstEnd, frustum.testSecondEnd};
    IPointCloudFilter* filter = engine_->createFilter(copy);
    if (!filter) return nullptr;
    QueryPtr query;
    try {
        query.reset(engine_->createQuery(filter, testPoints));
    } catch (...) {
        filter->destroy();
        throw;
    }
    filter->destroy();  // the query keeps its own copy
    return query;
}

void PCGDataFile::setOffset(HostPointBuffer& buffer) {
    double x = 0, y = 0, z = 0;
    if (!engine_->getTranslation(x, y, z)) x = y = z = 0;
    buffer.setOffset(x, y, z);
}

PointRecord* PCGDataFile::scratch(uint32_t capacity) {
    if (capacity > scratchCapacity_ || !scratch_) {
        scratch_.reset();
        scratchCapacity_ = 0;
        scratch_ = std::make_unique_for_overwrite<PointRecord[]>(std::max<uint32_t>(capacity, 1));
        scratchCapacity_ = capacity;
    }
    return scratch_.get();
}

template <typename Read>
uint32_t PCGDataFile::deliver(HostPointBuffer& buffer, uint32_t capacity, bool offsetWhenEmpty, Read&& read) {
    uint32_t n = 0;
    if (takesRawRecords(buffer)) {
        auto* storage = static_cast<PointRecord*>(buffer.floatPoints());
        if (storage) n = std::min(read(storage, capacity), capacity);
        if (n != buffer.size()) buffer.resize(n);
    } else {
        PointRecord* records = scratch(capacity);
        n = std::min(read(records, capacity), capacity);
        if (n != buffer.size()) buffer.resize(n);
        writeHostRecords(buffer, records, n);
    }
    if (n > 0 || offsetWhenEmpty) setOffset(buffer);
    return n;
}

uint32_t PCGDataFile::selectedCapacity(IPointCloudQuery* query, uint32_t limit) {
    uint64_t selected = 0, all = 0;
    if (!query || !engine_->getQueryPointCounts(query, selected, all)) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(selected, limit));
}

int32_t PCGDataFile::readFrustumPoints(uint32_t maxPoints, const FrustumDescription& frustum, HostPointBuffer* buffer) {
    if (!buffer) return 1;
    QueryPtr query = select(frustum, engine_->getClipFilter() != nullptr);
    // No read delivers more than the query selected, so that is all the host
    // is asked to make room for, whatever the budget.
    const uint32_t capacity = selectedCapacity(query.get(), maxPoints);
    buffer->reserve(capacity);
    uint32_t n = 0;
    if (takesRawRecords(*buffer)) {
        // Raw records go into the host's storage as they are read, before it
        // is resized: the reserve above made room for them.
        auto* storage = static_cast<PointRecord*>(buffer->floatPoints());
        if (storage && capacity > 0) n = std::min(engine_->readQueryPoints(query.get(), storage, capacity), capacity);
    } else if (capacity > 0) {
        // Converted records are written into records the host already counts
        // (a buffer may allocate, or clear, on resize): it is sized to the
        // most that can arrive first, the records are converted cell by cell
        // while they are still in the cache, and the size is set to what
        // arrived at the end.
        buffer->resize(capacity);
        struct Converting final : QueryRecordTarget {
            Converting(PCGDataFile& file, HostPointBuffer& host) : file(file), host(host) {}
            PointRecord* room(uint32_t count) override { return file.scratch(count); }
            void keep(uint32_t placed) override {
                writeHostRecords(host, file.scratch_.get(), placed, written);
                written += placed;
            }
            PCGDataFile& file;
            HostPointBuffer& host;
            uint32_t written = 0;
        } converting(*this, *buffer);
        n = std::min(readBudgetedQuery(*engine_, query.get(), capacity, converting), capacity);
    }
    if (n != buffer->size()) buffer->resize(n);
    if (n > 0) setOffset(*buffer);
    return n > 0 ? 0 : 1;
}

bool PCGDataFile::countFrustumPoints(const FrustumDescription& region, uint64_t& selected) {
    selected = 0;
    QueryPtr query = select(region, false);
    uint64_t all = 0;
    if (query) engine_->getQueryPointCounts(query.get(), selected, all);
    return true;
}

void PCGDataFile::beginBatch(const FrustumDescription& region, HostPointBuffer* buffer, uint64_t requested,
                             IPointSetData*& pointSet) {
    pointSet = nullptr;
    batchQuery_ = select(region, false);
    batchCapacity_ = selectedCapacity(batchQuery_.get(), kBatchCapacity);
    if (!buffer) return;
    buffer->reserve(batchCapacity_);
    deliver(*buffer, batchCapacity_, true, [&](PointRecord* target, uint32_t capacity) {
        return batchQuery_ ? engine_->beginPointSet(batchQuery_.get(), target, capacity, requested, pointSet) : 0u;
    });
}

void PCGDataFile::nextBatch(HostPointBuffer* buffer, IPointSetData* pointSet) {
    if (!buffer) return;
    buffer->reserve(batchCapacity_);
    deliver(*buffer, batchCapacity_, true, [&](PointRecord* target, uint32_t capacity) {
        return batchQuery_ && pointSet ? engine_->readPointSet(batchQuery_.get(), target, capacity, pointSet) : 0u;
    });
}

}  // namespace Norvik::PointCloudEngine
