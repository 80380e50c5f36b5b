// Images as 8-bit RGB PNG files (libpng).
#pragma once

#include <string>

#include "tools/tamber/renderer.h"

namespace Tamber {

// Throws CommandError naming the file when it cannot be written.
void writePng(const std::string& path, const Image& image);
// Reads an 8-bit RGB image back; throws CommandError when it is not one.
Image readPng(const std::string& path);

}  // namespace Tamber
