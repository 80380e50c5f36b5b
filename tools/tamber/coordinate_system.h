// The coordinate system of a scan or of an imported PCG file, as tamber shows
// it and writes it back: read from a LAS/LAZ header or from the import's
// sidecar ("scan.pcg.srs.json"), named through PROJ (EPSG code and name), and
// turned into the LAS records that carry it in a streamed LAS file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/scan/las_writer.h"

namespace Tamber {

struct CoordinateSystem {
    uint32_t epsg = 0;              // 0: unknown
    std::string wkt;                // as stored
    std::vector<uint16_t> geoKeys;  // GeoTIFF key directory
    std::vector<double> geoDoubles;
    std::string geoAscii;
    bool empty() const { return wkt.empty() && geoKeys.empty() && epsg == 0; }
};

// The name of the sidecar beside `pcgPath` ("scan.pcg.srs.json").
std::string srsSidecarName(const std::string& pcgPath);

// The system the import kept beside the PCG file `pcgPath`: that of its
// pending sidecar when that names the file as it is, else that of its sidecar
// when that names it (or names no file, as sidecars written before they did);
// nothing when neither does. A sidecar that names another file (the PCG file
// was replaced without it) gives nothing and a sentence for `warning`. Throws
// CommandError when the sidecar exists but cannot be read as one.
std::optional<CoordinateSystem> readSrsSidecar(const std::string& pcgPath, std::string& warning);

// The text of the sidecar readSrsSidecar takes its system from.
std::optional<std::string> srsSidecarText(const std::string& pcgPath, std::string& warning);

// Once the PCG file `pcgPath` is complete: gives it the sidecar `text` (of
// another file, whose system it takes over) rewritten to name `pcgPath` as it
// now is; without a text, removes its sidecar. Until the new sidecar has its
// name, the old one names another file and gives no system. Throws
// CommandError naming the sidecar when that fails.
void replaceSrsSidecar(const std::string& pcgPath, const std::optional<std::string>& text);

// The same as readSrsSidecar, printing the warning.
std::optional<CoordinateSystem> importedCoordinateSystem(const std::string& pcgPath);

// The system a LAS or LAZ file's records declare (empty when none).
CoordinateSystem lasFileCoordinateSystem(const std::string& path);

// What PROJ makes of it: the EPSG code (the stored one, or the one PROJ
// identifies the WKT with at high confidence), the system's name, and the
// unit of its horizontal axes as PROJ names it ("metre", "US survey foot",
// "foot", "degree", ...); empty name and unit when PROJ knows neither.
struct CoordinateSystemInfo {
    uint32_t epsg = 0;
    std::string name;
    std::string unit;
    bool angular() const { return unit == "degree" || unit.rfind("degree ", 0) == 0 || unit == "grad"; }
};
CoordinateSystemInfo nameCoordinateSystem(const CoordinateSystem& crs);

// The "coordinates" line of a scan's summary (and its "unit" line when PROJ
// names one), as `info` prints it for every scan format.
void printScanCoordinates(const CoordinateSystem& crs, const CoordinateSystemInfo& named);

// A unit as a label shows it: "m", "ft", "US ft", "deg"; the name itself
// for another unit; empty for an unknown one.
std::string unitSymbol(const std::string& unit);

// One system by meaning: the same EPSG code, or the same WKT once
// normalised (the engine's rule for the sources of one import).
bool sameCoordinateSystem(const CoordinateSystem& a, const CoordinateSystem& b);

// The LAS records and header settings that carry `crs` in a written file:
// GeoTIFF keys (with the WKT beside them) in a LAS 1.2 file when there are
// keys; else the WKT record in a LAS 1.4 file with the WKT bit of the global
// encoding set; a WKT text longer than a record holds goes to an extended
// record (LAS 1.4). An EPSG code alone is written as the WKT PROJ gives for it.
// For point formats 6 to 10 (options.pointFormat) the WKT bit is set and the
// WKT made from the EPSG code where there is no text; keys stay beside it.
void addCoordinateSystem(const CoordinateSystem& crs, LasWriterOptions& options);

}  // namespace Tamber
