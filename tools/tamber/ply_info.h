// `tamber info` on a PLY scan: its format, its elements with their counts
// and properties, and the points the engine's reader finds in it (count,
// bounds, attributes, what it left out), as text or JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace Tamber {

// Prints the summary; throws CommandError when the reader refuses the file.
// `stats`, when given, goes into the JSON under "stats".
void printPlyInfo(const std::string& path, bool json, const nlohmann::json* stats = nullptr);

}  // namespace Tamber
