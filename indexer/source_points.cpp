// Point reading from the source readers.
#include "indexer/source_points.h"

#include <new>

#include "engine/point_cloud_engine_status.h"

namespace Norvik::PointCloudEngine {

void throwReadError(int32_t source) {
    try {
        throw;
    } catch (const EngineError&) {
        throw;
    } catch (PointCloudEngineStatus) {
        throw;
    } catch (const std::exception& e) {
        throw EngineError(kEngineReadError, e.what(), source);
    } catch (...) {
        throw EngineError(kEngineReadError, describeStatus(kEngineReadError), source);
    }
}

bool SourcePointReader::refill() {
    if (batches_) return readBatch();
    if (!batch_) batch_ = std::make_unique<SourcePoint[]>(1);
    position_ = count_ = 0;
    if (!readSingle(batch_[0])) return false;
    count_ = 1;
    return true;
}

bool SourcePointReader::readBatch() {
    try {
        const PhaseTimer timer(phases_, ImportPhase::kRead);
        if (!batch_) batch_ = std::make_unique<SourcePoint[]>(kBatchPoints);
        position_ = count_ = 0;
        for (;;) {
            if (range_) {
                count_ = range_->read(batch_.get(), kBatchPoints);
                if (count_ != 0) break;
                carry_ = range_->carry();
                range_.reset();
            }
            if (nextRange_ >= batches_->rangeCount()) break;
            range_ = batches_->openRange(nextRange_++, carry_);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        count_ = position_ = 0;
        throwReadError(source_);
    }
    return count_ != 0;
}

bool SourcePointReader::readSingle(SourcePoint& p) {
    try {
        const bool first = !started_;
        started_ = true;
        if (reader2_) {
            return first ? reader2_->readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX,
                                                      p.normalY, p.normalZ, p.custom)
                         : reader2_->readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX,
                                                     p.normalY, p.normalZ, p.custom);
        }
        return first ? reader_.readFirstPoint(p.x, p.y, p.z, p.red, p.green, p.blue)
                     : reader_.readNextPoint(p.x, p.y, p.z, p.red, p.green, p.blue);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        throwReadError(source_);
    }
}

}  // namespace Norvik::PointCloudEngine
