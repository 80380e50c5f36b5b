// What the host can see for itself when an import fails: whether the
// destination can be made and how much room the disks have. The causes that
// lie in the sources are the engine's to give (the importer's status text);
// nothing here looks at a scan.
#pragma once

#include <cstdint>
#include <string>

namespace Tamber {

// Why `path` cannot be created: its folder is missing or not writable, or it
// is a folder. Empty when nothing is found.
std::string diagnoseDestination(const std::string& path);

// Free bytes for an unprivileged writer on the file system holding `path`
// (a file or a folder); -1 when unknown.
int64_t freeBytesAt(const std::string& path);

// The folder the engine's temporary files go to.
std::string temporaryFolder();

}  // namespace Tamber
