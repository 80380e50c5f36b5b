// UTF-8 <-> UTF-16 for the paths and texts that cross the host contract.
#pragma once

#include <string>

namespace Tamber {

// Invalid UTF-8 sequences become U+FFFD, so the engine then fails to open the
// file instead of opening a different one.
std::u16string toWide(const std::string& utf8);
std::string toUtf8(const char16_t* text);
inline std::string toUtf8(const std::u16string& text) { return toUtf8(text.c_str()); }

}  // namespace Tamber
