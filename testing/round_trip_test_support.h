// Round-trip checks shared by the conversion tests: LAS scans written from a
// generator, and a conversion whose result streamed back through the reading
// engine must equal the points the source's reader delivers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "engine/point_cloud_engine_status.h"
#include "indexer/convert_to_pcg.h"
#include "readers/reader.h"
#include "testing/indexer_test_support.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"

namespace Norvik::PointCloudEngine {

namespace fs = std::filesystem;
using Testing::DecodedPcg;

using Bytes = std::vector<std::array<uint8_t, 20>>;

// Turns the records into their raw 20 bytes and sorts them, so two sets compare equal whatever
// order their points came in, while duplicates still count. The comparison is bytewise: 0.0 and
// -0.0 differ.
inline Bytes sorted(const std::vector<PointRecord>& records) {
    Bytes v(records.size());
    for (size_t i = 0; i < records.size(); ++i) std::memcpy(v[i].data(), &records[i], 20);
    std::sort(v.begin(), v.end());
    return v;
}

// The records the indexer must store for a source, from the source's own reader.
inline std::vector<PointRecord> expectedRecords(IReader& reader, const std::u16string& path,
                                                const double translation[3]) {
    EXPECT_TRUE(reader.open(path.c_str()));
    double a[3], b[3];
    uint64_t count;
    int32_t flags;
    reader.getInfo(a, b, count, flags);
    // The extended interface is used when the reader has it; otherwise intensity and custom keep
    // their initial 0.
    auto* reader2 = dynamic_cast<IReader2*>(&reader);
    std::vector<PointRecord> out;
    double x, y, z;
    uint8_t red = 0, green = 0, blue = 0, intensity = 0, custom = 0;
    float nx = 0, ny = 0, nz = 0;
    for (bool more = reader2 ? reader2->readFirstPointEx(x, y, z, red, green, blue, intensity, nx, ny, nz, custom)
                             : reader.readFirstPoint(x, y, z, red, green, blue);
         more; more = reader2 ? reader2->readNextPointEx(x, y, z, red, green, blue, intensity, nx, ny, nz, custom)
                              : reader.readNextPoint(x, y, z, red, green, blue)) {
        PointRecord r{};
        // The translation is subtracted in double and only the small difference is narrowed to
        // float. Narrowing first would lose the low digits of large coordinates.
        r.x = float(x - translation[0]), r.y = float(y - translation[1]), r.z = float(z - translation[2]);
        // An attribute the source doesn't declare stays 0 from the initialiser, whatever the
        // reader put in the variable.
        if (flags & kAttrColour) r.red = red, r.green = green, r.blue = blue;
        if (flags & kAttrIntensity) r.intensity = intensity;
        if (flags & kAttrCustom) r.custom = custom;
        r.normal = kNoNormal;
        out.push_back(r);
    }
    reader.close();
    return out;
}

// Checks that the cells' data follow the header without gap or overlap, in table order, up to the
// last byte. With counts 2, 0 and 5 the header ends at 135 + 48 = 183, the offsets are 183, 223
// and 223, and the file ends at 183 + 140 = 323.
inline void expectLayout(const DecodedPcg& d) {
    EXPECT_EQ(d.headerEnd, 135 + 16 * int64_t(d.counts.size()));
    EXPECT_LE(int64_t(d.counts.size()), 1000000);
    int64_t next = d.headerEnd;
    for (size_t t = 0; t < d.counts.size(); ++t) {
        // ASSERT_EQ leaves only this function, which must therefore return void; the caller goes
        // on.
        ASSERT_EQ(d.offsets[t], next) << "cell " << t;
        next += 20 * int64_t(d.counts[t]);
    }
    EXPECT_EQ(int64_t(d.bytes.size()), next);
}

// Converts and checks that streaming the file back gives the source's points.
inline DecodedPcg expectRoundTrip(const fs::path& source, IReader&& reader) {
    Testing::ScratchDir dir;
    const auto destination = dir.wide("out.pcg");
    // Counted before the conversion and again right after it, before anything else opens the file,
    // so a descriptor the conversion left open shows up.
    const int descriptors = Testing::openDescriptorCount();
    EXPECT_EQ(convertToPCG(Testing::widen(source).c_str(), destination.c_str(), nullptr), kEngineOk);
    EXPECT_EQ(Testing::openDescriptorCount(), descriptors);
    DecodedPcg d = Testing::decodePcg(dir.file("out.pcg"));
    expectLayout(d);
    const auto streamed = Testing::streamAllPoints(destination);
    // The translation comes from the converted file, so the expected records can only be built
    // after decoding.
    const auto expected = expectedRecords(reader, Testing::widen(source), d.translation);
    EXPECT_EQ(streamed.size(), expected.size());
    EXPECT_TRUE(sorted(streamed) == sorted(expected)) << "the points that came back differ";
    // The caller gets the decoded tables without the file's bytes.
    d.bytes.clear();
    return d;
}

using Generator = std::function<void(std::mt19937&, Tamber::LasPoint&, uint64_t)>;

// Writes n points with random colour, intensity and class, then lets the generator set the
// position and override any of them. The offsets keep large coordinates storable: at scale 0.001,
// y = 5400000 with offset 0 would need 5400000000 steps, beyond 32 bits, while offset 5400000
// makes it 0.
inline fs::path writeLas(const fs::path& path, uint64_t n, const Generator& make, double offsetX = 0,
                         double offsetY = 0) {
    Tamber::LasWriter writer;
    Tamber::LasWriterOptions options;
    options.pointFormat = 3;
    options.offset[0] = offsetX, options.offset[1] = offsetY;
    EXPECT_TRUE(writer.open(path, options));
    // The fixed seed repeats the same sequence on each call. The generator draws from it too, so
    // an added or removed draw changes all later points.
    std::mt19937 rng(7);
    for (uint64_t i = 0; i < n; ++i) {
        Tamber::LasPoint p;
        p.red = uint16_t(rng() & 0xFF), p.green = uint16_t(rng() & 0xFF), p.blue = uint16_t(rng() & 0xFF);
        p.intensity = uint16_t(rng() & 0xFF);
        p.classification = uint8_t(rng() % 20);
        make(rng, p, i);
        EXPECT_TRUE(writer.write(p));
    }
    EXPECT_TRUE(writer.finish());
    return path;
}

// The distribution is built anew for each call, so no state but the generator's carries over.
// Values lie from lo up to, but not including, hi.
inline double uniform(std::mt19937& rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

}  // namespace Norvik::PointCloudEngine
