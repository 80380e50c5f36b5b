// The coordinate system of an import, kept beside the PCG file: the PCG
// format has no place for it, so an import whose sources declare one writes
// "<destination>.srs.json" (for "scan.pcg": "scan.pcg.srs.json").
//
// The sidecar is a JSON object; every member is optional:
//   "epsg":    the EPSG code the records name (a number),
//   "wkt":     the OGC WKT text as stored (LAS record 2112),
//   "geotiff": {"keys": [16-bit words of the key directory, record 34735],
//               "doubles": [record 34736], "ascii": "record 34737"}.
// Texts are the stored bytes; bytes outside ASCII are written as the code
// points of the same value (as Latin-1), control bytes as \u escapes.
//
// The sources of one import must agree: a source that declares a system
// other than another source's makes the import fail (a source that declares
// none agrees with any). The sidecar exists exactly while the PCG file of a
// successful import with a coordinate system does: it is written as an output
// that is named right after the PCG file, a failed import leaves both as they
// were, and an import without one removes a sidecar left by an earlier import
// to the same destination.
#pragma once

#include <string>
#include <vector>

#include "platform/file.h"
#include "readers/las/las_crs.h"
#include "readers/reader.h"

namespace Norvik::PointCloudEngine {

// The sidecar path of a destination.
std::u16string srsSidecarPath(const char16_t* destinationPath);

// The one system the open readers declare (empty when none does); false when
// two of them declare different ones.
bool commonCoordinateSystem(const std::vector<IReader*>& readers, LasCoordinateSystem& common);

// The sidecar's text.
std::string srsSidecarJson(const LasCoordinateSystem& crs);

// Writes the sidecar of `crs` for the destination into `out`, an output that
// takes the sidecar's name only when committed (`out` stays empty when `crs`
// is). False when the sidecar could not be written.
bool writeSrsSidecar(const char16_t* destinationPath, const LasCoordinateSystem& crs, Platform::OutputFilePtr& out);

// Once the PCG file has been committed: gives the written sidecar its name,
// or removes a stale one when there is none to write. False when naming it
// failed.
bool commitSrsSidecar(const char16_t* destinationPath, Platform::OutputFilePtr& sidecar);

}  // namespace Norvik::PointCloudEngine
