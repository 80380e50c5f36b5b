// Why an import failed, in words a user can act on. The engine's import
// status is coarse (a source it "cannot open" may be missing, a text file, a
// truncated header or a LAS variant no reader decodes; a plain "failed" may be
// a scan without points, a cut-off file or a full temporary disk), so tamber
// looks at the source and the destination itself once the engine has said no.
// Nothing here decides whether a file imports: only the engine does.
#pragma once

#include <cstdint>
#include <string>

namespace Tamber {

// What is wrong with the scan at `path` that tamber can see: missing, a
// folder, unreadable, empty, not a LAS/LAZ/XYB file by its signature, a LAS
// header cut short or damaged, a point format or record length no reader
// decodes, LAZ data under another extension, a LAZ file whose coding or
// chunks do not decode (import_diagnosis_laz.h), no points, point data cut short.
// Empty when the file looks sound.
std::string diagnoseSource(const std::string& path);

// Why `path` cannot be created: its folder is missing or not writable, or it
// is a folder. Empty when nothing is found.
std::string diagnoseDestination(const std::string& path);

// Free bytes for an unprivileged writer on the file system holding `path`
// (a file or a folder); -1 when unknown.
int64_t freeBytesAt(const std::string& path);

// The folder the engine's temporary files go to.
std::string temporaryFolder();

}  // namespace Tamber
