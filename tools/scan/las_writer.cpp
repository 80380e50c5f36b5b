// Header layout and record encoding of LasWriter.
#include "tools/scan/las_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace Tamber {

namespace pce = Norvik::PointCloudEngine;

namespace {

// Copies through memcpy, as fields sit at unaligned offsets (GPS time at 22, the record length at
// 105); the bytes land in the host's order.
template <typename T>
void put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}
template <typename T>
T get(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Colour words sit after the GPS time where a format has both.
size_t colourAt(uint8_t format) {
    // 0 stands for no colour: offset 0 is taken by X, so that callers can test the result itself.
    if (format == 2) return 20;
    if (format == 3 || format == 5) return 28;
    if (format == 7 || format == 8 || format == 10) return 30;
    return 0;
}
bool hasGpsTime(uint8_t format) { return format == 1 || format >= 3; }

// Longer text is cut at `width` and shorter text is padded by the zeros already in the buffer;
// text that fills the field gets no terminator.
void putText(uint8_t* at, const std::string& text, size_t width) {
    std::memcpy(at, text.data(), std::min(text.size(), width));
}

// The extended head is six bytes longer because its payload length takes 8 bytes instead of 2,
// which also moves the description from 22 to 28. The first two bytes, reserved, stay zero.
std::vector<uint8_t> recordBytes(const LasWriterRecord& r, bool extended) {
    const size_t head = extended ? 60 : 54;
    std::vector<uint8_t> b(head + r.payload.size(), 0);
    putText(b.data() + 2, r.userId, 16);
    put<uint16_t>(b.data() + 18, r.recordId);
    if (extended) {
        put<uint64_t>(b.data() + 20, r.payload.size());
        putText(b.data() + 28, r.description, 32);
    } else {
        put<uint16_t>(b.data() + 20, static_cast<uint16_t>(r.payload.size()));
        putText(b.data() + 22, r.description, 32);
    }
    std::copy(r.payload.begin(), r.payload.end(), b.begin() + static_cast<std::ptrdiff_t>(head));
    return b;
}

// Formats 6 to 10 store the scan angle in steps of 0.006 degrees.
int16_t extendedScanAngle(int8_t degrees) { return static_cast<int16_t>(degrees * 1000 / 6); }
// Rounding undoes the truncation of the way in: 1 degree becomes 1000 / 6 = 166 steps, and 166 *
// 0.006 = 0.996 rounds back to 1. The clamp matters for steps that extendedScanAngle() cannot
// produce, such as 32767 (about 197 degrees).
int8_t scanAngleDegrees(int16_t steps) {
    return static_cast<int8_t>(std::clamp<long>(std::lround(steps * 0.006), -128, 127));
}

}  // namespace

// `out` must already have the record length, at least the format's minimum, as it is filled but
// not resized. The position comes as stored integers, not from point.x, y and z, so that a
// reformat carries it over without quantising again.
void LasWriter::encodeRecord(const LasPoint& point, const int32_t stored[3], uint8_t format,
                             std::vector<uint8_t>& out) {
    // Bytes not set below, such as the wave packet fields and the extra bytes, must come out zero
    // and not as the previous record left them.
    std::fill(out.begin(), out.end(), 0);
    uint8_t* record = out.data();
    for (int a = 0; a < 3; ++a) put<int32_t>(record + 4 * a, stored[a]);
    put<uint16_t>(record + 12, point.intensity);
    if (format >= 6) {
        // Return 2 of 3 packs to 2 | 3 << 4 = 0x32 here, and to 2 | 3 << 3 = 0x1A in formats 0 to
        // 5, where only three bits of each number are kept.
        record[14] = static_cast<uint8_t>((point.returnNumber & 15) | ((point.numberOfReturns & 15) << 4));
        record[15] = static_cast<uint8_t>(point.classificationFlags & 15);
        record[16] = point.classification;
        record[17] = point.userData;
        put<int16_t>(record + 18, extendedScanAngle(point.scanAngle));
        put<uint16_t>(record + 20, point.pointSourceId);
        put<double>(record + 22, point.gpsTime);
        if (format == 8 || format == 10) put<uint16_t>(record + 36, point.nir);
    } else {
        record[14] = static_cast<uint8_t>((point.returnNumber & 7) | ((point.numberOfReturns & 7) << 3));
        record[15] = point.classification;
        put<int8_t>(record + 16, point.scanAngle);
        record[17] = point.userData;
        put<uint16_t>(record + 18, point.pointSourceId);
        if (hasGpsTime(format)) put<double>(record + 20, point.gpsTime);
    }
    if (const size_t c = colourAt(format)) {
        put<uint16_t>(record + c, point.red);
        put<uint16_t>(record + c + 2, point.green);
        put<uint16_t>(record + c + 4, point.blue);
    }
}

// The inverse of encodeRecord() as far as LasPoint has a place for a field: point.x, y and z stay
// 0, the position being in `stored`, and extra bytes, wave packet fields and the other flag bits
// are dropped.
void LasWriter::decodeRecord(const uint8_t* record, uint8_t format, LasPoint& point, int32_t stored[3]) {
    point = LasPoint{};
    for (int a = 0; a < 3; ++a) stored[a] = get<int32_t>(record + 4 * a);
    point.intensity = get<uint16_t>(record + 12);
    if (format >= 6) {
        point.returnNumber = record[14] & 15;
        point.numberOfReturns = static_cast<uint8_t>(record[14] >> 4);
        point.classificationFlags = record[15] & 15;
        point.classification = record[16];
        point.userData = record[17];
        point.scanAngle = scanAngleDegrees(get<int16_t>(record + 18));
        point.pointSourceId = get<uint16_t>(record + 20);
        point.gpsTime = get<double>(record + 22);
        if (format == 8 || format == 10) point.nir = get<uint16_t>(record + 36);
    } else {
        point.returnNumber = record[14] & 7;
        point.numberOfReturns = (record[14] >> 3) & 7;
        point.classification = record[15];
        point.scanAngle = get<int8_t>(record + 16);
        point.userData = record[17];
        point.pointSourceId = get<uint16_t>(record + 18);
        if (hasGpsTime(format)) point.gpsTime = get<double>(record + 20);
    }
    if (const size_t c = colourAt(format)) {
        point.red = get<uint16_t>(record + c);
        point.green = get<uint16_t>(record + c + 2);
        point.blue = get<uint16_t>(record + c + 4);
    }
}

uint16_t LasWriter::minimumRecordLength(uint8_t format) {
    static constexpr uint16_t kLengths[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return format <= 10 ? kLengths[format] : 0;
}

// Includes the LASzip record once start() has added it; the extended records lie after the points
// and do not count here.
uint32_t LasWriter::recordsSize() const {
    uint32_t size = 0;
    for (const auto& r : options_.records) size += 54 + static_cast<uint32_t>(r.payload.size());
    return size;
}

// open() and reformat() ask this before they change any member, so that refused options leave the
// writer as it was.
bool LasWriter::valid(const LasWriterOptions& options) {
    const uint16_t length = options.recordLength != 0 ? options.recordLength : minimumRecordLength(options.pointFormat);
    if (options.pointFormat > 10 || length < minimumRecordLength(options.pointFormat)) return false;
    if (options.versionMinor != 2 && options.versionMinor != 4) return false;
    // Formats 6 to 10 pass with versionMinor 2, as start() and reformat() raise them to 1.4.
    if (options.pointFormat < 6 && options.versionMinor < 4 && !options.extendedRecords.empty()) return false;
    for (const auto& r : options.records)
        if (r.payload.size() > UINT16_MAX) return false;
    for (double s : options.scale) {
        if (!std::isfinite(s) || s == 0.0) return false;
    }
    // An empty item list is how the encoder says that it cannot code this format and length.
    return !options.compressed || !pce::lazWriterItems(options.pointFormat, length).empty();
}

// Reads options_ and versionMinor_, so both must be current when it is called. In a compressed
// file this is where the 8-byte chunk table offset lies, with the chunks right after it.
uint64_t LasWriter::pointDataStart() const { return uint64_t{headerSize()} + recordsSize() + options_.gapBeforePoints; }

// The counts and bounds are cleared here and not in start(), which recode() also calls while the
// points already counted must stay counted.
bool LasWriter::open(const std::filesystem::path& path, const LasWriterOptions& options) {
    if (!valid(options)) return false;
    failed_ = false;
    count_ = 0;
    for (auto& n : byReturn_) n = 0;
    bounds_ = Bounds{};
    path_ = path;
    return start(options);
}

bool LasWriter::start(const LasWriterOptions& options) {
    options_ = options;
    recordLength_ = options.recordLength != 0 ? options.recordLength : minimumRecordLength(options.pointFormat);
    // The old chunk writer refers to file_ and may have running workers, so it goes before the
    // file is created anew.
    laz_.reset();
    const auto items = pce::lazWriterItems(options.pointFormat, recordLength_);
    if (options.compressed) {
        // The record goes into the member copy only, and before the header is written, so that the
        // record count and the point offset include it.
        options_.records.push_back({pce::LazParameters::kUserId, pce::LazParameters::kRecordId, "tamber LAZ",
                                    pce::lazRecordPayload(items, pce::kLazWriterChunkSize)});
    }
    versionMinor_ = options.pointFormat >= 6 ? 4 : options.versionMinor;
    extendedOffset_ = 0;
    record_.assign(recordLength_, 0);
    if (!file_.create(path_)) return false;
    // Appended, as the file is still empty; finish() writes over it once the counts and bounds are
    // final.
    writeHeader();
    for (const auto& r : options_.records) {
        const auto bytes = recordBytes(r, false);
        file_.append(bytes.data(), bytes.size());
    }
    const std::vector<uint8_t> gap(options.gapBeforePoints, 0);
    file_.append(gap.data(), gap.size());
    if (options.compressed) {
        // The chunk table's offset, known at the end.
        const uint8_t reserved[8] = {};
        file_.append(reserved, sizeof reserved);
        // pointDataStart() is the offset of the 8 bytes just reserved, which the chunk writer
        // fills in when it finishes.
        laz_ = std::make_unique<LazChunkWriter>(file_, items, recordLength_, pointDataStart());
    }
    return file_.good();
}

void LasWriter::writeHeader() {
    uint8_t h[kHeaderSize14] = {};
    const uint32_t size = headerSize();
    const bool v14 = versionMinor_ >= 4;
    std::memcpy(h, "LASF", 4);
    put<uint16_t>(h + 6, options_.globalEncoding);
    h[24] = 1;
    h[25] = versionMinor_;
    std::memcpy(h + 26, "TAMBER", 6);
    std::memcpy(h + 58, "tamber scan writer", 18);
    put<uint16_t>(h + 90, options_.creationDay);
    put<uint16_t>(h + 92, options_.creationYear);
    put<uint16_t>(h + 94, static_cast<uint16_t>(size));
    put<uint32_t>(h + 96, static_cast<uint32_t>(pointDataStart()));
    put<uint32_t>(h + 100, static_cast<uint32_t>(options_.records.size()));
    h[104] = static_cast<uint8_t>(options_.pointFormat | (options_.compressed ? 0x80 : 0));
    put<uint16_t>(h + 105, recordLength_);
    // Only the total is replaced; the counts by return stay those of the points written.
    const uint64_t count = options_.headerPointCount.value_or(count_);
    // LAS 1.4 leaves the legacy counts 0 for formats 6 to 10 and for counts
    // beyond 32 bits.
    const bool legacy = options_.pointFormat <= 5 && (count <= UINT32_MAX || !v14);
    const auto clamp32 = [](uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); };
    if (legacy) {
        put<uint32_t>(h + 107, clamp32(count));
        for (int r = 0; r < 5; ++r) put<uint32_t>(h + 111 + 4 * r, clamp32(byReturn_[r]));
    }
    if (v14) {
        put<uint64_t>(h + 235, options_.extendedRecords.empty() ? 0 : extendedOffset_);
        put<uint32_t>(h + 243, static_cast<uint32_t>(options_.extendedRecords.size()));
        put<uint64_t>(h + 247, count);
        for (int r = 0; r < 15; ++r) put<uint64_t>(h + 255 + 8 * r, byReturn_[r]);
    }
    // Each axis is stored maximum first: X at 179 and 187, Y at 195 and 203, Z at 211 and 219.
    for (int a = 0; a < 3; ++a) {
        put<double>(h + 131 + 8 * a, options_.scale[a]);
        put<double>(h + 155 + 8 * a, options_.offset[a]);
        put<double>(h + 179 + 16 * a, bounds_.maximum[a]);
        put<double>(h + 187 + 16 * a, bounds_.minimum[a]);
    }
    if (file_.size() == 0) {
        file_.append(h, size);
    } else {
        file_.overwrite(0, h, size);
    }
}

bool LasWriter::write(const LasPoint& point) {
    if (!file_.good() || failed_) return false;
    const double position[3] = {point.x, point.y, point.z};
    int32_t stored[3];
    double decoded[3];
    for (int a = 0; a < 3; ++a) {
        // With scale 0.001 and offset 0, 12.3456 is stored as 12346 and decodes to 12.346, the
        // value the bounds take.
        const double q = std::round((position[a] - options_.offset[a]) / options_.scale[a]);
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused too. The return comes before any record, count or bound changes, so the caller
        // can go on with the next point.
        if (!(q >= -2147483648.0 && q <= 2147483647.0)) return false;
        stored[a] = static_cast<int32_t>(q);
        decoded[a] = static_cast<double>(stored[a]) * options_.scale[a] + options_.offset[a];
    }
    encodeRecord(point, stored, options_.pointFormat, record_);
    if (laz_) {
        if (!laz_->add(record_.data())) return false;
    } else {
        file_.append(record_.data(), recordLength_);
    }
    bounds_.add(decoded, count_ == 0);
    countReturn(point, options_.pointFormat);
    ++count_;
    return file_.good();
}

// Return numbers outside the header's table, 0 included, add to no entry, so the entries may sum
// to less than the point count.
void LasWriter::countReturn(const LasPoint& point, uint8_t format) {
    const int returns = format >= 6 ? 15 : 5;
    if (point.returnNumber >= 1 && point.returnNumber <= returns) ++byReturn_[point.returnNumber - 1];
}

bool LasWriter::reformat(const LasWriterOptions& options) {
    if (!file_.good() || failed_ || options.compressed != options_.compressed || !valid(options)) return false;
    const uint16_t length = options.recordLength != 0 ? options.recordLength : minimumRecordLength(options.pointFormat);
    if (length < recordLength_) return false;
    // The stored integers move unchanged, so another scale or offset would shift the points.
    for (int a = 0; a < 3; ++a) {
        if (options.scale[a] != options_.scale[a] || options.offset[a] != options_.offset[a]) return false;
    }
    if (laz_) return recode(options);
    const LasWriterOptions before = options_;
    const uint16_t beforeLength = recordLength_;
    // Must be taken before options_ changes, as pointDataStart() reads it.
    const uint64_t beforeStart = pointDataStart();
    options_ = options;
    versionMinor_ = options.pointFormat >= 6 ? 4 : options.versionMinor;
    recordLength_ = length;
    record_.assign(length, 0);
    // The points start no earlier than they did, and no record shrinks, so
    // that moving the records from the last to the first never writes over
    // one not yet moved; the room a smaller header and records leave before
    // the points is a gap of zeros.
    const uint64_t least = headerSize() + recordsSize() + uint64_t{options.gapBeforePoints};
    // Going from a 375-byte header to a 227-byte one, with no records and no gap asked for, the
    // points stay at 375 and the gap becomes 148.
    options_.gapBeforePoints = static_cast<uint32_t>(std::max(least, beforeStart) - headerSize() - recordsSize());
    const uint64_t start = pointDataStart();
    const uint64_t grown = start + count_ * length;
    const std::vector<uint8_t> zeros(size_t{1} << 16, 0);
    while (file_.good() && file_.size() < grown)
        file_.append(zeros.data(), static_cast<size_t>(std::min<uint64_t>(zeros.size(), grown - file_.size())));

    constexpr uint64_t kChunk = 16384;
    std::vector<uint8_t> from(kChunk * beforeLength), to(kChunk * length);
    std::fill(std::begin(byReturn_), std::end(byReturn_), 0);
    LasPoint point;
    int32_t stored[3];
    for (uint64_t end = count_; end > 0 && file_.good();) {
        // Each batch is read whole before it is written, so that it may overlap its own old place.
        // 20000 points go as 3616 to 19999, then 0 to 3615.
        const uint64_t begin = end - std::min(end, kChunk);
        const size_t n = static_cast<size_t>(end - begin);
        if (!file_.read(beforeStart + begin * beforeLength, from.data(), n * beforeLength)) {
            failed_ = true;  // some records moved, some not: the file is lost
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            decodeRecord(from.data() + i * beforeLength, before.pointFormat, point, stored);
            encodeRecord(point, stored, options_.pointFormat, record_);
            std::copy(record_.begin(), record_.end(), to.begin() + static_cast<std::ptrdiff_t>(i * length));
            countReturn(point, options_.pointFormat);
        }
        file_.overwrite(start + begin * length, to.data(), n * length);
        end = begin;
    }
    // The header and records follow the points because a longer head would cover old records not
    // yet moved.
    writeHeader();
    uint64_t at = headerSize();
    for (const auto& r : options_.records) {
        const auto bytes = recordBytes(r, false);
        file_.overwrite(at, bytes.data(), bytes.size());
        at += bytes.size();
    }
    // Until this clears it, the gap can still hold bytes of the old header, records or points.
    for (uint64_t left = start - at; left > 0 && file_.good();) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        file_.overwrite(at, zeros.data(), piece);
        at += piece, left -= piece;
    }
    return file_.good();
}

bool LasWriter::recode(const LasWriterOptions& options) {
    // Everything coded so far into the file, then the chunks copied aside:
    // the file is started again under the same name, which only one output
    // holds at a time.
    if (!laz_->settle()) return false;
    auto aside = Norvik::Platform::Platform::current().createTemporary();
    if (!aside) return false;
    // Skips the 8-byte table offset; after settle() the chunks run from here to the end of the
    // file with nothing behind them.
    const uint64_t chunksAt = pointDataStart() + 8;
    std::vector<uint8_t> piece(size_t{1} << 20);
    for (uint64_t done = 0, total = file_.size() - chunksAt; done < total;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), total - done));
        if (!file_.read(chunksAt + done, piece.data(), n) ||
            aside->writeAt(static_cast<int64_t>(done), piece.data(), n) != n)
            return false;
        done += n;
    }
    // The sizes and the gathered records are copied because start() destroys the chunk writer that
    // owns them.
    const std::vector<uint32_t> chunkBytes = laz_->chunkBytes();
    size_t pendingCount = 0;
    const uint8_t* pendingRecords = laz_->pending(pendingCount);
    const std::vector<uint8_t> pending(pendingRecords, pendingRecords + pendingCount * recordLength_);
    const uint8_t beforeFormat = options_.pointFormat;
    const uint16_t beforeLength = recordLength_;
    const auto beforeItems = pce::lazWriterItems(beforeFormat, beforeLength);

    // From here the file written so far is gone: only a complete recoding
    // brings it back.
    failed_ = true;
    if (!start(options)) return false;
    LazChunkWriter::Recoding recoding;
    // Rebuilds the LASzip description the old chunks were coded with, so that the decoder's
    // parameters come from the same items and chunk size.
    const auto payload = pce::lazRecordPayload(beforeItems, pce::kLazWriterChunkSize);
    if (pce::parseLazRecord(payload.data(), payload.size(), beforeLength, recoding.parameters) != pce::LazStatus::kOk)
        return false;
    recoding.recordLength = beforeLength;
    // Runs on several worker threads at once, so it captures by value and keeps its record and
    // point local; the tallies go to the caller's array.
    recoding.convert = [beforeFormat, beforeLength, format = options_.pointFormat, length = recordLength_](
                           const uint8_t* from, size_t count, uint8_t* to, uint64_t* returns) {
        std::vector<uint8_t> record(length);
        LasPoint point;
        int32_t stored[3];
        for (size_t i = 0; i < count; ++i) {
            decodeRecord(from + i * beforeLength, beforeFormat, point, stored);
            encodeRecord(point, stored, format, record);
            std::copy(record.begin(), record.end(), to + i * length);
            ++returns[point.returnNumber & 15];
        }
    };
    laz_->recodeFrom(recoding);
    uint64_t at = 0;
    // The full chunks go in first and in file order, the pending records after them, so that the
    // points keep their order.
    for (const uint32_t bytes : chunkBytes) {
        std::vector<uint8_t> coded(bytes);
        if (aside->readAt(static_cast<int64_t>(at), coded.data(), bytes) != bytes || !laz_->addCoded(std::move(coded)))
            return false;
        at += bytes;
    }
    // The records not coded yet, here.
    std::fill(std::begin(byReturn_), std::end(byReturn_), 0);
    // byReturn_ now takes only the pending records' returns; those of the chunks are tallied by
    // the workers and added in finish(). count_ and bounds_ stay as they were, since these records
    // bypass write().
    std::vector<uint8_t> converted(pendingCount * recordLength_);
    uint64_t returns[16] = {};
    recoding.convert(pending.data(), pendingCount, converted.data(), returns);
    addReturns(returns);
    for (size_t i = 0; i < pendingCount; ++i)
        if (!laz_->add(converted.data() + i * recordLength_)) return false;
    failed_ = !file_.good();
    return !failed_;
}

// returns[0] is left out, and so are numbers above 5 in formats 0 to 5, whose header table has
// five entries.
void LasWriter::addReturns(const uint64_t* returns) {
    const int kept = options_.pointFormat >= 6 ? 15 : 5;
    for (int r = 1; r <= kept; ++r) byReturn_[r - 1] += returns[r];
}

bool LasWriter::finish() {
    if (failed_) return false;
    if (laz_) {
        // The tallies are read only after the chunk writer has finished, as until then workers may
        // still be adding to them.
        const bool coded = laz_->finish();
        addReturns(laz_->recodedReturns().data());
        laz_.reset();
        if (!coded) return false;
    }
    const std::vector<uint8_t> tail(options_.trailingBytes, 0xA5);
    file_.append(tail.data(), tail.size());
    // Noted after the trailing bytes, which push the extended records back, and before the header
    // that stores it.
    extendedOffset_ = file_.size();
    for (const auto& r : options_.extendedRecords) {
        const auto bytes = recordBytes(r, true);
        file_.append(bytes.data(), bytes.size());
    }
    writeHeader();
    return file_.commit();
}

}  // namespace Tamber
