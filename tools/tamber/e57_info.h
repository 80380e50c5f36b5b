// `tamber info` on an E57 file: its scans (name, records, fields, pose and
// the points the engine's reader finds in each, with their bounds), the
// whole file's points and bounds, its coordinate system and what the reader
// leaves out, as text or JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace Tamber {

// Prints the summary; throws CommandError when the reader refuses the file
// or fails reading its points.
// `stats`, when given, goes into the JSON under "stats".
void printE57Info(const std::string& path, bool json, const nlohmann::json* stats = nullptr);

}  // namespace Tamber
