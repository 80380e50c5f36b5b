// Test helpers of the indexer: a scripted scan reader, a plain decoder of the
// PCG files the indexer writes, and streaming every point of a file back
// through the reading engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include "engine/engine_progress.h"
#include "pcg/zk_point_cloud_engine_imp.h"
#include "readers/reader.h"
#include "sdk/point_record.h"

namespace Norvik::Testing {

namespace pce = ::Norvik::PointCloudEngine;

struct FakePoint {
    double x = 0, y = 0, z = 0;
    uint8_t red = 0, green = 0, blue = 0, intensity = 0;
    float nx = 0, ny = 0, nz = 0;
    uint8_t custom = 0;
};

// A reader that hands out a fixed list of points with a scripted header.
class FakeReader final : public pce::IReader2 {
public:
    std::vector<FakePoint> points;
    // This default unit box isn't worked out from the points; a test that needs a true box fills
    // points first and then calls fitHeader, which isn't repeated when the list changes.
    double cornerA[3] = {0, 0, 0}, cornerB[3] = {1, 1, 1};
    uint64_t headerCount = 0;  // 0: the number of points
    int32_t flags = 15;
    double unitFactor = 0;
    bool openResult = true;
    // Called before each point read with the index of the point; may throw.
    std::function<void(size_t)> beforeRead;
    int opens = 0, closes = 0;
    bool isOpen = false;

    // Header box = the points' bounds.
    void fitHeader() {
        for (int a = 0; a < 3; ++a) {
            // Starting from an inside-out box lets the first point set both corners: x values 2
            // and -1 end as cornerA[0] = -1 and cornerB[0] = 2. With no points the box stays
            // inside out, and a NaN coordinate is passed over because its comparisons are false.
            cornerA[a] = 1e300;
            cornerB[a] = -1e300;
        }
        for (const FakePoint& p : points) {
            const double v[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a) {
                cornerA[a] = std::min(cornerA[a], v[a]);
                cornerB[a] = std::max(cornerB[a], v[a]);
            }
        }
    }

    bool open(const char16_t*) override {
        // Refused opens are counted too. The read position is left alone; only a first-point call
        // rewinds.
        ++opens;
        isOpen = openResult;
        return openResult;
    }
    void close() override {
        ++closes;
        isOpen = false;
    }
    bool getInfo(double a[3], double b[3], uint64_t& count, int32_t& mask) override {
        for (int k = 0; k < 3; ++k) a[k] = cornerA[k], b[k] = cornerB[k];
        // A nonzero headerCount may disagree with the list, which scripts a header that promises
        // more or fewer points than the reads deliver.
        count = headerCount ? headerCount : points.size();
        mask = flags;
        return true;
    }
    bool readFirstPoint(double& x, double& y, double& z, uint8_t& r, uint8_t& g, uint8_t& b) override {
        next_ = 0;
        return readNextPoint(x, y, z, r, g, b);
    }
    // Goes through the extended read and drops the extra fields, so both kinds of read share one
    // position and beforeRead runs once for each point delivered.
    bool readNextPoint(double& x, double& y, double& z, uint8_t& r, uint8_t& g, uint8_t& b) override {
        uint8_t i, c;
        float nx, ny, nz;
        return readNextPointEx(x, y, z, r, g, b, i, nx, ny, nz, c);
    }
    double getUnitFactor() override { return unitFactor; }
    bool readFirstPointEx(double& x, double& y, double& z, uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& i, float& nx,
                          float& ny, float& nz, uint8_t& c) override {
        next_ = 0;
        return readNextPointEx(x, y, z, r, g, b, i, nx, ny, nz, c);
    }
    bool readNextPointEx(double& x, double& y, double& z, uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& i, float& nx,
                         float& ny, float& nz, uint8_t& c) override {
        // The end is tested before the hook, so with 3 points beforeRead sees 0, 1 and 2 and the
        // fourth call just returns false, leaving the outputs untouched.
        if (next_ >= points.size()) return false;
        if (beforeRead) beforeRead(next_);
        // The position moves only after the hook has returned; if it throws, the next read tries
        // the same point again.
        const FakePoint& p = points[next_++];
        x = p.x, y = p.y, z = p.z, r = p.red, g = p.green, b = p.blue, i = p.intensity;
        nx = p.nx, ny = p.ny, nz = p.nz, c = p.custom;
        return true;
    }

private:
    size_t next_ = 0;
};

// Records every progress call.
class RecordingProgress final : public pce::IPointCloudEngineProgress {
public:
    struct Call {
        char kind;  // 'p' progress, 'r' range
        double a, b;
    };
    std::vector<Call> calls;
    // Must hold a callable, since calling an empty std::function throws.
    std::function<bool()> cancelWhen = [] { return false; };
    int cancelChecks = 0;

    void setProgress(double percent) override { calls.push_back({'p', percent, 0}); }
    void setStatus(pce::PointCloudEngineStatus) override {}
    bool isCancelled() override {
        // Counted before the question is put, so a condition of cancelChecks >= 3 cancels at the
        // third check.
        ++cancelChecks;
        return cancelWhen();
    }
    void setProgressRange(double start, double end) override { calls.push_back({'r', start, end}); }
};

// A PCG file as the indexer writes it, decoded field by field.
struct DecodedPcg {
    int32_t version = 0, minorVersion = 0;
    int64_t fileId = 0;
    // Left uninitialised until decodePcg fills them.
    double minimum[3], maximum[3], translation[3];
    int32_t nx = 0, ny = 0, nz = 0;
    double cellSize = 0;
    std::vector<int32_t> counts;
    std::vector<int64_t> offsets;
    std::vector<float> weights;
    double unitFactor = 0;
    int32_t flags = 0;
    int64_t headerEnd = 0;  // position after the extension
    // The whole file, header included, so the values in offsets index it directly.
    std::vector<uint8_t> bytes;

    // Copies the records of one cell out of the file image. The caller must pass a table below
    // counts.size() whose block lies inside bytes, as memcpy checks neither.
    std::vector<pce::PointRecord> block(size_t table) const {
        std::vector<pce::PointRecord> out(static_cast<size_t>(counts[table]));
        std::memcpy(out.data(), bytes.data() + offsets[table], out.size() * sizeof(pce::PointRecord));
        return out;
    }
};

inline DecodedPcg decodePcg(const std::filesystem::path& path) {
    DecodedPcg d;
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives no bytes, and the first take below then throws.
    d.bytes.assign(std::istreambuf_iterator<char>(in), {});
    size_t at = 0;
    auto take = [&](void* out, size_t n) {
        // Tested before copying, so a short file throws instead of reading past the buffer.
        if (at + n > d.bytes.size()) throw std::runtime_error("PCG file cut short");
        std::memcpy(out, d.bytes.data() + at, n);
        at += n;
    };
    char magic[3];
    take(magic, 3);
    if (std::memcmp(magic, "PCG", 3) != 0) throw std::runtime_error("no PCG magic");
    // Fields are taken one at a time because the file has no padding: after the 3-byte magic the
    // version starts at byte 3, and the tables start at byte 111.
    take(&d.version, 4);
    take(&d.minorVersion, 4);
    take(&d.fileId, 8);
    take(d.minimum, 24);
    take(d.maximum, 24);
    take(d.translation, 24);
    take(&d.nx, 4);
    take(&d.ny, 4);
    take(&d.nz, 4);
    take(&d.cellSize, 8);
    // Each factor is widened before multiplying; 2000 cells along each axis make 8,000,000,000,
    // which doesn't fit in 32 bits.
    const size_t n = static_cast<size_t>(d.nx) * static_cast<size_t>(d.ny) * static_cast<size_t>(d.nz);
    d.counts.resize(n);
    d.offsets.resize(n);
    d.weights.resize(n);
    // Three whole tables follow one another, 16 bytes per cell in total, rather than one record
    // per cell.
    take(d.counts.data(), 4 * n);
    take(d.offsets.data(), 8 * n);
    take(d.weights.data(), 4 * n);
    take(&d.unitFactor, 8);
    take(&d.flags, 4);
    // These bytes are stepped over, not decoded. For a 2 x 2 x 2 grid headerEnd is 111 + 128 + 12
    // + 12 = 263, or 391 when the flag adds its 128 bytes.
    if (d.flags & 0x20) at += 128;
    at += 12;
    d.headerEnd = static_cast<int64_t>(at);
    return d;
}

// Every point of a PCG file, streamed through the reading engine.
inline std::vector<pce::PointRecord> streamAllPoints(const std::u16string& path) {
    pce::ZkPointCloudEngineImp engine;
    if (!engine.open(path.c_str())) throw std::runtime_error("the engine refused the file");
    pce::IPointCloudQuery* query = engine.createQuery(nullptr, false);
    std::vector<pce::PointRecord> out;
    std::vector<pce::PointRecord> buffer(100000);
    pce::IPointSetData* set = nullptr;
    const uint64_t all = engine.getPointCount();
    // The first batch arrives with this call, so the loop stores a batch before asking for the
    // next; a count of 0 ends it.
    uint32_t n = engine.beginPointSet(query, buffer.data(), static_cast<uint32_t>(buffer.size()), all, set);
    while (n > 0) {
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        n = engine.readPointSet(query, buffer.data(), static_cast<uint32_t>(buffer.size()), set);
    }
    // The set stays null if the engine never supplied one. The set and the query are released
    // before the engine that served them is closed.
    if (set) set->release();
    query->release();
    engine.close();
    return out;
}

}  // namespace Norvik::Testing
