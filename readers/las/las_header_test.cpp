// readLasHeader and the coordinate system records: the records found between
// the header and the points and after the points, damaged record lists, and
// the EPSG code named by GeoTIFF keys or WKT.
#include "readers/las/las_header.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/text.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"

namespace Norvik::PointCloudEngine {
namespace {

using Tamber::LasWriterRecord;

// Stores each word low byte first, the order LAS and GeoTIFF key records use: 26910 (0x691E)
// becomes 0x1E, 0x69. The comma joins the two pushes into one loop body, so splitting them needs
// braces.
std::vector<uint8_t> words(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> b;
    for (uint16_t v : values) b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
    return b;
}
// Takes the characters without a terminating NUL, so "abc" makes a payload of exactly 3 bytes, the
// length the record test expects.
std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// A file that cannot be opened comes back as too short, which fails the callers' check for
// kLasHeaderOk. The path is opened afresh on every call, so bytes patched between two calls are
// seen by the second.
LasHeaderStatus readHeaderOf(const std::filesystem::path& path, LasHeader& header) {
    auto file = Platform::Platform::current().openForReading(Testing::widen(path));
    if (!file) return kLasHeaderTooShort;
    return readLasHeader(*file, header);
}

// A projected system by GeoTIFF keys (EPSG 26910), 1 double, an ASCII name.
const std::vector<uint8_t> kKeys = words({1, 1, 0, 3, 1024, 0, 1, 1, 3072, 0, 1, 26910, 3073, 34737, 5, 0});

// Writes one format 6 point with records on both sides of it, reads the header back, and checks
// the list, the payload positions and which of the competing coordinate system records is taken.
TEST(LasHeader, ReadsRecordsAndTheCoordinateSystemBeforeAndAfterThePoints) {
    Testing::ScratchDir scratch;
    const auto path = scratch.file("crs.las");
    Tamber::LasWriterOptions o;
    o.pointFormat = 6;
    // The second payload is the double 1.0, low byte first (0x3FF0000000000000). The "liblas"
    // record is a decoy: it carries WKT under the same record id, 2112, but under another user id.
    o.records = {{"LASF_Projection", 34735, "keys", kKeys},
                 {"LASF_Projection", 34736, "", {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
                 {"other", 7, "not mine", text("abc")},
                 {"liblas", 2112, "copy", text("PROJCS[\"copy\"]")}};
    o.extendedRecords = {{"LASF_Projection", 2112, "wkt", text("PROJCS[\"x\",AUTHORITY[\"EPSG\",\"26910\"]]\0")}};
    Tamber::LasWriter writer;
    ASSERT_TRUE(writer.open(path, o));
    ASSERT_TRUE(writer.write({}));
    ASSERT_TRUE(writer.finish());

    LasHeader h;
    ASSERT_EQ(readHeaderOf(path, h), kLasHeaderOk);
    EXPECT_EQ(h.versionMinor, 4);
    EXPECT_EQ(h.headerSize, 375);
    EXPECT_EQ(h.pointCount, 1u);
    // Four records before the points and one after them. The extended one comes last, so it is
    // index 4 below.
    ASSERT_EQ(h.records.size(), 5u);
    EXPECT_EQ(h.records[2].userId, "other");
    EXPECT_EQ(h.records[2].recordId, 7);
    EXPECT_EQ(h.records[2].description, "not mine");
    EXPECT_EQ(h.records[2].payloadLength, 3u);
    const auto bytes = Testing::fileBytes(path);
    // The payload offset counts from the start of the file and points past the record's own
    // header, at the first byte of "abc".
    EXPECT_EQ(bytes[h.records[2].payloadOffset], 'a');
    EXPECT_TRUE(h.records[4].extended);
    // The points end where the extended records start, not at the end of the file. The single
    // format 6 record accounts for the 30 bytes in between.
    EXPECT_EQ(h.pointDataEnd, h.extendedOffset);
    EXPECT_EQ(h.pointDataEnd, h.pointDataOffset + 30u);

    // The LASF_Projection WKT wins over the copy of another writer.
    EXPECT_EQ(h.crs.wkt, "PROJCS[\"x\",AUTHORITY[\"EPSG\",\"26910\"]]");
    // Keys are counted in 16-bit words, and kKeys holds bytes: 32 bytes are 16 words.
    EXPECT_EQ(h.crs.geoKeys.size(), kKeys.size() / 2);
    EXPECT_EQ(h.crs.geoDoubles, std::vector<double>{1.0});
    EXPECT_EQ(h.crs.epsg(), 26910u);
}

// A record list the header miscounts, or whose record runs past the point
// data, ends there, and the records left unread are named.
TEST(LasHeader, ADamagedRecordListEndsWithAWarning) {
    Testing::ScratchDir scratch;
    const auto path = scratch.file("damaged.las");
    Tamber::LasWriterOptions o;
    o.records = {{"LASF_Projection", 34735, "", kKeys}, {"LASF_Projection", 2112, "", text("GEOGCS[]")}};
    Tamber::LasWriter writer;
    ASSERT_TRUE(writer.open(path, o));
    // No point is written, so the point data is empty. That is no error for the header check; the
    // offset to the point data need only not lie past the end of the file.
    ASSERT_TRUE(writer.finish());
    // The same header object is passed to three reads. The shorter list and the single warning of
    // the last read therefore also show that nothing is left over from the reads before it.
    LasHeader h;
    ASSERT_EQ(readHeaderOf(path, h), kLasHeaderOk);
    EXPECT_TRUE(h.recordWarnings.empty());
    // A record is a 54-byte header and its payload. The keys take 32 bytes, so the second record
    // starts at 227 + 54 + 32 = 313, and with the 8 characters of "GEOGCS[]" the point data starts
    // at 313 + 54 + 8 = 375.
    const uint64_t second = 227 + 54 + kKeys.size(), pointData = second + 54 + 8;
    Testing::patchValue<uint32_t>(path, 100, 0xFFFFFFFF);  // far more records than there are
    ASSERT_EQ(readHeaderOf(path, h), kLasHeaderOk);
    EXPECT_EQ(h.records.size(), 2u);
    EXPECT_EQ(h.recordWarnings,
              std::vector<std::string>{"the header counts 4,294,967,295 variable length records, 2 are read: the 3rd "
                                       "(at byte " +
                                       std::to_string(pointData) +
                                       ") has no room for its 54-byte header before the point data at byte " +
                                       std::to_string(pointData)});
    // The second record's length reaches past the point data: the list ends before it.
    Testing::patchValue<uint32_t>(path, 100, 2);
    // The payload length is a 16-bit field at byte 20 of the record header, after 2 reserved
    // bytes, the 16-byte user id and the 2-byte record id. With 9 instead of 8 the record ends at
    // 376, one byte past the point data offset.
    Testing::patchValue<uint16_t>(path, second + 20, 9);
    ASSERT_EQ(readHeaderOf(path, h), kLasHeaderOk);
    EXPECT_EQ(h.records.size(), 1u);
    EXPECT_EQ(h.recordWarnings,
              std::vector<std::string>{"the header counts 2 variable length records, 1 is read: the 2nd (at byte " +
                                       std::to_string(second) + ", \"LASF_Projection\" 2112) ends at byte " +
                                       std::to_string(pointData + 1) + ", past the point data at byte " +
                                       std::to_string(pointData)});
    // The WKT went with the dropped second record, while the keys of the first still give the
    // code.
    EXPECT_TRUE(h.crs.wkt.empty());
    EXPECT_EQ(h.crs.epsg(), 26910u);
}

// A coordinate system record too large to read is left out, and named.
TEST(LasHeader, AnOversizedCoordinateSystemRecordIsAWarning) {
    Testing::ScratchDir scratch;
    const auto path = scratch.file("large-wkt.las");
    Tamber::LasWriterOptions o;
    o.pointFormat = 6;
    o.records = {{"LASF_Projection", 34735, "", kKeys}};
    // One byte over the limit of 1 << 20 = 1,048,576. It has to be an extended record, because the
    // 16-bit length of an ordinary one ends at 65,535.
    o.extendedRecords = {{"LASF_Projection", 2112, "wkt", std::vector<uint8_t>((1 << 20) + 1, 'x')}};
    Tamber::LasWriter writer;
    ASSERT_TRUE(writer.open(path, o));
    ASSERT_TRUE(writer.write({}));
    ASSERT_TRUE(writer.finish());
    LasHeader h;
    ASSERT_EQ(readHeaderOf(path, h), kLasHeaderOk);
    // The oversized record is still listed with its offset and length; what is left out is its
    // payload, so `crs` holds no WKT.
    ASSERT_EQ(h.records.size(), 2u);
    EXPECT_EQ(h.recordWarnings,
              std::vector<std::string>{"the coordinate system record \"LASF_Projection\" 2112 at byte " +
                                       Platform::groupedCount(h.records[1].payloadOffset) +
                                       " is left out: its 1,048,577 bytes are more than the 1,048,576 read"});
    EXPECT_TRUE(h.crs.wkt.empty());
    EXPECT_EQ(h.crs.epsg(), 26910u);  // the keys hold
}

TEST(LasHeader, EpsgCodesOfKeysAndWkt) {
    // An empty key list gives 0, the value for no known code.
    EXPECT_EQ(epsgOfGeoKeys(LasCoordinateSystem{}.geoKeys), 0u);
    // Four words head the list, the last of them the number of entries. An entry is four words:
    // key, location, count, value. Location 0 means the value itself is stored, here 4326 for the
    // geographic key 2048.
    EXPECT_EQ(epsgOfGeoKeys({1, 1, 0, 1, 2048, 0, 1, 4326}), 4326u);
    // With both systems named, the projected one (key 3072) wins over the geographic one it is
    // based on (key 2048).
    EXPECT_EQ(epsgOfGeoKeys({1, 1, 0, 2, 2048, 0, 1, 4269, 3072, 0, 1, 26995}), 26995u);
    EXPECT_EQ(epsgOfGeoKeys({1, 1, 0, 2, 2048, 0, 1, 32767, 3072, 0, 1, 32767}), 0u);  // user-defined
    EXPECT_EQ(epsgOfGeoKeys({1, 1, 0, 5, 2048, 0, 1, 4326}), 4326u);                   // a count past the end
    EXPECT_EQ(epsgOfGeoKeys({1, 1, 0, 1, 3072, 34737, 1, 5}), 0u);                     // not stored inline
    // The code must belong to the outermost element. In the first case 4269 is the base system's
    // and 26915 the projection's own; in the second the nested elements alone have codes, so the
    // answer is 0. The third uses ID with an unquoted number, and the fourth merely spells an
    // authority within the name.
    struct Case {
        const char* wkt;
        uint32_t epsg;
    } cases[] = {
        {"PROJCS[\"a\",GEOGCS[\"b\",AUTHORITY[\"EPSG\",\"4269\"]],AUTHORITY[\"EPSG\",\"26915\"]]", 26915},
        {"PROJCS[\"a\",GEOGCS[\"b\",AUTHORITY[\"EPSG\",\"4269\"]],UNIT[\"m\",1,AUTHORITY[\"EPSG\",\"9001\"]]]", 0},
        {"GEOGCRS[\"WGS 84\",DATUM[\"x\"],ID[\"EPSG\",4326]]", 4326},
        {"PROJCS[\"AUTHORITY[\\\"EPSG\\\",\\\"1\\\"]\"]", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(epsgOfWkt(c.wkt), c.epsg) << c.wkt;
}

// One system spelled two ways is one system; two systems are two, however alike.
TEST(LasHeader, CoordinateSystemsAreComparedByMeaning) {
    // Leaves the GeoTIFF keys empty, so that the comparison rests on the WKT alone.
    const auto wktOnly = [](const char* wkt) {
        LasCoordinateSystem crs;
        crs.wkt = wkt;
        return crs;
    };
    // Carries no authority, so no EPSG code can decide and the texts themselves are compared.
    const char* base =
        "PROJCS[\"NAD83 / Oregon GIC Lambert (ft)\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\","
        "SPHEROID[\"GRS 1980\",6378137,298.257222101]]],UNIT[\"foot\",0.3048]]";
    // The first two differ from the base in spacing, line breaks, letter case, underscores for
    // blanks in names and trailing zeros of numbers, and stay the same system. The last two change
    // a value: a foot of 0.304800609601219 instead of 0.3048, and a flattening cut to 298.2572221,
    // which must not pass as rounding.
    struct Case {
        const char* other;
        bool same;
    } cases[] = {
        {"PROJCS[\"NAD83 / Oregon GIC Lambert (ft)\", GEOGCS[\"NAD83\", DATUM[\"North American Datum 1983\",\n"
         "  SPHEROID[\"GRS_1980\", 6378137.0, 298.257222101]]], UNIT[\"Foot\", 0.30480]]",
         true},
        {"projcs[\"NAD83 / Oregon GIC Lambert (ft)\",geogcs[\"NAD83\",datum[\"North_American_Datum_1983\","
         "spheroid[\"GRS 1980\",6378137,298.257222101]]],unit[\"foot\",0.3048]]",
         true},
        {"PROJCS[\"NAD83 / Oregon GIC Lambert (ft)\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\","
         "SPHEROID[\"GRS 1980\",6378137,298.257222101]]],UNIT[\"US survey foot\",0.304800609601219]]",
         false},
        {"PROJCS[\"NAD83 / Oregon GIC Lambert (ft)\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\","
         "SPHEROID[\"GRS 1980\",6378137,298.2572221]]],UNIT[\"foot\",0.3048]]",
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(wktOnly(base).sameAs(wktOnly(c.other)), c.same) << c.other;

    // Codes decide where both name one, whatever the texts say.
    LasCoordinateSystem a = wktOnly("GEOGCS[\"x\",AUTHORITY[\"EPSG\",\"4326\"]]");
    LasCoordinateSystem b = wktOnly("GEOGCS[\"y\",AUTHORITY[\"EPSG\",\"4326\"]]");
    EXPECT_TRUE(a.sameAs(b));
    // Now the name matches that of `a` and the code does not, the reverse of the case before.
    b.wkt = "GEOGCS[\"x\",AUTHORITY[\"EPSG\",\"4269\"]]";
    EXPECT_FALSE(a.sameAs(b));
}

// The real scans' coordinate systems, as their records name them.
TEST(LasHeader, RealScans) {
    const auto dir = Testing::sharedLasDir();
    if (dir.empty()) GTEST_SKIP() << "no real scans here";
    // `wkt` and `keys` say whether the scan holds that kind of record, and `records` counts the
    // ordinary and extended ones together.
    struct Case {
        const char* name;
        uint32_t epsg;
        bool wkt, keys;
        size_t records;
    } cases[] = {
        {"autzen_trim.las", 0, true, true, 5},  // user-defined keys, WKT without an authority
        {"epsg_4326.las", 4326, false, true, 3}, {"mvk-thin.las", 26995, false, true, 5},
        {"4_6_crop.las", 2903, false, true, 2},  {"test1_4.las", 2903, true, false, 2},
        {"simple.las", 0, false, false, 0},      {"garbage_nVariableLength.las", 0, false, false, 0},
    };
    for (const auto& c : cases) {
        // A scan missing from the directory is passed over, so a partial collection still tests
        // what it has.
        if (!std::filesystem::exists(dir / c.name)) continue;
        SCOPED_TRACE(c.name);
        LasHeader h;
        // A failed assertion leaves the whole test, so the scans after this one are then not
        // looked at.
        ASSERT_EQ(readHeaderOf(dir / c.name, h), kLasHeaderOk);
        EXPECT_EQ(h.crs.epsg(), c.epsg);
        EXPECT_EQ(!h.crs.wkt.empty(), c.wkt);
        EXPECT_EQ(!h.crs.geoKeys.empty(), c.keys);
        EXPECT_EQ(h.records.size(), c.records);
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
