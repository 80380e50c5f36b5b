/*
 * Takes a path's ending in lower case, changing ASCII letters only, so that the result does not
 * depend on the locale.
 */
#include "tools/scan/file_extension.h"

namespace Tamber {

std::string lowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return "";
    std::string ext = path.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace Tamber
