// The hidden files that outputs keep beside their destination while they are
// written, and their removal once the process that left them is gone.
//
// For a destination "NAME" in a folder:
//   ".NAME.PID.SERIAL.part"  a file of process PID on its way to NAME: the
//                            output's bytes where the file system has no
//                            unnamed files, the complete file linked for its
//                            rename over NAME, or the file NAME replaces, kept
//                            until the replacement is durable. Its process
//                            holds it locked while it exists.
//   ".NAME.claim"            an empty file locked by the writer that claims
//                            NAME (Platform::claimName), removed with the claim.
// A process that is killed leaves them behind. The next output created in the
// folder removes the part files of processes that no longer exist and that
// nobody holds locked, and the claim files that nobody holds.
#pragma once

#include <cstdint>
#include <string>

namespace Norvik::Platform {

// The folder and the last component of a path ("dir/name" -> "dir", "name").
void splitPath(const std::string& path, std::string& folder, std::string& name);

// The file the destination name stands for: a symbolic link is followed, so
// that an output replaces what the link points to, as writing through it did.
// False for a dangling link.
bool resolveDestination(const std::string& path, std::string& resolved);

// A part-file name for `name` in `folder`, unique within this process and
// unlikely to be taken; the caller retries when it is.
std::string partFileName(const std::string& folder, const std::string& name);

// The claim file of `name` in `folder`.
std::string claimFileName(const std::string& folder, const std::string& name);

// The process id a part-file name carries (its last component), 0 when the
// name is not one of a part file.
int64_t partFileProcess(const std::string& entry);

// Removes from `folder` the part files of processes that are gone and the
// claim files that nobody holds; never a file that a live writer holds.
void removeStaleHiddenFiles(const std::string& folder);

}  // namespace Norvik::Platform
