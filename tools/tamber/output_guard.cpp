// refuseOutputOverInputs: identity by device and inode; what a PCG
// destination may replace.
#include "tools/tamber/output_guard.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "pcg/pcg_format.h"
#include "platform/platform.h"
#include "tools/scan/file_extension.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

// The platform is asked at the moment of the call, so the note describes the file as it is then.
// The leading space lets a caller append the result to a message whether or not it is empty.
std::string openElsewhereNote(const std::string& output) {
    return Norvik::Platform::Platform::current().fileInUse(toWide(output)) ? " (another process has it open)" : "";
}

void refuseOutputOverInputs(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0) return;  // nothing there yet to overwrite
    for (const std::string& input : inputs) {
        struct stat in {};
        // An inode number is unique only within one file system, so the device has to match too.
        // stat follows symbolic links and hard links share an inode, so either kind of link to an
        // input is caught. An input that stat cannot reach is skipped.
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            throw CommandError(output == input
                                   ? output + " is both the input and the output; choose another output"
                                   : output + " is the same file as the input " + input + "; choose another output");
        }
    }
}

bool hasPcgName(const std::string& path) { return lowerExtension(path) == ".pcg"; }

void refuseUnfitPcgDestination(const std::string& destination, const std::vector<std::string>& inputs) {
    if (!hasPcgName(destination))
        throw CommandError(destination + " is not a .pcg file name: the destination must be one", kExitUsage);
    // This has to come before the content check: the input of a conversion can be a PCG file
    // itself and would pass there as something that may be replaced.
    refuseOutputOverInputs(destination, inputs);
    struct stat at {};
    if (::stat(destination.c_str(), &at) != 0) return;
    if (S_ISDIR(at.st_mode)) throw CommandError(destination + " is a folder; name the PCG file to write");
    if (!S_ISREG(at.st_mode)) throw CommandError(destination + " is not a regular file; name the PCG file to write");
    // What is there already is replaced only when it is a PCG file itself,
    // or holds nothing that could be lost.
    if (at.st_size == 0) return;
    namespace pce = Norvik::PointCloudEngine;
    char lead[sizeof pce::kPcgMagic] = {};
    std::ifstream in(destination, std::ios::binary);
    // A file shorter than the magic, or one that cannot be opened, fails the read and is refused
    // like any other foreign file. Only the leading bytes are compared, so a damaged PCG file may
    // still be replaced.
    const bool pcg = in.read(lead, sizeof lead) && std::memcmp(lead, pce::kPcgMagic, sizeof lead) == 0;
    if (!pcg) {
        throw CommandError(destination + " exists and is not a PCG file; it is left as it is (remove it first or " +
                           "choose another name)");
    }
}

}  // namespace Tamber
