// diagnoseDestination, free space and the temporary folder, from the file
// system.
#include "tools/tamber/host_diagnosis.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace Tamber {

// Answers from the file system alone why a destination cannot be written, how much room there is
// and where temporary files go. diagnoseDestination returns the first cause it finds, testing the
// folder before the file in it. The std::filesystem calls take an error code, so a failed lookup
// is an answer and not an exception.
std::string diagnoseDestination(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return "it is a folder";
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, ec)) return "the folder " + folder.string() + " does not exist";
    if (access(folder.c_str(), W_OK) != 0) {
        return "the folder " + folder.string() + " is not writable (" + std::strerror(errno) + ")";
    }
    if (fs::exists(path, ec) && access(path.c_str(), W_OK) != 0) {
        return "the file is not writable (" + std::string(std::strerror(errno)) + ")";
    }
    return "";
}

int64_t freeBytesAt(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path at = path;
    // A path that is not a folder, such as a file still to be made, is measured at its parent.
    if (!fs::is_directory(at, ec)) at = at.parent_path();
    if (at.empty()) at = ".";
    struct statvfs fsInfo {};
    if (statvfs(at.c_str(), &fsInfo) != 0) return -1;
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000.
    return static_cast<int64_t>(fsInfo.f_bavail) * static_cast<int64_t>(fsInfo.f_frsize);
}

std::string temporaryFolder() {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : folder.string();
}

}  // namespace Tamber
