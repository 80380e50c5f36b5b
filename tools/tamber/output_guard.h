// No output over an input: every command that writes a file first makes sure
// that the file it is about to replace is none of the files it reads, however
// it is named (another path, a symbolic or a hard link: the same device and
// inode). The engine refuses a destination it holds open itself; this guard
// also covers the outputs tamber writes on its own (streamed points, images).
//
// A PCG destination (of an import or a conversion) is more than an output
// that is not an input: a scan is never one. Its name ends in .pcg, and what
// exists under that name already is a PCG file (or an empty file), so that a
// mistyped command line (the last of a list of scans taken for the
// destination) cannot replace a scan or anything else with PCG bytes.
#pragma once

#include <string>
#include <vector>

namespace Tamber {

// Throws a CommandError naming both paths when `output` exists and is the
// same file as one of `inputs`.
void refuseOutputOverInputs(const std::string& output, const std::vector<std::string>& inputs);

// For the message of an output that could not be created: " (another process
// has it open)" when another handle holds the file of that name so that it
// cannot be replaced; empty otherwise.
std::string openElsewhereNote(const std::string& output);

// Whether the name ends in .pcg (any case).
bool hasPcgName(const std::string& path);

// Throws a CommandError naming `destination` when it is not a .pcg name, is a
// folder, exists and is neither a PCG file nor empty, or is one of `inputs`.
void refuseUnfitPcgDestination(const std::string& destination, const std::vector<std::string>& inputs);

}  // namespace Tamber
