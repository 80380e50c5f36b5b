// Opening, scanning and range reading of PlyReader.
#include "readers/ply/ply_reader.h"

#include <algorithm>
#include <cmath>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "readers/ply/ply_scan.h"
#include "readers/ply/ply_stream.h"
#include "readers/read_buffer.h"
#include "readers/record_range_buffer.h"

namespace Norvik::PointCloudEngine {

namespace {

// 262144 bytes, the block size given to each PlyByteStream made here: those of the list and ASCII
// ranges and those that pass over elements before the vertices.
constexpr size_t kBlockBytes = 1 << 18;

// One NaN or infinite coordinate is enough to fail. Since deliver asks this first, such a vertex
// reaches neither the conversion nor the caller.
bool finitePosition(const PlyValues& v) {
    return std::isfinite(v.v[kPlyX]) && std::isfinite(v.v[kPlyY]) && std::isfinite(v.v[kPlyZ]);
}

std::string quotedName(const std::string& name) { return "\"" + name + "\""; }

// What every range shares: the rules, and the ordinal of the next vertex.
class PlyRangeBase : public IPointRange {
public:
    // The layout and the rules are kept as references to the reader's own members, not copies. A
    // range must therefore be finished with before its reader is closed, opened again or
    // destroyed, as close() overwrites both objects.
    PlyRangeBase(const PlyVertexLayout& layout, const PlyValueRules& rules, uint64_t ordinal)
        : layout_(layout), rules_(rules), ordinal_(ordinal) {}
    BatchCarry carry() const override { return 0; }

protected:
    // Puts the vertex into `out` when its position is finite; true when it did.
    bool deliver(const PlyValues& values, ReaderPoint& out) {
        // Taken before the position is checked, so a vertex that is left out still uses up its
        // number: of vertices 0, 1 and 2 with a NaN in 1, the points delivered carry 0 and 2.
        // Numbers thus stay tied to the place in the file.
        const uint64_t ordinal = ordinal_++;
        // `out` is not written in this case, so the callers keep `delivered` as it is and offer
        // the same slot to the next vertex.
        if (!finitePosition(values)) return false;
        plyPointOf(values, ordinal, rules_, out);
        return true;
    }

    const PlyVertexLayout& layout_;
    const PlyValueRules& rules_;
    uint64_t ordinal_;
};

// Records [first, end) of binary data without lists.
class PlyFixedRange final : public PlyRangeBase {
public:
    // Without lists a record's index is also its vertex's ordinal, so `first` serves for both. The
    // layout's recordBytes must not be 0 here; openRange picks this class only then.
    PlyFixedRange(Platform::File* file, uint64_t dataOffset, const PlyVertexLayout& layout, const PlyValueRules& rules,
                  uint64_t first, uint64_t end)
        : PlyRangeBase(layout, rules, first),
          records_(file, dataOffset, static_cast<uint32_t>(layout.recordBytes), first, end,
                   plyBlockRecords(layout.recordBytes)) {}

    size_t read(ReaderPoint* out, size_t max) override {
        size_t delivered = 0;
        // Goes on to the next block when a whole block held no finite position. Returning 0 for
        // such a block would look like the end of the range while records are still left.
        while (delivered == 0) {
            size_t count = 0;
            const uint8_t* record = records_.next(max, count);
            if (count == 0) break;
            for (size_t i = 0; i < count; ++i, record += layout_.recordBytes) {
                PlyValues values;
                decodePlyRecord(record, layout_, values);
                // `delivered` is at most i, so the points are packed to the front of `out` without
                // gaps and without passing the record being decoded.
                if (deliver(values, out[delivered])) ++delivered;
            }
        }
        return delivered;
    }

private:
    RecordRangeBuffer records_;
};

// `records` binary records with lists from a byte offset on.
class PlyListRange final : public PlyRangeBase {
public:
    // `records` is what ends the range; `begin` and `end` only bound the bytes the stream may
    // read.
    PlyListRange(Platform::File& file, uint64_t begin, uint64_t end, uint64_t records, const PlyVertexLayout& layout,
                 const PlyValueRules& rules, uint64_t ordinal)
        : PlyRangeBase(layout, rules, ordinal), stream_(file, begin, end, kBlockBytes), left_(records) {}

    size_t read(ReaderPoint* out, size_t max) override {
        size_t delivered = 0;
        while (delivered < max && left_ != 0) {
            PlyValues values;
            // Noted before the read, so that the message gives the start of the record and not the
            // place where decoding stopped.
            const uint64_t at = stream_.position();
            // The scan at open has already walked these records, so a failure now is reported by
            // exception as a changed file; read has no other way to tell it from the end.
            if (readPlyListRecord(stream_, layout_, values) != PlyRecordRead::kOk)
                throw SourceReadError("the PLY vertex record at byte " + std::to_string(at) +
                                      " is not what it was when the file was opened");
            // Counts records read, not points delivered, so a record with a position that is not
            // finite brings the end nearer too.
            --left_;
            if (deliver(values, out[delivered])) ++delivered;
        }
        return delivered;
    }

private:
    PlyByteStream stream_;
    uint64_t left_;
};

// The ASCII vertex lines of [begin, end): blank lines and lines that are not
// vertices are passed over, as the scan at open passed over them.
class PlyAsciiRange final : public PlyRangeBase {
public:
    PlyAsciiRange(Platform::File& file, uint64_t begin, uint64_t end, const PlyVertexLayout& layout,
                  const PlyValueRules& rules, uint64_t ordinal)
        : PlyRangeBase(layout, rules, ordinal), stream_(file, begin, end, kBlockBytes) {}

    size_t read(ReaderPoint* out, size_t max) override {
        size_t delivered = 0;
        std::string_view line;
        // Ends on a full buffer or at the end of the stream. Lines passed over fill no slot, so a
        // return of 0 for a nonzero `max` means that the range is used up.
        while (delivered < max) {
            const uint64_t at = stream_.position();
            const PlyByteStream::Line got = stream_.nextLine(line);
            if (got == PlyByteStream::Line::kEnd) break;
            if (got == PlyByteStream::Line::kTooLong)
                throw SourceReadError("the PLY line at byte " + std::to_string(at) +
                                      " is longer than it was when the file was opened");
            if (isBlankPlyLine(line)) continue;
            PlyValues values;
            // A non-null result is the cause why the line is not a vertex. It is skipped before
            // deliver, so unlike a vertex with a NaN position it uses up no ordinal.
            if (parsePlyAsciiVertex(line, layout_, values) != nullptr) continue;
            if (deliver(values, out[delivered])) ++delivered;
        }
        return delivered;
    }

private:
    PlyByteStream stream_;
};

// A range of nothing, for an index past the last range or a closed reader.
class PlyEmptyRange final : public IPointRange {
public:
    size_t read(ReaderPoint*, size_t) override { return 0; }
    BatchCarry carry() const override { return 0; }
};

}  // namespace

// `text` is taken by value because callers build it from the header's elements, which close() then
// discards. Afterwards file_ is null, so getInfo returns false and rangeCount 0, while the refusal
// and its text stay to be asked for. It returns false so that callers can refuse and leave in one
// statement.
bool PlyReader::refuse(ReaderRefusal refusal, std::string text) {
    close();
    refusal_ = refusal;
    refusalText_ = std::move(text);
    warnings_.clear();
    return false;
}

bool PlyReader::open(const char16_t* path) {
    close();
    refusal_ = ReaderRefusal::kNone;
    refusalText_.clear();
    warnings_.clear();
    Platform::Platform& platform = Platform::Platform::current();
    file_ = platform.openForReading(Platform::wideView(path));
    if (!file_) return refuse(ReaderRefusal::kUnreadable, platform.whyNotReadable(Platform::wideView(path)));
    const int64_t size = file_->size();
    if (size < 0) return refuse(ReaderRefusal::kUnreadable, "its length cannot be told");
    fileSize_ = static_cast<uint64_t>(size);

    // Reads no more than the parser will look at, and no more than the file holds, so that a short
    // read below means a failed read and not a small file.
    std::string head(static_cast<size_t>(std::min<uint64_t>(fileSize_, kMaxPlyHeaderBytes)), '\0');
    if (file_->readAt(0, head.data(), head.size()) != head.size())
        return refuse(ReaderRefusal::kUnreadable, "its header cannot be read");
    std::string error;
    bool notPly = false;
    if (!parsePlyHeader(head, header_, error, notPly)) return refuse(ReaderRefusal::kUnreadable, error);
    if (header_.version != "1.0")
        return refuse(ReaderRefusal::kUnsupported, "PLY version " + header_.version + " (this reader reads 1.0)");

    try {
        // A plain false is enough here and after the skips below: these methods have already
        // called refuse, and a second call would replace their cause.
        if (!locateVertices()) return false;
        const uint64_t headerLines = static_cast<uint64_t>(
            std::count(head.begin(), head.begin() + header_.dataOffset, '\n'));
        uint64_t line = headerLines + 1;
        uint64_t offset = header_.dataOffset;
        // Elements have no offsets in the header, so the vertex data is found only by passing over
        // each element before it, in file order.
        for (size_t e = 0; e < vertexElement_; ++e) {
            const PlyElement& element = header_.elements[e];
            const bool skipped = header_.format == PlyFormat::kAscii ? skipAsciiElement(element, offset, line)
                                                                     : skipBinaryElement(element, offset);
            if (!skipped) return false;
        }
        vertexOffset_ = offset;
        PlyScanSettings settings;
        settings.file = file_.get();
        settings.fileSize = fileSize_;
        settings.dataOffset = offset;
        settings.count = header_.elements[vertexElement_].count;
        settings.firstLine = line;
        settings.rangeVertices = rangeVertices_;
        settings.threads = scanThreads_ != 0 ? scanThreads_ : Platform::Thread::usableCores();
        settings.pieceBytes = scanPieceBytes_;
        // Whole-number division, so 250 declared vertices allow 2 bad lines and 99 allow none.
        settings.badLinesAllowed = settings.count / kBadLineShare;
        // recordBytes is 0 when the vertex records hold a list; only records of one fixed size can
        // be found by multiplication. rangeCount and openRange make the same three-way choice, and
        // all three places must agree.
        const bool scanned = header_.format == PlyFormat::kAscii ? scanPlyAsciiLines(settings, layout_, scan_, error)
                             : layout_.recordBytes != 0          ? scanPlyFixedRecords(settings, layout_, scan_, error)
                                                                 : scanPlyListRecords(settings, layout_, scan_, error);
        if (!scanned) return refuse(ReaderRefusal::kUnreadable, error);
    } catch (const SourceReadError& e) {
        return refuse(ReaderRefusal::kUnreadable, e.what());
    }
    finishScan();
    return true;
}

// The stream is rewound while the file is still open, since ranges use the file without owning it.
// The refusal and the warnings are left alone, so they can still be read after closing; open and
// refuse clear what they need to.
void PlyReader::close() {
    stream_.rewind();
    file_.reset();
    fileSize_ = 0;
    header_ = PlyHeader{};
    vertexElement_ = 0;
    layout_ = PlyVertexLayout{};
    rules_ = PlyValueRules{};
    vertexOffset_ = 0;
    scan_ = PlyScan{};
}

bool PlyReader::locateVertices() {
    const auto& elements = header_.elements;
    const auto isVertex = [](const PlyElement& e) { return e.name == "vertex"; };
    const auto found = std::find_if(elements.begin(), elements.end(), isVertex);
    if (found == elements.end()) return refuse(ReaderRefusal::kUnreadable, "the PLY header declares no vertex element");
    vertexElement_ = static_cast<size_t>(found - elements.begin());
    std::string error;
    std::vector<std::string> notes;
    if (!makePlyVertexLayout(*found, header_.format, layout_, error, notes))
        return refuse(ReaderRefusal::kUnsupported, error);
    // Replaces the whole list, so it has to come before the warning about a second vertex element
    // is added.
    warnings_ = std::move(notes);
    if (std::find_if(found + 1, elements.end(), isVertex) != elements.end())
        warnings_.push_back("the PLY file has a second vertex element: only the first is imported");
    return true;
}

// `offset` moves only on success, to the first byte after the element. Scalar records take one
// multiplication; records with lists have to be walked.
bool PlyReader::skipBinaryElement(const PlyElement& element, uint64_t& offset) {
    // The minimum keeps the subtraction from wrapping round to a huge number if the offset were
    // past the end.
    const uint64_t left = fileSize_ - std::min(offset, fileSize_);
    if (!element.hasList()) {
        uint64_t bytes = 0;
        // The count comes from the header and may be near 2^64, so the product is checked for
        // overflow before it is compared with the bytes left.
        if (__builtin_mul_overflow(element.count, element.fixedRecordBytes(), &bytes) || bytes > left)
            return refuse(ReaderRefusal::kUnreadable, "the PLY element " + quotedName(element.name) + " (" +
                                                          std::to_string(element.count) + " records of " +
                                                          std::to_string(element.fixedRecordBytes()) +
                                                          " bytes) needs more than the " + std::to_string(left) +
                                                          " bytes after byte " + std::to_string(offset));
        offset += bytes;
        return true;
    }
    // Every record holds a list count, so the walk ends with the file.
    PlyByteStream stream(*file_, offset, fileSize_, kBlockBytes);
    const bool bigEndian = header_.format == PlyFormat::kBinaryBigEndian;
    for (uint64_t r = 0; r < element.count; ++r) {
        for (const PlyProperty& p : element.properties) {
            uint64_t bytes = plyTypeSize(p.type);
            if (p.isList()) {
                const uint8_t* countBytes = stream.take(plyTypeSize(p.countType));
                // A double holds every integer of up to 32 bits exactly, and the header parser
                // accepts only integer count types, so no count is rounded here.
                const double count = countBytes ? loadPlyValue(countBytes, p.countType, bigEndian) : 0;
                if (count < 0)
                    return refuse(ReaderRefusal::kUnreadable, "a negative list count in record " +
                                                                  std::to_string(r + 1) + " of PLY element " +
                                                                  quotedName(element.name));
                // A count of 3 with int32 items gives 12 bytes to skip. When the count itself
                // could not be read, the largest number makes the skip below fail, so both cases
                // end in the same message about the file's end.
                bytes = countBytes ? static_cast<uint64_t>(count) * plyTypeSize(p.type) : UINT64_MAX;
            }
            if (!stream.skip(bytes))
                return refuse(ReaderRefusal::kUnreadable, "the PLY file ends within record " + std::to_string(r + 1) +
                                                              " of the " + std::to_string(element.count) +
                                                              " of element " + quotedName(element.name));
        }
    }
    offset = stream.position();
    return true;
}

// Two counts run here: `r` for records, which blank lines do not add to, and `line` for every line
// read. Two records with a blank line between them move `line` on by 3, which keeps later messages
// on the right line.
bool PlyReader::skipAsciiElement(const PlyElement& element, uint64_t& offset, uint64_t& line) {
    // An element without properties has nothing to write on its lines.
    if (element.properties.empty()) return true;
    PlyByteStream stream(*file_, offset, fileSize_, kBlockBytes);
    std::string_view text;
    for (uint64_t r = 0; r < element.count;) {
        const PlyByteStream::Line got = stream.nextLine(text);
        if (got == PlyByteStream::Line::kEnd)
            return refuse(ReaderRefusal::kUnreadable, "the PLY file ends after " + std::to_string(r) + " of the " +
                                                          std::to_string(element.count) + " lines of element " +
                                                          quotedName(element.name));
        if (got == PlyByteStream::Line::kTooLong)
            return refuse(ReaderRefusal::kUnreadable, "PLY line " + std::to_string(line) + " is longer than " +
                                                          std::to_string(PlyByteStream::kMaxLineBytes) + " bytes");
        ++line;
        if (!isBlankPlyLine(text)) ++r;
    }
    offset = stream.position();
    return true;
}

// Runs only after a successful scan. The rules come first because the checks below ask them how
// values were scaled and which would be clamped; the warnings are added after those from
// locateVertices.
void PlyReader::finishScan() {
    const PlyValueStats& stats = scan_.tally.stats;
    rules_ = makePlyValueRules(layout_, stats);
    if (scan_.badLines != 0)
        warnings_.push_back(std::to_string(scan_.badLines) + " of the " +
                            std::to_string(header_.elements[vertexElement_].count) +
                            " PLY vertex lines are not vertices and are left out; the first is line " +
                            std::to_string(scan_.firstBadLine) + ": " + scan_.firstBad);
    if (scan_.tally.notFinite != 0)
        warnings_.push_back(std::to_string(scan_.tally.notFinite) +
                            " PLY vertices have a position that is not a finite number and are left out");
    // Noted for floating-point colours only, where the scale was chosen from the values found and
    // not settled by the type.
    if (rules_.colour && plyTypeIsFloat(layout_.type[kPlyRed]) && rules_.scale[kPlyRed] == PlyScale::kByte)
        warnings_.push_back("the PLY colour values go above 1: they are taken as 0..255");
    if (rules_.intensity && plyTypeIsFloat(layout_.type[kPlyIntensity]) &&
        rules_.scale[kPlyIntensity] == PlyScale::kLas)
        warnings_.push_back("the PLY intensities go above 1: they are taken as 16-bit intensities");
    if (const uint64_t n = clampedColourValues(rules_, stats))
        warnings_.push_back(std::to_string(n) + " PLY colour values lie outside their range and are clamped");
    if (const uint64_t n = clampedIntensities(rules_, stats))
        warnings_.push_back(std::to_string(n) + " PLY intensities lie outside their range and are clamped");
}

int32_t PlyReader::attributeMask() const {
    return (layout_.hasColour() ? kAttrColour : 0) | (layout_.hasIntensity() ? kAttrIntensity : 0) |
           (layout_.hasNormal() ? kAttrNormal : 0);
}

// The outputs are written even when no file is open; only the returned false tells that they mean
// nothing then.
bool PlyReader::getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount, int32_t& attributeMask) {
    attributeMask = this->attributeMask();
    for (int a = 0; a < 3; ++a) {
        cornerA[a] = scan_.tally.minimum[a];
        cornerB[a] = scan_.tally.maximum[a];
    }
    pointCount = scan_.tally.points;
    return file_ != nullptr;
}

uint64_t PlyReader::rangeCount() const {
    if (!file_) return 0;
    if (header_.format == PlyFormat::kAscii || layout_.recordBytes == 0) return scan_.starts.size();
    const uint64_t records = header_.elements[vertexElement_].count;
    // Rounds up without adding to `records` first, which could overflow. 200000 records in ranges
    // of 65536 give 3 full ranges and a remainder of 3392, so 4.
    return records / rangeVertices_ + (records % rangeVertices_ != 0);
}

std::unique_ptr<IPointRange> PlyReader::openRange(uint64_t index, BatchCarry) {
    if (index >= rangeCount()) return std::make_unique<PlyEmptyRange>();
    const uint64_t records = header_.elements[vertexElement_].count;
    if (header_.format != PlyFormat::kAscii && layout_.recordBytes != 0) {
        const uint64_t first = index * rangeVertices_;
        // Cuts the last range at the record count: with 200000 records, range 3 starts at 196608
        // and ends at 200000, not 262144.
        return std::make_unique<PlyFixedRange>(file_.get(), vertexOffset_, layout_, rules_, first,
                                               std::min<uint64_t>(first + rangeVertices_, records));
    }
    const auto& starts = scan_.starts;
    const PlyRangeStart& start = starts[index];
    const bool last = index + 1 == starts.size();
    // A range ends where the next one starts, and the last where the scan found the vertex data to
    // end, so elements after the vertices are not read as vertices.
    const uint64_t end = last ? scan_.end : starts[index + 1].offset;
    if (header_.format == PlyFormat::kAscii)
        return std::make_unique<PlyAsciiRange>(*file_, start.offset, end, layout_, rules_, start.ordinal);
    // The difference of two ordinals, as list records are numbered without gaps: starts at 0 and
    // 65536 give 65536 records. The ASCII range above needs no such count and stops at its end
    // offset.
    const uint64_t count = (last ? records : starts[index + 1].ordinal) - start.ordinal;
    return std::make_unique<PlyListRange>(*file_, start.offset, end, count, layout_, rules_, start.ordinal);
}

}  // namespace Norvik::PointCloudEngine
