// `tamber info` on a text scan (.ptx, .pts, .xyz, .txt, .csv): its format,
// the points the engine's reader finds (count, bounds, attributes, lines it
// skipped, what it warned of), a PTX file's scans with their grids, scanner
// positions and transforms, an XYZ file's columns; as text or JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace Tamber {

// True for the extensions of the text scan formats.
bool isTextScanPath(const std::string& path);

// Prints the summary; throws CommandError when the reader refuses the file.
// `stats`, when given, goes into the JSON under "stats".
void printTextScanInfo(const std::string& path, bool json, const nlohmann::json* stats = nullptr);

}  // namespace Tamber
