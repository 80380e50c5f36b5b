// The viewer page's files, compiled into the program so that the server
// never looks for them on disk: a fixed table from URL path to bytes.
#pragma once

#include <cstddef>
#include <string>

namespace Tamber {

struct WebAsset {
    const char* path;  // the URL path, e.g. "/viewer.js"
    const char* type;  // the Content-Type
    const unsigned char* data;
    size_t size;
};

// The asset served at `path` ("/" is the page itself), or null.
const WebAsset* findWebAsset(const std::string& path);

}  // namespace Tamber
