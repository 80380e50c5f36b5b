// E57Reader on files of the project's own E57 writer: every kind of field,
// packet layout, pose, limits and invalid value comes back as the points
// written, through the per-point reads and through ranges of any size; the
// scans of one file come out as one; damaged files are refused, or fail
// their reads, naming the cause.
#include "readers/e57/e57_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "indexer/convert_to_pcg.h"
#include "readers/e57/e57_checksum.h"
#include "readers/e57/e57_test_points.h"
#include "readers/read_buffer.h"
#include "testing/test_support.h"
#include "tools/scan/e57_writer.h"

namespace Norvik::PointCloudEngine {
namespace {

namespace fs = std::filesystem;
using Tamber::E57ScanOptions;
using Tamber::E57Writer;
using Tamber::E57WriterPoint;
using Coordinates = E57ScanOptions::Coordinates;
using Intensity = E57ScanOptions::Intensity;

// A position or coordinate triple in doubles. The world functions take one in the scan's own frame
// and return it in the file's.
struct Vec {
    double x, y, z;
};

// A point as the reader must deliver it.
using Expected = E57TestPoint;

// A value as a single float holds it. Not inlined: GCC 12.2 at -O2 drops the
// round trip through float when it inlines this into writeScan's loop.
[[gnu::noinline]] double single(double v) { return static_cast<float>(v); }

// Maps v linearly from low..high onto 0..255, rounding to nearest and clamping what lies outside.
// With limits 100 to 2047, 1000 gives 900 / 1947 * 255 = 117.9, so 118.
int byteOf(double v, double low, double high) {
    // Equal limits would divide by zero. Written as a negation, the test also catches a NaN limit.
    if (!(high > low)) return 0;
    return static_cast<int>(std::lround(std::clamp((v - low) / (high - low), 0.0, 1.0) * 255));
}

// Writes `count` points of a scan with `options` and returns the points a
// reader must deliver for them; `world` takes the scan's own coordinates to
// the file's; `fileHasColour` says whether any scan of the file has colour.
std::vector<Expected> writeScan(
    E57Writer& writer, const E57ScanOptions& o, uint64_t count, uint32_t seed,
    const std::function<Vec(Vec)>& world = [](Vec v) { return v; }, bool fileHasColour = false) {
    // EXPECT and not ASSERT throughout, because gtest's fatal assertions need a function that
    // returns void.
    EXPECT_TRUE(writer.beginScan(o));
    // A fixed seed repeats the same points on every run, so a failure can be reproduced. Scans of
    // one file take different seeds to differ from each other.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> position(-50, 50), unit(0, 1);
    std::vector<Expected> out;
    const bool spherical = o.coordinates == Coordinates::kSphericalDouble;
    for (uint64_t i = 0; i < count; ++i) {
        E57WriterPoint w;
        if (spherical) {
            // Range from 1 to 100, then azimuth over a full turn (-pi to pi), then elevation from
            // -pi/2 to pi/2, the order in which the conversion below reads them.
            w.coordinate[0] = 1 + 99 * unit(rng);
            w.coordinate[1] = (unit(rng) * 2 - 1) * M_PI;
            w.coordinate[2] = (unit(rng) - 0.5) * M_PI;
        } else {
            for (double& c : w.coordinate) c = position(rng);
        }
        // Integer intensities are whole numbers from 0 to the field's maximum, but not above 4095.
        // A double holds those exactly, even when the field itself is 63 bits wide.
        w.intensity = o.intensity == Intensity::kFloat
                          ? unit(rng)
                          : std::floor(unit(rng) * (std::min<double>(o.intensityMaximum, 4095) + 1));
        w.red = static_cast<uint8_t>(rng()), w.green = static_cast<uint8_t>(rng()),
        w.blue = static_cast<uint8_t>(rng());
        // Points 3, 10, 17 and so on are marked invalid, with i % 2 alternating the state between
        // 2 and 1, so that both nonzero states occur.
        if (o.invalidState && i % 7 == 3) w.invalidState = static_cast<uint8_t>(1 + i % 2);
        // The periods 5 and 6 share no factor, so the two flags occur apart and together: point 26
        // has both its intensity and its colour invalid.
        w.intensityInvalid = o.invalidFlags && i % 5 == 1;
        w.colourInvalid = o.invalidFlags && i % 6 == 2;
        EXPECT_TRUE(writer.write(w));
        // The record is in the file but not in the expected list, so the reader must skip it
        // without shifting the points that follow.
        if (w.invalidState != 0) continue;

        Vec v{w.coordinate[0], w.coordinate[1], w.coordinate[2]};
        if (o.coordinates == Coordinates::kScaledInteger) {
            // The field stores a whole number of steps, so the expected value is the nearest
            // multiple of the scale and not the value passed to the writer.
            v = {std::round(v.x / o.scale) * o.scale, std::round(v.y / o.scale) * o.scale,
                 std::round(v.z / o.scale) * o.scale};
        } else if (o.coordinates == Coordinates::kFloat) {
            v = {single(v.x), single(v.y), single(v.z)};
        } else if (spherical) {
            // Elevation is measured from the xy plane: range 2, azimuth pi/2 and elevation 0 give
            // (0, 2, 0).
            const double r = v.x, az = v.y, el = v.z;
            v = {r * std::cos(el) * std::cos(az), r * std::cos(el) * std::sin(az), r * std::sin(el)};
        }
        // The pose comes after the rounding above, because the file stores the scan's own
        // coordinates and the reader applies the pose to what it decoded. Swapping the two would
        // shift the expected points by rounding errors.
        const Vec at = world(v);
        Expected e{at.x, at.y, at.z};
        // A point without a valid intensity keeps the default of Expected.
        if (o.intensity != Intensity::kNone && !w.intensityInvalid) {
            // A float field loses the digits beyond single precision, which could tip a value over
            // a rounding edge in byteOf.
            const double stored = o.intensity == Intensity::kFloat ? single(w.intensity) : w.intensity;
            // Declared limits win. Without them the range is 0 to 1 for floats and 0 to the
            // field's maximum for integers.
            const double low = o.intensityLimits ? (*o.intensityLimits)[0] : 0;
            const double high = o.intensityLimits                  ? (*o.intensityLimits)[1]
                                : o.intensity == Intensity::kFloat ? 1
                                                                   : double(o.intensityMaximum);
            e.intensity = byteOf(stored, low, high);
        }
        if (o.colour && !w.colourInvalid) {
            // With limits 0 to 127, a red of 64 becomes 129 and everything from 127 up becomes
            // 255.
            const double low = o.colourLimits ? double((*o.colourLimits)[0]) : 0;
            const double high = o.colourLimits ? double((*o.colourLimits)[1]) : 255;
            e.red = byteOf(w.red, low, high), e.green = byteOf(w.green, low, high), e.blue = byteOf(w.blue, low, high);
        } else if (fileHasColour) {
            // Reached by scans without colour in a file that has some, and also by single points
            // whose colour is marked invalid.
            e.red = e.green = e.blue = 255;  // the engine's neutral colour
        }
        out.push_back(e);
    }
    EXPECT_TRUE(writer.endScan());
    return out;
}

// Compares by index, so the order of points counts as well as their values. Returns the number of
// differing points plus the difference in length; 0 means equal within a micrometre and exact in
// the bytes.
size_t mismatches(const std::vector<Expected>& got, const std::vector<Expected>& want) {
    // The larger size comes first, since size_t would wrap below zero.
    size_t wrong = got.size() > want.size() ? got.size() - want.size() : want.size() - got.size();
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        const Expected &g = got[i], &w = want[i];
        const bool same = std::fabs(g.x - w.x) < 1e-6 && std::fabs(g.y - w.y) < 1e-6 && std::fabs(g.z - w.z) < 1e-6 &&
                          g.intensity == w.intensity && g.red == w.red && g.green == w.green && g.blue == w.blue;
        // The increment runs for differing points alone, after the short circuit. Counting starts
        // at the length difference, so lists that differ by three or more in length print no
        // points. A NaN coordinate fails the comparisons and counts as different.
        if (!same && ++wrong <= 3) {
            ADD_FAILURE() << "point " << i << ": got (" << g.x << ", " << g.y << ", " << g.z << ") " << g.intensity
                          << " " << g.red << " " << g.green << " " << g.blue << ", want (" << w.x << ", " << w.y << ", "
                          << w.z << ") " << w.intensity << " " << w.red << " " << w.green << " " << w.blue;
        }
    }
    return wrong;
}

// One row of the round-trip test: setup changes the default options, and world states by hand the
// pose those options describe, so that the expected points do not depend on the reader's own
// arithmetic.
struct ScanCase {
    const char* name;
    std::function<void(E57ScanOptions&)> setup;
    // Rows without a pose leave this out and get the identity.
    std::function<Vec(Vec)> world = [](Vec v) { return v; };
    uint64_t points = 3000;
};

// Each case writes one scan, then reads the same file with three range sizes, checking the header
// information first and the points after it, once point by point and once through ranges.
TEST(E57Reader, EveryKindOfScanComesBackAsWritten) {
    // The cosine and sine of 45 degrees, which as quaternion parts give a turn of 90 degrees.
    const double half = std::sqrt(0.5);
    const ScanCase cases[] = {
        {"scaled integer coordinates, 12-bit intensity, colour", [](E57ScanOptions&) {}},
        {"single floats, float intensity",
         [](E57ScanOptions& o) {
             o.coordinates = Coordinates::kFloat;
             o.intensity = Intensity::kFloat;
             o.intensityLimits = std::array<double, 2>{0, 1};
         }},
        {"doubles without intensity or colour",
         [](E57ScanOptions& o) {
             o.coordinates = Coordinates::kDouble;
             o.intensity = Intensity::kNone;
             o.colour = false;
         }},
        {"spherical coordinates", [](E57ScanOptions& o) { o.coordinates = Coordinates::kSphericalDouble; }},
        {"invalid coordinates left out, invalid intensity and colour zero",
         [](E57ScanOptions& o) {
             o.invalidState = true;
             o.invalidFlags = true;
         }},
        {"spherical with invalid states",
         [](E57ScanOptions& o) {
             o.coordinates = Coordinates::kSphericalDouble;
             o.invalidState = true;
         }},
        {"tiny packets, cut buffers, empty and index packets, fields passed over",
         [](E57ScanOptions& o) {
             o.packetBytes = 100;
             o.cutBuffers = true;
             o.emptyPacketEvery = 3;
             o.indexPacket = true;
             o.extraFields = true;
             o.invalidFlags = true;
         }},
        {"single floats in cut buffers",
         [](E57ScanOptions& o) {
             o.coordinates = Coordinates::kFloat;
             o.packetBytes = 1000;
             o.cutBuffers = true;
         }},
        {"a quarter turn about z, then a translation",
         [half](E57ScanOptions& o) {
             // The quaternion's scalar part comes first: (half, 0, 0, half) turns about z by a
             // quarter.
             o.rotation[0] = half, o.rotation[3] = half;
             o.translation[0] = 1000, o.translation[1] = -20, o.translation[2] = 3.5;
         },
         [](Vec v) {
             // Rotation first, then translation: (10, 5, 1) turns to (-5, 10, 1) and lands at
             // (995, -10, 4.5).
             return Vec{-v.y + 1000, v.x - 20, v.z + 3.5};
         }},
        {"a half turn about x given as an unnormalised quaternion",
         [](E57ScanOptions& o) { o.rotation[0] = 0, o.rotation[1] = 3; },
         [](Vec v) {
             // The quaternion (0, 3, 0, 0) has length 3. Unless the reader divides that out,
             // distances would not survive the turn.
             return Vec{v.x, -v.y, -v.z};
         }},
        {"no bounds declared", [](E57ScanOptions& o) { o.bounds = false; }},
        {"limits from the fields",
         [](E57ScanOptions& o) {
             // With both limits reset, the scaling must fall back on the fields' own ranges, here
             // 0 to 1000 for intensity: 500 gives 127.5, rounded to 128.
             o.intensityMaximum = 1000;
             o.intensityLimits.reset();
             o.colourLimits.reset();
         }},
        {"own limits narrower than the fields",
         [](E57ScanOptions& o) {
             // Values fall on both sides of these limits, so the clamping at 0 and at 255 is
             // exercised too.
             o.intensityLimits = std::array<double, 2>{100, 2047};
             o.colourLimits = std::array<int64_t, 2>{0, 127};
         }},
        {"a 63-bit intensity field",
         [](E57ScanOptions& o) {
             // The explicit limits matter here: scaled against INT64_MAX, intensities of at most
             // 4095 would all round to 0.
             o.intensityMaximum = INT64_MAX;
             o.intensityLimits = std::array<double, 2>{0, 4095};
         }},
        {"coarse scaled integers",
         [](E57ScanOptions& o) {
             o.scale = 0.25;
             // Positions reach 50 either side of zero, so they stay inside the field. Each is
             // expected at its nearest quarter: 12.3 comes back as 12.25.
             for (int a = 0; a < 3; ++a) o.low[a] = -64, o.high[a] = 64;
         }},
        {"no points", [](E57ScanOptions&) {}, [](Vec v) { return v; }, 0},
    };
    Testing::ScratchDir dir;
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        E57ScanOptions options;
        c.setup(options);
        E57Writer writer;
        ASSERT_TRUE(writer.open(dir.file("scan.e57")));
        // The file has this one scan, so whether the file has colour is the same as whether the
        // scan has.
        const std::vector<Expected> want = writeScan(writer, options, c.points, 11, c.world, options.colour);
        ASSERT_TRUE(writer.finish());

        // 3000 points divide evenly by 1000 but not by 7, which makes 429 ranges with 4 points in
        // the last.
        for (const uint32_t rangeRecords : {E57Reader::kRangeRecords, 1000u, 7u}) {
            SCOPED_TRACE(rangeRecords);
            E57Reader reader(rangeRecords);
            ASSERT_TRUE(reader.open(dir.wide("scan.e57").c_str())) << reader.refusalText();
            double a[3], b[3];
            uint64_t count = 0;
            // A start value that no combination of attributes gives, so a mask left unset fails
            // the comparison.
            int32_t mask = -1;
            ASSERT_TRUE(reader.getInfo(a, b, count, mask));
            // The count is of records in the file, those with invalid coordinates included. In the
            // cases with invalid states it is 3000 while want holds 2571 points.
            EXPECT_EQ(count, c.points);
            EXPECT_EQ(mask, (options.colour ? kAttrColour : 0) |
                                (options.intensity != Intensity::kNone ? kAttrIntensity : 0));
            // Division rounded up; a scan without points has no ranges.
            EXPECT_EQ(reader.rangeCount(), (c.points + rangeRecords - 1) / rangeRecords);
            // The box must enclose the points in the file's coordinates, after the pose, and also
            // when the scan declares no bounds.
            for (const Expected& e : want) {
                EXPECT_TRUE(e.x >= a[0] - 1e-6 && e.x <= b[0] + 1e-6 && e.y >= a[1] - 1e-6 && e.y <= b[1] + 1e-6 &&
                            e.z >= a[2] - 1e-6 && e.z <= b[2] + 1e-6);
                // Stops at the first failure, which would otherwise repeat for thousands of
                // points.
                if (::testing::Test::HasFailure()) break;
            }
            EXPECT_EQ(mismatches(readPerPoint(reader), want), 0u);
            // Whatever order the ranges are read in, the result must be in file order, as
            // mismatches compares by index. The size 3 does not divide ranges of 7.
            EXPECT_EQ(mismatches(readRangesBackwards(reader, rangeRecords == 7 ? 3 : 1024), want), 0u);
            // Feet per metre, about 3.28084: E57 coordinates are in metres.
            EXPECT_DOUBLE_EQ(reader.getUnitFactor(), 1 / 0.3048);
            reader.close();
        }
    }
}

// Joins a scan with colour alone, an empty one and a translated one with intensity alone, and
// checks that counts, attributes, ranges and bounds cover them together.
TEST(E57Reader, TheScansOfAFileComeOutAsOneRegisteredCloud) {
    Testing::ScratchDir dir;
    E57Writer writer;
    ASSERT_TRUE(writer.open(dir.file("scans.e57")));
    E57ScanOptions colourOnly;
    colourOnly.intensity = Intensity::kNone;
    colourOnly.packetBytes = 500;
    std::vector<Expected> want = writeScan(
        writer, colourOnly, 2500, 1, [](Vec v) { return v; }, true);
    E57ScanOptions empty;
    // Lies between the two filled scans on purpose: it adds no points or ranges but still takes a
    // scan index.
    writeScan(writer, empty, 0, 2);
    E57ScanOptions intensityOnly;
    intensityOnly.colour = false;
    intensityOnly.coordinates = Coordinates::kFloat;
    intensityOnly.translation[0] = 500, intensityOnly.translation[2] = -10;
    // The last argument is true because the first scan has colour, so the points of this
    // colourless one are expected in white.
    const auto second = writeScan(
        writer, intensityOnly, 1800, 3,
        [](Vec v) {
            return Vec{v.x + 500, v.y, v.z - 10};
        },
        true);
    want.insert(want.end(), second.begin(), second.end());
    ASSERT_TRUE(writer.finish());

    E57Reader reader(1000);
    ASSERT_TRUE(reader.open(dir.wide("scans.e57").c_str())) << reader.refusalText();
    double a[3], b[3];
    uint64_t count = 0;
    int32_t mask = 0;
    reader.getInfo(a, b, count, mask);
    EXPECT_EQ(count, 4300u);
    // The union over the scans, although no single filled scan has both attributes.
    EXPECT_EQ(mask, kAttrColour | kAttrIntensity);
    // Ranges are cut scan by scan: 2500 points make 1000, 1000 and 500, the empty scan none, and
    // 1800 make 1000 and 800.
    EXPECT_EQ(reader.rangeCount(), 3u + 2u);
    EXPECT_EQ(reader.document().scans.size(), 3u);
    // Scans and ranges count from 0 here. Ranges 0 to 2 belong to scan 0 and scan 1 has none, so
    // scan 2 starts at 3.
    EXPECT_EQ(reader.firstRangeOf(2), 3u);
    EXPECT_EQ(reader.rangesOf(1), 0u);
    // The second scan's x lies between 450 and 550 after its translation, the first's between -50
    // and 50. The margins of 10 leave room for the random extremes.
    EXPECT_GT(b[0], 540.0);
    EXPECT_LT(a[0], -40.0);
    EXPECT_EQ(mismatches(readPerPoint(reader), want), 0u);
    EXPECT_EQ(mismatches(readRangesBackwards(reader, 256), want), 0u);
}

// An E57 file as its logical bytes (the pages' data without their
// checksums), to change and write back with fresh checksums.
struct LogicalFile {
    std::string bytes;

    // Drops the last 4 bytes of each 1024-byte page without checking them; a partial page at the
    // end is left out.
    static LogicalFile of(const fs::path& path) {
        const std::string raw = Testing::readFileBytes(path);
        LogicalFile f;
        for (size_t at = 0; at + 1024 <= raw.size(); at += 1024) f.bytes += raw.substr(at, 1020);
        return f;
    }
    // Cuts the bytes into pages of 1020 and adds new checksums, so that an edited file is refused
    // for its edit and not for a stale checksum.
    void write(const fs::path& path) const {
        std::string raw;
        for (size_t at = 0; at < bytes.size(); at += 1020) {
            std::string page = bytes.substr(at, 1020);
            // The padding comes before the checksum, which covers the whole 1020 bytes of the last
            // page too.
            page.resize(1020, '\0');
            const uint32_t crc = crc32c(reinterpret_cast<const uint8_t*>(page.data()), page.size());
            // The checksum is stored high byte first: 0x11223344 becomes 11 22 33 44.
            for (int shift = 24; shift >= 0; shift -= 8) page += static_cast<char>(crc >> shift);
            raw += page;
        }
        ASSERT_TRUE(Testing::writeFileBytes(path, raw));
    }
    template <typename T>
    T get(size_t at) const {
        // memcpy allows offsets that are not aligned for T. The bytes are taken in the host's
        // order, and at + sizeof(T) must lie within bytes.
        T v;
        std::memcpy(&v, bytes.data() + at, sizeof v);
        return v;
    }
    template <typename T>
    void set(size_t at, T v) {
        // Overwrites in place, so offsets elsewhere in the file stay valid.
        std::memcpy(bytes.data() + at, &v, sizeof v);
    }
    // Physical offsets count the checksums, logical ones do not: physical 2100 is byte 52 of page
    // 2, so logical 2 * 1020 + 52 = 2092.
    static uint64_t logicalOf(uint64_t physical) { return physical / 1024 * 1020 + physical % 1024; }
    // The header holds the XML's physical offset at byte 24 and its logical length at byte 32.
    size_t xmlAt() const { return static_cast<size_t>(logicalOf(get<uint64_t>(24))); }
    std::string xml() const { return bytes.substr(xmlAt(), get<uint64_t>(32)); }
    // Replaces the XML (the last thing in the file) and fixes the header.
    void setXml(const std::string& text) {
        // The XML's start does not move, so its offset in the header stays right; the two lengths
        // below must follow the new text.
        bytes.resize(xmlAt());
        bytes += text;
        set<uint64_t>(32, text.size());
        // Rounds up to whole pages: 2041 logical bytes need 3 pages, and the header then gives
        // 3072 physical bytes.
        const size_t pages = (bytes.size() + 1019) / 1020;
        set<uint64_t>(16, pages * 1024);
    }
    // Changes the first occurrence alone, which in a file of several scans is the one of the
    // earliest scan.
    void replaceInXml(const std::string& from, const std::string& to) {
        std::string text = xml();
        const size_t at = text.find(from);
        // A missing text fails the test here, so that a case cannot pass on an unedited file. The
        // assertion leaves this function, not the test that called it.
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        setXml(text);
    }
    // The logical offset of the first scan's section and of its first data packet.
    size_t sectionAt() const {
        const std::string text = xml();
        // 12 is the length of the searched text, so the offset's digits start here; stoull stops
        // at the closing quote.
        const size_t at = text.find("fileOffset=\"") + 12;
        return static_cast<size_t>(logicalOf(std::stoull(text.substr(at))));
    }
    // The packet cases edit relative to this offset: the type at 0, the length less one at 2, the
    // number of bytestreams at 4 and the first bytestream's length at 6. A stored length of 0
    // therefore means 1 byte, and 0xFFFF means 65,536.
    size_t firstPacketAt() const { return static_cast<size_t>(logicalOf(get<uint64_t>(sectionAt() + 16))); }
};

// A small scan of one scaled-integer scan, intensity and colour: 7 fields.
void writeSmallScan(const fs::path& path, uint64_t points = 200) {
    E57Writer writer;
    ASSERT_TRUE(writer.open(path));
    writeScan(writer, E57ScanOptions{}, points, 9);
    ASSERT_TRUE(writer.finish());
}

// Each case makes one edit to a good file and expects the open to fail with the right kind of
// refusal and a text naming that edit.
TEST(E57Reader, DamagedFilesAreRefusedNamingTheCause) {
    using Edit = std::function<void(LogicalFile&)>;
    const struct {
        const char* name;
        Edit edit;
        ReaderRefusal refusal;
        // A part of the refusal text and not all of it, since some texts go on with sizes that
        // depend on the file.
        const char* cause;
    } cases[] = {
        {"another signature", [](LogicalFile& f) { f.bytes[0] = 'X'; }, ReaderRefusal::kUnreadable,
         "not an E57 file: it does not begin with \"ASTM-E57\""},
        {"version 2", [](LogicalFile& f) { f.set<uint32_t>(8, 2); }, ReaderRefusal::kUnsupported,
         "E57 version 2.0; this reader reads version 1"},
        {"pages of 2048 bytes", [](LogicalFile& f) { f.set<uint64_t>(40, 2048); }, ReaderRefusal::kUnsupported,
         "E57 pages of 2,048 bytes"},
        {"a header longer than the file", [](LogicalFile& f) { f.set<uint64_t>(16, 1 << 20); },
         ReaderRefusal::kUnreadable, "E57 header gives the file 1,048,576 bytes, it has"},
        {"an XML section past the end", [](LogicalFile& f) { f.set<uint64_t>(32, 1 << 20); },
         ReaderRefusal::kUnreadable, "E57 XML section (1,048,576 bytes at byte"},
        {"XML that does not parse", [](LogicalFile& f) { f.replaceInXml("</data3D>", "</data3d>"); },
         ReaderRefusal::kUnreadable, "E57 XML does not parse: line 6, column 3: </data3d> closes <data3D>"},
        {"another root", [](LogicalFile& f) { f.setXml("<e57root/>"); }, ReaderRefusal::kUnreadable,
         "E57 XML's root element is <e57root>, not <e57Root>"},
        {"a points section past the end",
         [](LogicalFile& f) {
             const std::string text = f.xml();
             // Finds the digits between the quotes of the first fileOffset, whatever the writer
             // put there, to replace them with an offset far past the end.
             const size_t at = text.find("fileOffset=\"") + 12;
             f.replaceInXml(text.substr(at, text.find('"', at) - at), "99999999");
         },
         ReaderRefusal::kUnreadable, "E57 scan 1 (\"scan\"): its points section at byte 99,999,999 lies past the end"},
        {"a minimum above the maximum",
         [](LogicalFile& f) {
             f.replaceInXml("<colorRed type=\"Integer\" minimum=\"0\"", "<colorRed type=\"Integer\" minimum=\"300\"");
         },
         ReaderRefusal::kUnreadable, "field colorRed has its minimum 300 above its maximum 255: no bit width fits it"},
        {"a precision of half",
         [](LogicalFile& f) {
             f.replaceInXml("<colorRed type=\"Integer\" minimum=\"0\" maximum=\"255\"/>",
                            "<colorRed type=\"Float\" precision=\"half\"/>");
         },
         ReaderRefusal::kUnreadable, "field colorRed has precision \"half\", neither single nor double"},
        {"a number that is none", [](LogicalFile& f) { f.replaceInXml("maximum=\"255\"", "maximum=\"2x5\""); },
         ReaderRefusal::kUnreadable, "colorRed's maximum is not a number: \"2x5\""},
        {"another codec",
         [](LogicalFile& f) {
             f.replaceInXml("</codecs>",
                            "<vectorChild type=\"Structure\"><zipCodec type=\"Structure\"/></vectorChild></codecs>");
         },
         ReaderRefusal::kUnsupported, "its points are coded with a codec other than bit packing"},
        {"more records than the data holds",
         [](LogicalFile& f) { f.replaceInXml("recordCount=\"200\"", "recordCount=\"100000\""); },
         ReaderRefusal::kUnreadable, "records need"},
        {"another section id", [](LogicalFile& f) { f.bytes[f.sectionAt()] = 2; }, ReaderRefusal::kUnreadable,
         "is not a compressed vector section (id 2)"},
        {"a section longer than the file",
         [](LogicalFile& f) { f.set<uint64_t>(f.sectionAt() + 8, uint64_t{1} << 40); }, ReaderRefusal::kUnreadable,
         "claims 1,099,511,627,776 bytes, past the end of the file"},
        {"a first data packet outside the section", [](LogicalFile& f) { f.set<uint64_t>(f.sectionAt() + 16, 0); },
         ReaderRefusal::kUnreadable, "has its first data packet at byte 0, outside the section"},
        {"a packet shorter than a packet's header", [](LogicalFile& f) { f.set<uint16_t>(f.firstPacketAt() + 2, 0); },
         ReaderRefusal::kUnreadable, "its packet at byte 80 is 1 bytes long, shorter than a packet's header"},
        {"a packet of unknown type", [](LogicalFile& f) { f.bytes[f.firstPacketAt()] = 7; }, ReaderRefusal::kUnreadable,
         "its packet at byte 80 is of unknown type 7"},
        {"a packet longer than its section", [](LogicalFile& f) { f.set<uint16_t>(f.firstPacketAt() + 2, 0xFFFF); },
         ReaderRefusal::kUnreadable, "its packet at byte 80 (65,536 bytes) runs past the end of its section"},
        {"a packet shorter than its buffers", [](LogicalFile& f) { f.set<uint16_t>(f.firstPacketAt() + 6, 0xFFFF); },
         ReaderRefusal::kUnreadable, "its data packet at byte 80 is"},
        {"a packet with another number of bytestreams",
         [](LogicalFile& f) { f.set<uint16_t>(f.firstPacketAt() + 4, 3); }, ReaderRefusal::kUnreadable,
         "its packet at byte 80 holds 3 bytestreams, its records have 7 fields"},
        {"a stream shorter than its records", [](LogicalFile& f) { f.set<uint16_t>(f.firstPacketAt() + 6, 10); },
         ReaderRefusal::kUnreadable, "its bytestream 1 holds 10 bytes, its 200 records need"},
    };
    Testing::ScratchDir dir;
    writeSmallScan(dir.file("good.e57"));
    const LogicalFile good = LogicalFile::of(dir.file("good.e57"));
    ASSERT_EQ(good.firstPacketAt(), 80u);  // the header, the section header: the offsets the cases name
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that edits do not add up.
        LogicalFile f = good;
        c.edit(f);
        f.write(dir.file("bad.e57"));
        E57Reader reader;
        EXPECT_FALSE(reader.open(dir.wide("bad.e57").c_str()));
        EXPECT_EQ(reader.refusal(), c.refusal);
        EXPECT_NE(reader.refusalText().find(c.cause), std::string::npos) << reader.refusalText();
        double a[3], b[3];
        // Starts at 1, so the 0 expected below must come from getInfo: a refused file offers no
        // points and no ranges.
        uint64_t count = 1;
        int32_t mask = 1;
        reader.getInfo(a, b, count, mask);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(reader.rangeCount(), 0u);
    }
}

TEST(E57Reader, APageThatFailsItsChecksumFailsTheOpenOrTheRead) {
    Testing::ScratchDir dir;
    // Enough points that page 10, damaged below, lies within the scan's data.
    writeSmallScan(dir.file("scan.e57"), 20000);
    const std::string good = Testing::readFileBytes(dir.file("scan.e57"));
    // The XML's last page: the open fails.
    std::string bad = good;
    // Flips one bit at byte 924 of the last page, inside its 1020 bytes of data. The raw bytes are
    // edited here, not a LogicalFile, so the stored checksum no longer fits.
    bad[bad.size() - 100] ^= 0x10;
    ASSERT_TRUE(Testing::writeFileBytes(dir.file("bad.e57"), bad));
    E57Reader reader;
    EXPECT_FALSE(reader.open(dir.wide("bad.e57").c_str()));
    // Pages are numbered from 0 in the messages.
    const uint64_t last = good.size() / 1024 - 1;
    EXPECT_NE(reader.refusalText().find("E57 page " + std::to_string(last) + " (bytes "), std::string::npos)
        << reader.refusalText();
    EXPECT_NE(reader.refusalText().find(") fails its checksum: computed 0x"), std::string::npos);

    // A page inside a packet, which the open does not read: the read fails.
    bad = good;
    bad[10 * 1024 + 100] ^= 0x01;
    ASSERT_TRUE(Testing::writeFileBytes(dir.file("bad.e57"), bad));
    // The same reader opens again after its refusal, so this also checks that a failed open leaves
    // it usable.
    ASSERT_TRUE(reader.open(dir.wide("bad.e57").c_str())) << reader.refusalText();
    try {
        readPerPoint(reader);
        // Reached if nothing was thrown; without it, a reader that ignored the checksum would
        // pass.
        ADD_FAILURE() << "the damaged page was read";
    } catch (const SourceReadError& e) {
        EXPECT_NE(std::string(e.what()).find("E57 page 10 (bytes 10,240 to 11,263) fails its checksum"),
                  std::string::npos)
            << e.what();
    }
    // And through the conversion, with the source named.
    ConversionReport report;
    // Held in a variable because sources keeps a pointer into it during the call.
    const std::u16string source = dir.wide("bad.e57");
    const char16_t* sources[] = {source.c_str()};
    // The file opens and fails later, so the status is a read error, and the failure text puts the
    // file's name before the page.
    EXPECT_EQ(convertSourcesToPCG(sources, 1, dir.wide("out.pcg").c_str(), nullptr, nullptr, &report),
              kEngineReadError);
    EXPECT_NE(report.failure.find("bad.e57: E57 page 10 "), std::string::npos) << report.failure;
    // A conversion that fails midway must not leave an output file behind.
    EXPECT_FALSE(fs::exists(dir.file("out.pcg")));
}

TEST(E57Reader, CoordinateMetadataImagesAndScansWithoutCoordinates) {
    const struct {
        const char* metadata;
        // 0 stands for no code found.
        uint32_t epsg;
        // Whether the metadata is kept as WKT. The third case has both: the text is kept and its
        // code is taken from the AUTHORITY entry.
        bool wkt;
        const char* warning;
    } cases[] = {
        {"EPSG:32632", 32632, false, nullptr},
        {"urn:ogc:def:crs:EPSG::2056", 2056, false, nullptr},
        {"PROJCS[\"WGS 84 / UTM zone 32N\",GEOGCS[\"WGS 84\"],AUTHORITY[\"EPSG\",\"32632\"]]", 32632, true, nullptr},
        {"somewhere in Europe", 0, false,
         "its coordinate metadata \"somewhere in Europe\" is neither WKT nor an EPSG code and is not kept"},
    };
    Testing::ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata);
        E57Writer writer;
        Tamber::E57WriterOptions options;
        options.coordinateMetadata = c.metadata;
        options.images = 2;
        ASSERT_TRUE(writer.open(dir.file("scan.e57"), options));
        writeScan(writer, E57ScanOptions{}, 10, 1);
        ASSERT_TRUE(writer.finish());
        E57Reader reader;
        ASSERT_TRUE(reader.open(dir.wide("scan.e57").c_str())) << reader.refusalText();
        EXPECT_EQ(reader.coordinateSystem().epsg(), c.epsg);
        EXPECT_EQ(reader.coordinateSystem().wkt.empty(), !c.wkt);
        // The whole list is compared, so an extra warning or another order fails too: the one on
        // the metadata comes before the one on the images.
        std::vector<std::string> expected;
        if (c.warning) expected.push_back(c.warning);
        expected.push_back("its 2 images (images2D) are not imported");
        EXPECT_EQ(reader.warnings(), expected);
    }
    // The code reaches the import's sidecar.
    {
        E57Writer writer;
        Tamber::E57WriterOptions options;
        options.coordinateMetadata = "EPSG:32632";
        ASSERT_TRUE(writer.open(dir.file("coded.e57"), options));
        writeScan(writer, E57ScanOptions{}, 10, 1);
        ASSERT_TRUE(writer.finish());
        ASSERT_EQ(convertToPCG(dir.wide("coded.e57").c_str(), dir.wide("out.pcg").c_str(), nullptr), kEngineOk);
        const std::string sidecar = Testing::readFileBytes(dir.file("out.pcg.srs.json"));
        // The line breaks on both sides pin the whole line, so a longer number or a further entry
        // after it would not match.
        EXPECT_NE(sidecar.find("\n  \"epsg\": 32632\n"), std::string::npos) << sidecar;
    }

    // A scan without coordinates is left out, with a word.
    E57Writer writer;
    ASSERT_TRUE(writer.open(dir.file("scans.e57")));
    // Its points are not kept for comparison, since this is the scan that loses its coordinates
    // below.
    writeScan(writer, E57ScanOptions{}, 10, 1);
    const auto kept = writeScan(writer, E57ScanOptions{}, 10, 2);
    ASSERT_TRUE(writer.finish());
    LogicalFile f = LogicalFile::of(dir.file("scans.e57"));
    // Renames the field in the first scan alone, leaving it x and z without y. The new name has
    // the same length, and the second scan stays whole.
    f.replaceInXml("cartesianY", "cartesianW");
    f.write(dir.file("scans.e57"));
    E57Reader reader;
    ASSERT_TRUE(reader.open(dir.wide("scans.e57").c_str())) << reader.refusalText();
    // The document lists the scans that are kept, while the warning below still numbers the
    // dropped one by its place in the file, counting from 1.
    EXPECT_EQ(reader.document().scans.size(), 1u);
    EXPECT_EQ(mismatches(readPerPoint(reader), kept), 0u);
    EXPECT_EQ(
        reader.warnings(),
        std::vector<std::string>{"E57 scan 1 (\"scan\") has no cartesian or spherical coordinates and is left out"});
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
