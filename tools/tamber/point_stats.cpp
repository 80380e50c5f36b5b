// Point statistics: ranges of each kind of file summed on worker threads.
#include "tools/tamber/point_stats.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/byte_coding.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "readers/batch_reader.h"
#include "readers/laz/laz_reader.h"
#include "readers/read_buffer.h"
#include "readers/reader_details.h"
#include "readers/record_range_buffer.h"
#include "readers/scan_formats.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/view_overlay.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace {

namespace pce = Norvik::PointCloudEngine;
using Norvik::Platform::loadLittleEndian;

// The figures of one range; ranges are summed in order, so that the means
// do not depend on which thread was quicker.
struct Partial {
    // One slot per attribute, in the order of the name list given to runRanges. The work functions
    // address the slots by position, so names and positions must change together.
    explicit Partial(size_t attributes) : figures(attributes) {}
    uint64_t count = 0;
    std::vector<AttributeFigures> figures;
    // One slot for each value of a class byte, so such a class needs no range check.
    std::array<uint64_t, 256> classes{};
    // Sixteen slots hold any 4-bit return number.
    std::array<uint64_t, 16> returns{};
};

// Points of a range (LAS records, PCG cells grouped, LAZ chunks as they are).
constexpr uint64_t kRangePoints = 65536;

// Runs `work(range, partial)` for ranges 0 .. count-1 on `threads` threads
// and adds the partials in range order. The first failure (a CommandError,
// or another exception's text) is thrown once every thread has stopped.
PointStatistics runRanges(uint64_t count, unsigned threads, const std::vector<std::string>& names, bool returns,
                          const std::function<void(uint64_t, Partial&)>& work) {
    // All partials exist before a thread starts, and each range writes only to its own, so the
    // figures need no lock. With a count of 0 nothing runs and the result is empty.
    std::vector<Partial> partials(static_cast<size_t>(count), Partial(names.size()));
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::string error;
    const auto body = [&] {
        try {
            // fetch_add gives each range to exactly one thread. The failure flag is looked at
            // before a range is taken, so after a failure the other threads finish the range in
            // hand and stop.
            for (uint64_t r; !failed.load() && (r = next.fetch_add(1)) < count;) work(r, partials[r]);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(errorMutex);
            // The exchange lets only the first failure store its text. Catching here is necessary,
            // since an exception that leaves a std::thread ends the process.
            if (!failed.exchange(true)) error = e.what();
        }
    };
    // No more threads than ranges, and at least one: 8 threads for 3 ranges become 3, and 0
    // becomes 1.
    threads = static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(threads, count)));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread runs the same body as the remaining worker.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(body);
    body();
    for (std::thread& t : pool) t.join();
    // Read without the lock, which is sound only after the joins above.
    if (failed.load()) throw CommandError(error);

    PointStatistics stats;
    stats.hasReturns = returns;
    for (const std::string& name : names) stats.attributes.push_back({name, {}});
    std::array<uint64_t, 256> classes{};
    std::array<uint64_t, 16> perReturn{};
    for (const Partial& p : partials) {
        stats.count += p.count;
        // Partial and result share the index of the name list, so slot `a` means the same
        // attribute in both.
        for (size_t a = 0; a < names.size(); ++a) stats.attributes[a].second.merge(p.figures[a]);
        for (size_t c = 0; c < classes.size(); ++c) classes[c] += p.classes[c];
        for (size_t r = 0; r < perReturn.size(); ++r) perReturn[r] += p.returns[r];
    }
    for (size_t c = 0; c < classes.size(); ++c) {
        // Classes without points get no entry, so the output lists only those that occur.
        if (classes[c] > 0) stats.classes[static_cast<int>(c)] = classes[c];
    }
    for (size_t r = 0; r < perReturn.size(); ++r) {
        if (returns && perReturn[r] > 0) stats.returns[static_cast<int>(r)] = perReturn[r];
    }
    return stats;
}

// Where a LAS point format keeps its fields.
struct LasFields {
    bool extended = false;  // formats 6 to 10
    bool gpsTime = false;
    size_t colourAt = 0;  // 0: no colour
    bool infrared = false;
    double scale[3] = {}, offset[3] = {};
    std::vector<std::string> names;

    // Checks format and record length once, so that `add` can read at fixed offsets without
    // testing each record. It also settles the name list, whose order `add` follows.
    explicit LasFields(const pce::LasHeader& h) {
        const uint8_t f = h.pointFormat;
        // Shortest record for each format, indexed by the format number, hence the check against
        // 10 before it is used. Longer records are accepted, and the bytes beyond the known fields
        // are ignored. Format 3, for example, needs 34 bytes: its colours start at 28 and take 6.
        static const uint16_t ownLength[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
        if (f > 10) throw CommandError("point format " + std::to_string(f) + " is not a LAS point format");
        if (h.recordLength < ownLength[f]) {
            throw CommandError(std::to_string(h.recordLength) + "-byte records cannot hold point format " +
                               std::to_string(f) + " (" + std::to_string(ownLength[f]) + " bytes)");
        }
        extended = f >= 6;
        gpsTime = f != 0 && f != 2;
        // The colours follow the fields before them: at 20 without a GPS time, at 28 after the
        // 8-byte time, and at 30 in the extended formats. Infrared, where present, comes directly
        // after them, at 36.
        if (f == 2) colourAt = 20;
        if (f == 3 || f == 5) colourAt = 28;
        if (f == 7 || f == 8 || f == 10) colourAt = 30;
        infrared = f == 8 || f == 10;
        for (int a = 0; a < 3; ++a) scale[a] = h.scale[a], offset[a] = h.offset[a];
        // These ten take slots 0 to 9 in every format. The optional ones follow in the order time,
        // colours, infrared, and `add` must count them off in that same order.
        names = {"X",
                 "Y",
                 "Z",
                 "Intensity",
                 "ReturnNumber",
                 "NumberOfReturns",
                 "Classification",
                 "ScanAngle",
                 "UserData",
                 "PointSourceId"};
        if (gpsTime) names.push_back("GpsTime");
        if (colourAt != 0) names.insert(names.end(), {"Red", "Green", "Blue"});
        if (infrared) names.push_back("Infrared");
    }

    // Adds one record, which must hold at least the length checked in the constructor. Fixed
    // attributes go to their numbered slots, while `at` walks over the optional ones from slot 10.
    void add(const uint8_t* r, Partial& p) const {
        AttributeFigures* f = p.figures.data();
        // Coordinates are stored as scaled integers: 12345 with scale 0.01 and offset 100 is
        // 223.45.
        for (int a = 0; a < 3; ++a) f[a].add(loadLittleEndian<int32_t>(r + 4 * a) * scale[a] + offset[a]);
        f[3].add(loadLittleEndian<uint16_t>(r + 12));
        unsigned number, returns, lasClass;
        size_t at = 10;
        if (extended) {
            // Four bits each in the extended formats: 0x21 is return 1 of 2.
            number = r[14] & 15u, returns = r[14] >> 4;
            lasClass = r[16];
            // The stored steps are turned into degrees, so that both record families report one
            // unit: 5000 becomes 30.
            f[7].add(loadLittleEndian<int16_t>(r + 18) * 0.006);  // degrees
            f[8].add(r[17]);
            f[9].add(loadLittleEndian<uint16_t>(r + 20));
            // Needs no test of `gpsTime`, which is true for every format from 6 on.
            f[at++].add(loadLittleEndian<double>(r + 22));
        } else {
            // Three bits each in the older formats: 0x11 is return 1 of 2.
            number = r[14] & 7u, returns = (r[14] >> 3) & 7u;
            // The class takes the low five bits only; the upper three are flags. 0x42 is therefore
            // class 2.
            lasClass = r[15] & 31u;
            // Already whole degrees, but signed: without the cast the byte 0xF6 would count as 246
            // instead of -10.
            f[7].add(static_cast<int8_t>(r[16]));
            f[8].add(r[17]);
            f[9].add(loadLittleEndian<uint16_t>(r + 18));
            if (gpsTime) f[at++].add(loadLittleEndian<double>(r + 20));
        }
        f[4].add(number);
        f[5].add(returns);
        f[6].add(lasClass);
        if (colourAt != 0) {
            for (int c = 0; c < 3; ++c) f[at++].add(loadLittleEndian<uint16_t>(r + colourAt + 2 * c));
        }
        if (infrared) f[at].add(loadLittleEndian<uint16_t>(r + 36));
        ++p.count;
        ++p.classes[lasClass];
        ++p.returns[number];
    }
};

}  // namespace

// Compares exact names one after the other and gives null when the file has no such attribute. The
// pointer leads into this object, so it must not be used after the object is gone or its
// attributes change.
const AttributeFigures* PointStatistics::find(const std::string& name) const {
    for (const auto& [n, figures] : attributes) {
        if (n == name) return &figures;
    }
    return nullptr;
}

unsigned statisticsThreads() { return Norvik::Platform::Thread::usableCores(); }

// Compressed files are shared out by chunk, others by fixed runs of records. Both ways pass whole
// records to the same `LasFields::add`, so the figures mean the same for either.
PointStatistics lasStatistics(const std::string& path, const pce::LasHeader& header, unsigned threads) {
    const LasFields fields(header);
    // Either of the two top bits of the format byte marks compressed points.
    const bool compressed = (header.formatByte & 0xC0) != 0;
    if (compressed) {
        pce::LazReader reader(0);  // the chunks are decoded here, one per thread
        const std::u16string wide = toWide(path);
        if (!reader.open(wide.c_str())) {
            const std::string why = reader.refusalText();
            throw CommandError("cannot decode the points of " + path + (why.empty() ? "" : ": " + why));
        }
        const uint16_t length = reader.recordLength();
        // One range per chunk, so a file of a single chunk is decoded by one thread whatever
        // `threads` says.
        PointStatistics stats = runRanges(
            reader.chunks().size(), threads, fields.names, true, [&](uint64_t chunk, Partial& p) {
                // A block at a time: a file written as one chunk is not held whole.
                const pce::LazStatus status = reader.readChunkRecords(chunk, [&](const uint8_t* records, size_t n) {
                    for (size_t i = 0; i < n; ++i) fields.add(records + i * length, p);
                });
                if (status != pce::LazStatus::kOk) {
                    // Thrown on a worker, caught in runRanges and thrown again on the calling
                    // thread. The chunk number in the text counts from 1.
                    throw CommandError("LAZ chunk " + std::to_string(chunk + 1) + " of " + path +
                                       " does not decode: " + pce::describeLazStatus(status));
                }
            });
        reader.close();
        return stats;
    }
    auto file = Norvik::Platform::Platform::current().openForReading(toWide(path));
    if (!file) throw CommandError("cannot open " + path);
    // The header's count, or as many whole records as lie before the end of the point data.
    const uint64_t end = std::max<uint64_t>(header.pointDataEnd, header.pointDataOffset);
    // The division drops a last record that is cut short: 1000 bytes of 34-byte records give 29.
    // The length cannot be zero, because LasFields has already refused records that are too short.
    const uint64_t records = std::min(header.pointCount, (end - header.pointDataOffset) / header.recordLength);
    // Rounded up, so 65537 records make two ranges and none make zero.
    const uint64_t ranges = (records + kRangePoints - 1) / kRangePoints;
    return runRanges(ranges, threads, fields.names, true, [&](uint64_t range, Partial& p) {
        const uint64_t first = range * kRangePoints;
        // The last range ends at the record count: of 70000 records, the second range covers 65536
        // up to but not including 70000.
        pce::RecordRangeBuffer buffer(file.get(), header.pointDataOffset, header.recordLength, first,
                                      std::min(records, first + kRangePoints), 4096);
        size_t n = 0;
        try {
            while (const uint8_t* block = buffer.next(4096, n)) {
                // Steps by the length from the header, not the format's minimum, so extra bytes at
                // the end of a record are skipped.
                for (size_t i = 0; i < n; ++i) fields.add(block + i * header.recordLength, p);
            }
        } catch (const pce::SourceReadError& e) {
            throw CommandError("cannot read the records of " + path + ": " + e.what());
        }
    });
}

// Reads whole cells with one read each. The attribute list comes from the layout's version and
// flags, and the loop over the records below must fill the slots in that order.
PointStatistics pcgStatistics(const std::string& path, const pce::PcgFileLayout& layout, unsigned threads) {
    auto file = Norvik::Platform::Platform::current().openForReading(toWide(path));
    if (!file) throw CommandError("cannot open " + path);
    const int32_t flags = layout.extension.flags;
    const uint32_t recordSize = pce::pcgRecordSize(layout.header.version);
    const bool colour = (flags & pce::kPcgFlagRgb) != 0;
    // Before version 4 the flags for intensity and custom attribute are disregarded; colour
    // depends on its flag alone.
    const bool intensity = layout.header.version >= 4 && (flags & pce::kPcgFlagIntensity) != 0;
    const bool custom = layout.header.version >= 4 && (flags & pce::kPcgFlagCustomAttribute) != 0;
    std::vector<std::string> names = {"X", "Y", "Z"};
    if (colour) names.insert(names.end(), {"Red", "Green", "Blue"});
    if (intensity) names.push_back("Intensity");
    if (custom) names.push_back("Classification");
    // Cells in table order, grouped into ranges of about kRangePoints.
    std::vector<size_t> firstCell = {0};
    uint64_t inRange = 0;
    for (size_t c = 0; c < layout.counts.size(); ++c) {
        // A negative count adds nothing here, and the reading loop skips such a cell as well.
        inRange += static_cast<uint64_t>(std::max(layout.counts[c], 0));
        // A range is closed once it has enough points, except after the last cell, where the end
        // mark below closes it. Counts of 40000, 30000 and 10 give the marks 0, 2, 3: cells 0 and
        // 1 together, then cell 2.
        if (inRange >= kRangePoints && c + 1 < layout.counts.size()) {
            firstCell.push_back(c + 1);
            inRange = 0;
        }
    }
    // The closing mark gives every range an end. An empty table leaves the marks 0, 0, which is
    // one range without cells.
    firstCell.push_back(layout.counts.size());
    const double* t = layout.header.translation;
    return runRanges(firstCell.size() - 1, threads, names, false, [&](uint64_t range, Partial& p) {
        std::vector<uint8_t> block;
        for (size_t c = firstCell[range]; c < firstCell[range + 1]; ++c) {
            const int32_t count = layout.counts[c];
            if (count <= 0) continue;
            // Widened to size_t before multiplying, so that a large cell does not overflow 32
            // bits. The block is reused from cell to cell within a range.
            block.resize(size_t{static_cast<uint32_t>(count)} * recordSize);
            if (file->readAt(layout.offsets[c], block.data(), block.size()) != block.size())
                throw CommandError("cannot read the points of cell " + std::to_string(c) + " of " + path);
            for (size_t at = 0; at < block.size(); at += recordSize) {
                const uint8_t* r = block.data() + at;
                AttributeFigures* f = p.figures.data();
                // Converted to double before the translation is added: near 5000000 a float moves
                // in steps of 0.5, and the fraction would be lost.
                for (int a = 0; a < 3; ++a) f[a].add(static_cast<double>(loadLittleEndian<float>(r + 4 * a)) + t[a]);
                size_t next = 3;
                if (colour) {
                    // Runs backwards so that bytes 14, 13 and 12 land in the slots named Red,
                    // Green and Blue.
                    for (int k = 2; k >= 0; --k) f[next++].add(r[12 + k]);  // stored blue, green, red
                }
                if (intensity) f[next++].add(r[15]);
                // Without the attribute each point counts as class 0, so the classes still add up
                // to the point count.
                const uint8_t lasClass = custom ? r[18] : 0;
                if (custom) f[next].add(lasClass);
                ++p.count;
                ++p.classes[lasClass];
            }
        }
    });
}

// Takes the points through the reader interface, in parallel if the reader can open ranges and
// otherwise as one sequence. The count in the result is the number of points delivered, not the
// one that getInfo declares.
PointStatistics readerStatistics(const std::string& path, unsigned threads) {
    const std::u16string wide = toWide(path);
    std::unique_ptr<pce::IReader> reader = pce::createReaderForPath(wide);
    if (!reader) throw CommandError(pce::describeNoReaderFor(wide));
    if (!reader->open(wide.c_str())) {
        // Only some readers can give a reason; for the others the message ends after the path.
        const auto* details = dynamic_cast<const pce::IReaderDetails*>(reader.get());
        const std::string why = details ? details->refusalText() : "";
        throw CommandError("the engine cannot read the points of " + path + (why.empty() ? "" : ": " + why));
    }
    double a[3], b[3];
    uint64_t declared = 0;
    int32_t mask = 0;
    reader->getInfo(a, b, declared, mask);
    std::vector<std::string> names = {"X", "Y", "Z"};
    const bool colour = (mask & pce::kAttrColour) != 0, intensity = (mask & pce::kAttrIntensity) != 0;
    const bool normals = (mask & pce::kAttrNormal) != 0, custom = (mask & pce::kAttrCustom) != 0;
    if (colour) names.insert(names.end(), {"Red", "Green", "Blue"});
    if (intensity) names.push_back("Intensity");
    if (normals) names.insert(names.end(), {"NormalX", "NormalY", "NormalZ"});
    if (custom) names.push_back("Classification");
    // Shared by both ways of reading. It fills the optional slots in the order in which the names
    // were pushed above.
    const auto add = [&](const pce::ReaderPoint& q, Partial& p) {
        AttributeFigures* f = p.figures.data();
        f[0].add(q.x), f[1].add(q.y), f[2].add(q.z);
        size_t next = 3;
        // The comma operator runs left to right, so each `next++` is complete before the next one.
        if (colour) f[next++].add(q.red), f[next++].add(q.green), f[next++].add(q.blue);
        if (intensity) f[next++].add(q.intensity);
        if (normals) f[next++].add(q.normalX), f[next++].add(q.normalY), f[next++].add(q.normalZ);
        if (custom) f[next].add(q.custom);
        ++p.count;
        ++p.classes[q.custom];
    };
    PointStatistics stats;
    try {
        if (auto* batch = dynamic_cast<pce::IBatchReader*>(reader.get())) {
            // The formats read this way decide nothing across ranges (their carry is 0).
            std::mutex opening;
            stats = runRanges(batch->rangeCount(), threads, names, false, [&](uint64_t range, Partial& p) {
                std::unique_ptr<pce::IPointRange> cursor;
                {
                    // Cursors are opened one at a time, since the threads share the reader;
                    // reading from them then runs in parallel.
                    std::lock_guard<std::mutex> lock(opening);
                    cursor = batch->openRange(range, 0);
                }
                std::vector<pce::ReaderPoint> points(4096);
                // A read of zero points ends the range, and a shorter block is added only up to
                // `n`.
                while (const size_t n = cursor->read(points.data(), points.size())) {
                    for (size_t i = 0; i < n; ++i) add(points[i], p);
                }
            });
        } else {
            auto* extended = dynamic_cast<pce::IReader2*>(reader.get());
            // One range on one thread, because each call moves the same reader on to its next
            // point.
            stats = runRanges(1, 1, names, false, [&](uint64_t, Partial& p) {
                pce::ReaderPoint q;  // intensity and class stay 0 for a reader without them
                for (bool more = extended
                                     ? extended->readFirstPointEx(q.x, q.y, q.z, q.red, q.green, q.blue, q.intensity,
                                                                  q.normalX, q.normalY, q.normalZ, q.custom)
                                     : reader->readFirstPoint(q.x, q.y, q.z, q.red, q.green, q.blue);
                     more;
                     more = extended ? extended->readNextPointEx(q.x, q.y, q.z, q.red, q.green, q.blue, q.intensity,
                                                                 q.normalX, q.normalY, q.normalZ, q.custom)
                                     : reader->readNextPoint(q.x, q.y, q.z, q.red, q.green, q.blue)) {
                    add(q, p);
                }
            });
        }
    } catch (...) {
        // Closes the reader on failure too, then passes the exception on unchanged.
        reader->close();
        throw;
    }
    reader->close();
    return stats;
}

// Class and return numbers become string keys, as JSON objects require. The "returns" key is there
// only for sources that have return numbers, so its absence differs from an empty object.
nlohmann::json statisticsJson(const PointStatistics& stats) {
    nlohmann::json attributes = nlohmann::json::array();
    for (const auto& [name, f] : stats.attributes) {
        nlohmann::json a = {{"name", name}, {"count", f.count}};
        // An attribute without values has no range or mean, so only its name and count are given.
        if (f.count > 0) {
            a["minimum"] = f.minimum;
            a["maximum"] = f.maximum;
            a["mean"] = f.mean();
        }
        attributes.push_back(a);
    }
    nlohmann::json classes = nlohmann::json::object();
    for (const auto& [c, n] : stats.classes) classes[std::to_string(c)] = n;
    nlohmann::json out = {{"count", stats.count}, {"attributes", attributes}, {"classes", classes}};
    if (stats.hasReturns) {
        nlohmann::json returns = nlohmann::json::object();
        for (const auto& [r, n] : stats.returns) returns[std::to_string(r)] = n;
        out["returns"] = returns;
    }
    return out;
}

void printStatistics(const PointStatistics& stats) {
    std::printf("statistics        %s\n", formatPoints(stats.count).c_str());
    std::printf("  %-16s %14s %18s %18s %18s\n", "attribute", "count", "minimum", "maximum", "mean");
    for (const auto& [name, f] : stats.attributes) {
        // Prints the zero count alone, since the other columns would have no meaning.
        if (f.count == 0) {
            std::printf("  %-16s %14s\n", name.c_str(), "0");
            continue;
        }
        std::printf("  %-16s %14s %18.10g %18.10g %18.10g\n", name.c_str(), formatCount(f.count).c_str(), f.minimum,
                    f.maximum, f.mean());
    }
    // Avoids a division by zero for an empty file. 100.0 comes first so that the whole sum is done
    // in floating point: 1 point of 8 is 12.5.
    const auto share = [&](uint64_t n) { return stats.count == 0 ? 0.0 : 100.0 * n / stats.count; };
    std::printf("classes\n");
    for (const auto& [c, n] : stats.classes) {
        std::printf("  %3d  %-28s %14s  %5.1f %%\n", c, asprsClassName(static_cast<uint8_t>(c)).c_str(),
                    formatCount(n).c_str(), share(n));
    }
    if (stats.hasReturns) {
        std::printf("returns\n");
        for (const auto& [r, n] : stats.returns)
            std::printf("  %3d  %14s  %5.1f %%\n", r, formatCount(n).c_str(), share(n));
    }
}

}  // namespace Tamber
