// Opening, scanning and point delivery of TextScanReader.
#include "readers/text/text_scan_reader.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "platform/platform.h"
#include "platform/text.h"
#include "readers/read_buffer.h"
#include "readers/text/text_fields.h"
#include "readers/text/text_parallel.h"

namespace Norvik::PointCloudEngine {

namespace {

constexpr size_t kStreamBatch = 1024;

bool finite(const TextRawPoint& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    if ((p.has & TextRawPoint::kIntensity) && !std::isfinite(p.intensity)) return false;
    if ((p.has & TextRawPoint::kClass) && !std::isfinite(p.classValue)) return false;
    for (int i = 0; i < 3; ++i) {
        if ((p.has & TextRawPoint::kColour) && !std::isfinite(p.colour[i])) return false;
        if ((p.has & TextRawPoint::kNormal) && !std::isfinite(p.normal[i])) return false;
    }
    return true;
}

// The point lines of one range, read through the format: the lines that
// begin in the range, placed among the blocks by the content lines before it.
class TextPointWalker {
public:
    TextPointWalker(Platform::File& file, const TextRangeLayout& layout, const std::vector<TextBlock>& blocks,
                    const TextFormat& format, uint64_t range)
        : cursor_(file, layout.rangeBegin(range), layout.rangeEnd(range), layout.fileSize()),
          blocks_(blocks),
          format_(format),
          content_(layout.contentBefore(range)),
          line_(layout.linesBefore(range)) {
        const uint64_t first = content_;
        block_ = static_cast<size_t>(std::partition_point(blocks.begin(), blocks.end(),
                                                          [first](const TextBlock& b) { return b.end() <= first; }) -
                                     blocks.begin());
    }

    // The block of the point next gave last.
    size_t block() const { return block_; }

    // The next point; false after the range's last.
    bool next(TextRawPoint& point) {
        TextLine line;
        while (block_ < blocks_.size() && cursor_.next(line)) {
            ++line_;
            if (!line.overlong && isBlankLine(line.text)) continue;
            const uint64_t index = content_++;
            while (block_ < blocks_.size() && index >= blocks_[block_].end()) ++block_;
            if (block_ == blocks_.size()) break;
            const TextBlock& block = blocks_[block_];
            if (index < block.pointsBegin()) continue;
            point.has = 0;
            const TextLineKind kind = line.overlong ? TextLineKind::kBad : format_.readPoint(line.text, block, point);
            if (kind == TextLineKind::kPoint && finite(point)) return true;
            if (kind == TextLineKind::kMissing) {
                ++missing;
                continue;
            }
            if (bad++ == 0) {
                firstBadLine = line_;
                firstBadText = line.overlong ? std::string("a line of over 64 KiB") : quotedLine(line.text);
            }
        }
        block_ = blocks_.size();
        return false;
    }

    uint64_t missing = 0, bad = 0, firstBadLine = 0;
    std::string firstBadText;

private:
    TextLineCursor cursor_;
    const std::vector<TextBlock>& blocks_;
    const TextFormat& format_;
    uint64_t content_;  // content line index of the next content line
    uint64_t line_;     // lines before the next line
    size_t block_ = 0;  // the first block that does not end before the next line
};

void deliver(const TextRawPoint& raw, const TextValueMaps& maps, ReaderPoint& p) {
    p = ReaderPoint{};
    p.x = raw.x, p.y = raw.y, p.z = raw.z;
    if (raw.has & TextRawPoint::kColour) {
        p.red = maps.colour(raw.colour[0]);
        p.green = maps.colour(raw.colour[1]);
        p.blue = maps.colour(raw.colour[2]);
    }
    if (raw.has & TextRawPoint::kIntensity) p.intensity = maps.intensity(raw.intensity);
    if (raw.has & TextRawPoint::kNormal) {
        p.normalX = static_cast<float>(raw.normal[0]);
        p.normalY = static_cast<float>(raw.normal[1]);
        p.normalZ = static_cast<float>(raw.normal[2]);
    }
    if (raw.has & TextRawPoint::kClass) p.custom = TextValueMap{}(raw.classValue);
}

class TextPointRange final : public IPointRange {
public:
    TextPointRange(Platform::File& file, const TextRangeLayout& layout, const std::vector<TextBlock>& blocks,
                   const TextFormat& format, const TextValueMaps& maps, uint64_t range)
        : walker_(file, layout, blocks, format, range), maps_(maps) {}

    size_t read(ReaderPoint* out, size_t max) override {
        size_t n = 0;
        TextRawPoint raw;
        while (n < max && walker_.next(raw)) deliver(raw, maps_, out[n++]);
        return n;
    }
    BatchCarry carry() const override { return 0; }

private:
    TextPointWalker walker_;
    const TextValueMaps& maps_;
};

class EmptyRange final : public IPointRange {
public:
    size_t read(ReaderPoint*, size_t) override { return 0; }
    BatchCarry carry() const override { return 0; }
};

// What the scan of one range found.
struct RangeScan {
    TextScanSummary summary;
    std::vector<std::pair<size_t, uint64_t>> blockPoints;  // (block, points) in block order
    double minimum[3] = {INFINITY, INFINITY, INFINITY};
    double maximum[3] = {-INFINITY, -INFINITY, -INFINITY};
};

}  // namespace

TextScanReader::TextScanReader(std::unique_ptr<TextFormat> format, uint64_t rangeBytes, unsigned threads)
    : format_(std::move(format)), rangeBytes_(rangeBytes == 0 ? 1 : rangeBytes), threads_(threads) {}

TextScanReader::~TextScanReader() = default;

bool TextScanReader::refuse(ReaderRefusal refusal, std::string text) {
    close();
    refusal_ = refusal;
    refusalText_ = std::move(text);
    return false;
}

bool TextScanReader::open(const char16_t* path) {
    close();
    Platform::Platform& platform = Platform::Platform::current();
    file_ = platform.openForReading(Platform::wideView(path));
    if (!file_) return refuse(ReaderRefusal::kUnreadable, platform.whyNotReadable(Platform::wideView(path)));
    const int64_t size = file_->size();
    if (size < 0) return refuse(ReaderRefusal::kUnreadable, "the file's length cannot be told");
    try {
        layout_.count(*file_, static_cast<uint64_t>(size), rangeBytes_, threads_);
        TextContentLines lines(*file_, layout_);
        std::string why;
        if (!format_->layOut(lines, blocks_, warnings_, why)) return refuse(ReaderRefusal::kUnreadable, why);
        return scan();
    } catch (const SourceReadError& e) {
        return refuse(ReaderRefusal::kUnreadable, e.what());
    }
}

bool TextScanReader::scan() {
    std::vector<RangeScan> ranges(layout_.rangeCount());
    forEachInParallel(
        layout_.rangeCount(),
        [&](uint64_t index) {
            // Kept in locals while the points come, so that no point waits on
            // a store of the one before (nor on another thread's range).
            TextPointWalker walker(*file_, layout_, blocks_, *format_, index);
            TextValueStats values;
            double low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
            uint64_t points = 0, normals = 0, inBlock = 0;
            size_t block = blocks_.size();
            RangeScan& r = ranges[index];
            TextRawPoint p;
            while (walker.next(p)) {
                ++points;
                if (walker.block() != block) {
                    if (inBlock != 0) r.blockPoints.emplace_back(block, inBlock);
                    block = walker.block();
                    inBlock = 0;
                }
                ++inBlock;
                const double v[3] = {p.x, p.y, p.z};
                for (int a = 0; a < 3; ++a) {
                    low[a] = std::min(low[a], v[a]);
                    high[a] = std::max(high[a], v[a]);
                }
                if (p.has & TextRawPoint::kIntensity) values.intensity.add(p.intensity);
                if (p.has & TextRawPoint::kColour)
                    for (double c : p.colour) values.colour.add(c);
                if (p.has & TextRawPoint::kClass) values.classes.add(p.classValue);
                if (p.has & TextRawPoint::kNormal) ++normals;
            }
            if (inBlock != 0) r.blockPoints.emplace_back(block, inBlock);
            std::copy(low, low + 3, r.minimum);
            std::copy(high, high + 3, r.maximum);
            TextScanSummary& s = r.summary;
            s.points = points;
            s.normals = normals;
            s.values = values;
            s.missing = walker.missing;
            s.badLines = walker.bad;
            s.firstBadLine = walker.firstBadLine;
            s.firstBadText = std::move(walker.firstBadText);
        },
        threads_);

    TextScanSummary& total = summary_;
    total.blockPoints.assign(blocks_.size(), 0);
    double minimum[3] = {INFINITY, INFINITY, INFINITY}, maximum[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (RangeScan& r : ranges) {
        const TextScanSummary& s = r.summary;
        total.points += s.points;
        total.missing += s.missing;
        total.normals += s.normals;
        if (total.badLines == 0 && s.badLines != 0) {
            total.firstBadLine = s.firstBadLine;
            total.firstBadText = s.firstBadText;
        }
        total.badLines += s.badLines;
        total.values.intensity.merge(s.values.intensity);
        total.values.colour.merge(s.values.colour);
        total.values.classes.merge(s.values.classes);
        rangeCapacity_ = std::max(rangeCapacity_, s.points);
        for (const auto& [block, points] : r.blockPoints) total.blockPoints[block] += points;
        for (int a = 0; a < 3; ++a) {
            minimum[a] = std::min(minimum[a], r.minimum[a]);
            maximum[a] = std::max(maximum[a], r.maximum[a]);
        }
    }
    if (total.points != 0) {
        std::copy(minimum, minimum + 3, total.minimum);
        std::copy(maximum, maximum + 3, total.maximum);
    }

    const std::string first = total.badLines == 0
                                  ? std::string()
                                  : "line " + groupedNumber(total.firstBadLine) + ", " + total.firstBadText;
    if (total.badLines != 0 && total.points == 0)
        return refuse(ReaderRefusal::kUnreadable, "none of its lines is a point (the first: " + first + ")");
    if (total.badLines > total.points) {
        return refuse(ReaderRefusal::kUnreadable, "it is no text scan: " + groupedNumber(total.badLines) +
                                                      " lines are not points, " + groupedNumber(total.points) +
                                                      (total.points == 1 ? " is" : " are") + " (the first: " + first +
                                                      ")");
    }
    if (total.badLines != 0) {
        warnings_.push_back(groupedNumber(total.badLines) + (total.badLines == 1 ? " line is" : " lines are") +
                            " not a point and skipped (the first: " + first + ")");
    }
    maps_ = format_->decide(total.values, warnings_);
    return true;
}

void TextScanReader::close() {
    streamRange_.reset();
    streamBatch_.reset();
    streamCount_ = streamPosition_ = 0;
    streamNext_ = 0;
    file_.reset();
    layout_ = TextRangeLayout();
    blocks_.clear();
    maps_ = TextValueMaps();
    summary_ = TextScanSummary();
    rangeCapacity_ = 0;
    warnings_.clear();
    refusal_ = ReaderRefusal::kNone;
    refusalText_.clear();
}

int32_t TextScanReader::attributeMask() const {
    int32_t mask = 0;
    if (summary_.values.colour.count != 0) mask |= kAttrColour;
    if (summary_.values.intensity.count != 0) mask |= kAttrIntensity;
    if (summary_.normals != 0) mask |= kAttrNormal;
    if (summary_.values.classes.count != 0) mask |= kAttrCustom;
    return mask;
}

bool TextScanReader::getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount, int32_t& attributeMask) {
    for (int a = 0; a < 3; ++a) {
        cornerA[a] = summary_.minimum[a];
        cornerB[a] = summary_.maximum[a];
    }
    pointCount = summary_.points;
    attributeMask = this->attributeMask();
    return file_ != nullptr;
}

std::unique_ptr<IPointRange> TextScanReader::openRange(uint64_t index, BatchCarry) {
    if (!file_ || index >= layout_.rangeCount()) return std::make_unique<EmptyRange>();
    return std::make_unique<TextPointRange>(*file_, layout_, blocks_, *format_, maps_, index);
}

bool TextScanReader::nextStreamPoint(ReaderPoint& point) {
    for (;;) {
        if (streamPosition_ < streamCount_) {
            point = streamBatch_[streamPosition_++];
            return true;
        }
        if (streamRange_) {
            streamCount_ = streamRange_->read(streamBatch_.get(), kStreamBatch);
            streamPosition_ = 0;
            if (streamCount_ != 0) continue;
            streamRange_.reset();
        }
        if (!file_ || streamNext_ >= layout_.rangeCount()) return false;
        streamRange_ = openRange(streamNext_++, 0);
    }
}

bool TextScanReader::readFirstPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue,
                                      uint8_t& intensity, float& normalX, float& normalY, float& normalZ,
                                      uint8_t& custom) {
    streamRange_.reset();
    streamNext_ = 0;
    streamCount_ = streamPosition_ = 0;
    if (!streamBatch_) streamBatch_ = std::make_unique<ReaderPoint[]>(kStreamBatch);
    return readNextPointEx(x, y, z, red, green, blue, intensity, normalX, normalY, normalZ, custom);
}

bool TextScanReader::readNextPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue,
                                     uint8_t& intensity, float& normalX, float& normalY, float& normalZ,
                                     uint8_t& custom) {
    ReaderPoint p;
    if (!streamBatch_ || !nextStreamPoint(p)) return false;
    x = p.x, y = p.y, z = p.z;
    red = p.red, green = p.green, blue = p.blue;
    intensity = p.intensity;
    normalX = p.normalX, normalY = p.normalY, normalZ = p.normalZ;
    custom = p.custom;
    return true;
}

bool TextScanReader::readFirstPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue) {
    uint8_t intensity, custom;
    float nx, ny, nz;
    return readFirstPointEx(x, y, z, red, green, blue, intensity, nx, ny, nz, custom);
}

bool TextScanReader::readNextPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue) {
    uint8_t intensity, custom;
    float nx, ny, nz;
    return readNextPointEx(x, y, z, red, green, blue, intensity, nx, ny, nz, custom);
}

}  // namespace Norvik::PointCloudEngine
