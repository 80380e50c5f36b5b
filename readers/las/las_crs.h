// The coordinate system of a LAS file as its records store it: the OGC WKT
// text (record 2112) and the GeoTIFF keys (34735 directory, 34736 doubles,
// 34737 ASCII), all of user id "LASF_Projection". Kept as stored, so that it
// can be written back unchanged; the EPSG code is derived where the records
// name one.
//
// A WKT record of another user id (some writers add a copy under their own
// name) is taken only when no "LASF_Projection" WKT record exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace Norvik::PointCloudEngine {

struct LasVariableRecord;

struct LasCoordinateSystem {
    static constexpr uint16_t kWktRecord = 2112;
    static constexpr uint16_t kGeoKeyDirectory = 34735;
    static constexpr uint16_t kGeoDoubleParams = 34736;
    static constexpr uint16_t kGeoAsciiParams = 34737;
    // Payloads larger than this are not taken (a WKT text is a few KB).
    static constexpr uint64_t kMaxPayload = 1 << 20;

    std::string wkt;                // without trailing NULs
    std::vector<uint16_t> geoKeys;  // the key directory as stored, in 16-bit words
    std::vector<double> geoDoubles;
    std::string geoAscii;  // as stored, NULs and '|' separators included
    // A code the source gives as such rather than in records (an E57 file's
    // "EPSG:n" metadata); 0 when none.
    uint32_t epsgCode = 0;

    bool empty() const { return wkt.empty() && geoKeys.empty() && epsgCode == 0; }

    // The EPSG code the source names, 0 when none: the code given as such,
    // else the projected system of the GeoTIFF keys (key 3072), else their
    // geographic one (key 2048), else the authority of the WKT's outermost
    // system (AUTHORITY["EPSG","n"] or ID["EPSG",n]). Codes 0 and 32767
    // (user-defined) are not codes.
    uint32_t epsg() const;

    // Same system: the same EPSG code when both name one; else, when both
    // carry a WKT text, the same text once normalised (normaliseWkt); else
    // the same records.
    bool sameAs(const LasCoordinateSystem& other) const;
};

// A WKT text in a form that two spellings of one system share: keywords and
// names in upper case, white space outside names dropped, runs of spaces and
// underscores inside names as one space ("GRS_1980" and "GRS 1980" are one
// name), numbers by their value ("6378137.0" is "6378137").
std::string normaliseWkt(const std::string& wkt);

// The EPSG code of a GeoTIFF key directory or of a WKT text (0 when none).
uint32_t epsgOfGeoKeys(const std::vector<uint16_t>& keys);
uint32_t epsgOfWkt(const std::string& wkt);

// Reads the coordinate system records among `records` from the file; a
// record that cannot be read is left out, with a sentence in `warnings`.
LasCoordinateSystem readLasCoordinateSystem(Platform::File& file, const std::vector<LasVariableRecord>& records,
                                            std::vector<std::string>& warnings);

}  // namespace Norvik::PointCloudEngine
