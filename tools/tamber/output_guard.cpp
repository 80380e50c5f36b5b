// refuseOutputOverInputs: identity by device and inode.
#include "tools/tamber/output_guard.h"

#include <sys/stat.h>

#include "tools/tamber/command_error.h"

namespace Tamber {

// Compares device and inode instead of path text, so another spelling of the path or a link to an
// input is caught as well.
void refuseOutputOverInputs(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0) return;  // nothing there yet to overwrite
    for (const std::string& input : inputs) {
        struct stat in {};
        // An input that cannot be examined is passed over here; reporting it is left to the code
        // that opens it.
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            throw CommandError(output == input
                                   ? output + " is both the input and the output; choose another output"
                                   : output + " is the same file as the input " + input + "; choose another output");
        }
    }
}

}  // namespace Tamber
