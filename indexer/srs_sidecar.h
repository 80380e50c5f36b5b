// The coordinate system of an import, kept beside the PCG file: the PCG
// format has no place for it, so an import whose sources declare one writes
// "<destination>.srs.json" (for "scan.pcg": "scan.pcg.srs.json").
//
// The sidecar is a JSON object. Its first member names the PCG file it
// belongs to, by that file's fingerprint (pcg/pcg_fingerprint.h); every other
// member is optional:
//   "pcg":     {"size": the file's length, "digest": "16 hexadecimal digits"},
//   "epsg":    the EPSG code the records name (a number),
//   "wkt":     the OGC WKT text as stored (LAS record 2112),
//   "geotiff": {"keys": [16-bit words of the key directory, record 34735],
//               "doubles": [record 34736], "ascii": "record 34737"}.
// Texts are the stored bytes; bytes outside ASCII are written as the code
// points of the same value (as Latin-1), control bytes as \u escapes.
//
// The sources of one import must agree: a source that declares a system
// other than another source's makes the import fail (a source that declares
// none agrees with any).
//
// The PCG file and its sidecar change as one, as every reader sees them. An
// import claims the destination's name for its whole length (a second import
// into it is refused), then commits in three steps:
//   1. the new sidecar, naming the new file, is committed under a hidden
//      pending name, ".<destination>.srs.json.pending" (without a system:
//      a pending sidecar of the "pcg" member alone, when there is an old
//      sidecar to remove);
//   2. the PCG file is committed: this is the import's commit;
//   3. the pending sidecar takes the sidecar's name (without a system, the
//      sidecar and the pending one are removed).
// A failure up to step 2 leaves the file, the sidecar and the pending name as
// they were. A reader takes the pending sidecar when it names the PCG file it
// has open, else the sidecar when it names that file, and otherwise no system
// (with a warning when there is a sidecar, which then belongs to another
// file); so whenever a process stops, readers see the old file with the old
// system or the new file with the new one. The next import into the name
// finishes step 3 of one that stopped after step 2, or removes a pending
// sidecar of a file that was never committed.
#pragma once

#include <string>
#include <vector>

#include "pcg/pcg_fingerprint.h"
#include "platform/file.h"
#include "readers/las/las_crs.h"
#include "readers/reader.h"

namespace Norvik::PointCloudEngine {

// The sidecar path of a destination, and its pending path.
std::u16string srsSidecarPath(const char16_t* destinationPath);
std::u16string pendingSrsSidecarPath(const char16_t* destinationPath);

// The one system the open readers declare (empty when none does); false when
// two of them declare different ones.
bool commonCoordinateSystem(const std::vector<IReader*>& readers, LasCoordinateSystem& common);

// The sidecar's text for the PCG file of fingerprint `file`.
std::string srsSidecarJson(const LasCoordinateSystem& crs, const PcgFingerprint& file);

// Under the claim on the destination's name, before the destination is
// opened: completes or removes a pending sidecar left by an import that
// stopped between its steps.
void settlePendingSrsSidecar(const char16_t* destinationPath);

// Commits the complete PCG file `destination` with the sidecar of `crs`
// (steps 1 to 3 above), under the claim on its name. Returns kEngineOk, or the
// status of a failure with its cause in `failure`; after a failure the file
// and its sidecar are as they were. `destination` is closed either way.
int32_t commitWithSrsSidecar(const char16_t* destinationPath, Platform::OutputFilePtr destination,
                             const LasCoordinateSystem& crs, std::string& failure);

}  // namespace Norvik::PointCloudEngine
