// The LAS records that carry a coordinate system: which version, which
// records, and the global encoding's WKT bit, for keys, WKT, both, a code
// alone and a WKT text too long for a record. And which of the sidecars
// beside a PCG file belongs to it.
#include "tools/tamber/coordinate_system.h"

#include <gtest/gtest.h>

#include <fstream>

#include "pcg/pcg_fingerprint.h"
#include "platform/platform.h"
#include "testing/test_support.h"
#include "tools/tamber/command_error.h"

namespace Tamber {
namespace {

using Norvik::PointCloudEngine::PcgFingerprint;

void put(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The sidecar of the file of fingerprint `f` naming `epsg`.
std::string sidecarFor(const PcgFingerprint& f, uint32_t epsg) {
    return "{\"pcg\": {\"size\": " + std::to_string(f.size) + ", \"digest\": \"" +
           Norvik::PointCloudEngine::digestText(f.digest) + "\"}, \"epsg\": " + std::to_string(epsg) + "}";
}

// The pending sidecar is taken when it names the file, else the sidecar when
// it names it or no file; a sidecar of another file gives nothing but a
// warning, and one that is not JSON fails.
TEST(CoordinateSystem, TheSidecarThatNamesTheFileIsTaken) {
    Norvik::Testing::ScratchDir dir;
    const std::string pcg = dir.file("a.pcg").string();
    put(pcg, std::string(3 << 19, 'p') + "the end");  // both ends are read
    PcgFingerprint file, other;
    {
        auto f = Norvik::Platform::Platform::system().openForReading(Norvik::Testing::widen(pcg));
        ASSERT_TRUE(f && pcgFingerprint(*f, file));
    }
    other = file;
    other.digest ^= 1;
    PcgFingerprint longer = file;
    ++longer.size;
    const std::string none;  // no such file
    const struct {
        const char* what;
        std::string sidecar, pending;
        uint32_t epsg;  // 0: nothing
        bool warns;
    } cases[] = {
        {"neither", none, none, 0, false},
        {"the sidecar names the file", sidecarFor(file, 26910), none, 26910, false},
        {"a sidecar that names no file", "{\"epsg\": 4326}", none, 4326, false},
        {"a sidecar of another file", sidecarFor(other, 26910), none, 0, true},
        {"a sidecar of a file of another length", sidecarFor(longer, 26910), none, 0, true},
        {"the pending one names the file", sidecarFor(other, 26910), sidecarFor(file, 26911), 26911, false},
        {"the pending one names the file, no sidecar", none, sidecarFor(file, 26911), 26911, false},
        {"the pending one names another file", sidecarFor(file, 26910), sidecarFor(other, 26911), 26910, false},
        {"a pending one that names no file", sidecarFor(file, 26910), "{\"epsg\": 4326}", 26910, false},
        {"a pending one that is not JSON", sidecarFor(file, 26910), "{\"pcg", 26910, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(pcg + ".srs.json");
        std::filesystem::remove(dir.file(".a.pcg.srs.json.pending"));
        if (!c.sidecar.empty()) put(pcg + ".srs.json", c.sidecar);
        if (!c.pending.empty()) put(dir.file(".a.pcg.srs.json.pending"), c.pending);
        std::string warning;
        const auto crs = readSrsSidecar(pcg, warning);
        EXPECT_EQ(crs.has_value(), c.epsg != 0);
        if (crs) {
            EXPECT_EQ(crs->epsg, c.epsg);
        }
        EXPECT_EQ(!warning.empty(), c.warns) << warning;
        if (c.warns) {
            EXPECT_NE(warning.find(pcg + ".srs.json"), std::string::npos) << warning;
        }
    }
    put(pcg + ".srs.json", "{\"epsg\": ");
    std::string warning;
    EXPECT_THROW(readSrsSidecar(pcg, warning), CommandError);
}

TEST(CoordinateSystem, LasRecordsCarryIt) {
    CoordinateSystem keys, wkt, both, code, longWkt;
    keys.geoKeys = {1, 1, 0, 1, 3072, 0, 1, 26910};
    keys.geoAscii = "NAD83|";
    wkt.wkt = "GEOGCS[\"x\"]";
    both = keys;
    both.wkt = wkt.wkt;
    code.epsg = 4326;
    longWkt.wkt = std::string(70000, 'w');
    struct Case {
        const char* what;
        const CoordinateSystem& crs;
        uint8_t minor;
        uint16_t wktBit;
        std::vector<uint16_t> records, extended;
    } cases[] = {
        {"keys", keys, 2, 0, {34735, 34737}, {}},       {"wkt", wkt, 4, 16, {2112}, {}},
        {"both", both, 2, 0, {34735, 34737, 2112}, {}}, {"EPSG code alone", code, 4, 16, {2112}, {}},
        {"long wkt", longWkt, 4, 16, {}, {2112}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LasWriterOptions o;
        addCoordinateSystem(c.crs, o);
        EXPECT_EQ(o.versionMinor, c.minor);
        EXPECT_EQ(o.globalEncoding & 16, c.wktBit);
        std::vector<uint16_t> ids, extendedIds;
        for (const auto& r : o.records) ids.push_back(r.recordId);
        for (const auto& r : o.extendedRecords) extendedIds.push_back(r.recordId);
        EXPECT_EQ(ids, c.records);
        EXPECT_EQ(extendedIds, c.extended);
    }
    // The WKT record is the text with its terminating zero.
    LasWriterOptions o;
    addCoordinateSystem(wkt, o);
    ASSERT_EQ(o.records.size(), 1u);
    EXPECT_EQ(std::string(o.records[0].payload.begin(), o.records[0].payload.end()), wkt.wkt + '\0');
}

// The horizontal unit as PROJ derives it, for codes, keys and a WKT text.
TEST(CoordinateSystem, UnitsComeFromTheSystem) {
    struct Case {
        uint32_t epsg;
        const char* wkt;
        const char* unit;
        const char* symbol;
    } cases[] = {
        {26910, "", "metre", "m"},              // UTM zone 10N
        {2992, "", "foot", "ft"},               // Oregon Lambert, international feet
        {2249, "", "US survey foot", "US ft"},  // Massachusetts, US survey feet
        {4326, "", "degree", "deg"},
        {0,
         "PROJCS[\"x\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\",SPHEROID[\"GRS 1980\",6378137,"
         "298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Lambert_"
         "Conformal_Conic_2SP\"],PARAMETER[\"standard_parallel_1\",43],PARAMETER[\"standard_parallel_2\",45.5],"
         "PARAMETER[\"latitude_of_origin\",41.75],PARAMETER[\"central_meridian\",-120.5],PARAMETER[\"false_"
         "easting\",1312335.958],PARAMETER[\"false_northing\",0],UNIT[\"foot\",0.3048]]",
         "foot", "ft"},
        {0, "", "", ""},
    };
    for (const auto& c : cases) {
        CoordinateSystem crs;
        crs.epsg = c.epsg;
        crs.wkt = c.wkt;
        const CoordinateSystemInfo info = nameCoordinateSystem(crs);
        EXPECT_EQ(info.unit, c.unit) << c.epsg << " " << c.wkt;
        EXPECT_EQ(unitSymbol(info.unit), c.symbol);
    }
    CoordinateSystem geographic, projected;
    geographic.epsg = 4326;
    projected.epsg = 26910;
    EXPECT_TRUE(nameCoordinateSystem(geographic).angular());
    EXPECT_FALSE(nameCoordinateSystem(projected).angular());
}

}  // namespace
}  // namespace Tamber
