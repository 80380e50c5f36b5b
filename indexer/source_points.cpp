// Point reading from the source readers.
#include "indexer/source_points.h"

#include <exception>
#include <new>
#include <utility>

#include "engine/point_cloud_engine_status.h"

namespace Norvik::PointCloudEngine {

// Feeds the indexer a reader's points in batches, whether the reader offers ranges or only
// per-point reads. readBatch works through the ranges in index order and hands the carry of each
// finished range to the one opened after it. A reader without ranges is wrapped as a single range,
// whose cursor calls the per-point reads. Exceptions raised on the way, memory exhaustion apart,
// pass through throwReadError, which must run inside a handler because it rethrows the current
// exception to learn its type.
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

namespace {

// The cursor of a WholeStreamRange: the reader's per-point reads from its first point.
class WholeStreamCursor final : public IPointRange {
public:
    WholeStreamCursor(IReader& reader, IReader2* reader2) : reader_(reader), reader2_(reader2) {}

    size_t read(ReaderPoint* out, size_t max) override {
        // The exchange clears the stored failure, so it is thrown once.
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        size_t n = 0;
        try {
            while (n < max && !ended_ && next(out[n])) ++n;
        } catch (...) {
            if (n == 0) throw;
            // The point being read when the exception came is not counted in n, so the caller
            // never sees its half-filled slot.
            failure_ = std::current_exception();
        }
        return n;
    }
    BatchCarry carry() const override { return 0; }

private:
    bool next(ReaderPoint& p) {
        p = ReaderPoint();
        const bool first = !started_;
        // Set before the read, so a first read that throws is not followed by another start of the
        // stream.
        started_ = true;
        bool more = false;
        if (reader2_) {
            more = first ? reader2_->readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX,
                                                      p.normalY, p.normalZ, p.custom)
                         : reader2_->readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX,
                                                     p.normalY, p.normalZ, p.custom);
        } else {
            more = first ? reader_.readFirstPoint(p.x, p.y, p.z, p.red, p.green, p.blue)
                         : reader_.readNextPoint(p.x, p.y, p.z, p.red, p.green, p.blue);
        }
        ended_ = !more;
        return more;
    }

    IReader& reader_;
    IReader2* reader2_;
    bool started_ = false;
    bool ended_ = false;
    std::exception_ptr failure_;  // of a read that delivered points before it
};

}  // namespace

std::unique_ptr<IPointRange> WholeStreamRange::openRange(uint64_t, BatchCarry) {
    return std::make_unique<WholeStreamCursor>(reader_, reader2_);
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
                // The carry is taken only once the range has returned 0 points, and before the
                // range is destroyed. An empty range therefore just leads on to the next one.
                carry_ = range_->carry();
                range_.reset();
            }
            if (nextRange_ >= batches_->rangeCount()) break;
            range_ = batches_->openRange(nextRange_++, carry_);
        }
    } catch (const std::bad_alloc&) {
        // Must come before the general handler: bad_alloc is a std::exception, and throwReadError
        // would turn it into a read error.
        throw;
    } catch (...) {
        count_ = position_ = 0;
        throwReadError(source_);
    }
    return count_ != 0;
}

}  // namespace Norvik::PointCloudEngine
