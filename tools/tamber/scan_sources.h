// The sources of an import as a user names them: files, or a folder whose
// scans are taken in name order; and the coordinate systems their LAS headers
// declare, so that sources the engine will not put into one file are named.
#pragma once

#include <string>
#include <vector>

namespace Tamber {

// The sources and the destination of an import's command line. With
// `output` (-o) every name is a source. Without it the last name is the
// destination, and must be a .pcg name: a list of scans alone (a shell's
// tiles/*.las) would otherwise have its last scan replaced by the import.
// Throws CommandError (usage) with the -o form as the hint.
struct ImportPaths {
    std::vector<std::string> sources;
    std::string destination;
};
ImportPaths splitImportPaths(const std::vector<std::string>& names, const std::string& output);

// Every path as given, except a folder, which stands for each .las, .laz and
// .xyb file directly in it (extension in any case), sorted by name. Throws
// CommandError for a folder without scans, unless its own name ends like a
// scan's (then it stays in the list as it is).
std::vector<std::string> expandSources(const std::vector<std::string>& paths);

// Throws CommandError naming both when two sources are the same file (the
// same name twice, or two names of one file: a link, or a folder and a scan
// in it); an import takes each source once.
void refuseDuplicateSources(const std::vector<std::string>& sources);

// Throws CommandError naming both files and both systems when two LAS sources
// declare different coordinate systems.
void checkOneCoordinateSystem(const std::vector<std::string>& sources);

// A coordinate system in a few words for messages: "EPSG:26910", or the name
// at the start of its WKT, or "GeoTIFF keys without an EPSG code".
struct CoordinateSystemName {
    bool declared = false;
    std::string text;
};
CoordinateSystemName lasCoordinateSystemName(const std::string& path);

}  // namespace Tamber
