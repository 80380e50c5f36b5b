// RangeStream: the per-point reads of a reader with ranges (batch_reader.h)
// as its ranges read one after the other from the first, each opened with the
// carry the one before it left: the stream the batch interface promises to
// match, so a reader that serves its per-point reads this way keeps the two
// the same by construction.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "readers/batch_reader.h"
#include "readers/reader.h"
#include "readers/reader_point.h"

namespace Norvik::PointCloudEngine {

class RangeStream {
public:
    // Points read ahead from a range at a time.
    static constexpr size_t kAheadPoints = 1024;

    // The next point is the first of range 0.
    void rewind() {
        range_.reset();
        next_ = 0;
        carry_ = 0;
        count_ = position_ = 0;
    }

    // The next point of `reader`'s ranges; false after the last. Throws what
    // the ranges' reads throw.
    bool next(IBatchReader& reader, ReaderPoint& point) {
        while (position_ == count_) {
            if (!range_) {
                if (next_ >= reader.rangeCount()) return false;
                range_ = reader.openRange(next_++, carry_);
            }
            if (ahead_.empty()) ahead_.resize(kAheadPoints);
            position_ = 0;
            count_ = range_->read(ahead_.data(), ahead_.size());
            if (count_ == 0) {
                carry_ = range_->carry();
                range_.reset();
            }
        }
        point = ahead_[position_++];
        return true;
    }

private:
    std::unique_ptr<IPointRange> range_;
    uint64_t next_ = 0;
    BatchCarry carry_ = 0;
    std::vector<ReaderPoint> ahead_;
    size_t count_ = 0;
    size_t position_ = 0;
};

// The per-point reads of IReader2 for a reader whose points are those of its
// ranges: such a reader derives from this in place of IReader2 and
// IBatchReader, and rewinds the stream when it closes (a closed reader has no
// ranges, so its stream then ends at once).
class RangeStreamReader : public IReader2, public IBatchReader {
public:
    bool readFirstPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue) final {
        stream_.rewind();
        return readNextPoint(x, y, z, red, green, blue);
    }
    bool readNextPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue) final {
        ReaderPoint p;
        if (!stream_.next(*this, p)) return false;
        x = p.x, y = p.y, z = p.z;
        red = p.red, green = p.green, blue = p.blue;
        return true;
    }
    bool readFirstPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue,
                          uint8_t& intensity, float& normalX, float& normalY, float& normalZ, uint8_t& custom) final {
        stream_.rewind();
        return readNextPointEx(x, y, z, red, green, blue, intensity, normalX, normalY, normalZ, custom);
    }
    bool readNextPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue,
                         uint8_t& intensity, float& normalX, float& normalY, float& normalZ, uint8_t& custom) final {
        ReaderPoint p;
        if (!stream_.next(*this, p)) return false;
        x = p.x, y = p.y, z = p.z;
        red = p.red, green = p.green, blue = p.blue, intensity = p.intensity;
        normalX = p.normalX, normalY = p.normalY, normalZ = p.normalZ;
        custom = p.custom;
        return true;
    }

protected:
    RangeStream stream_;
};

}  // namespace Norvik::PointCloudEngine
