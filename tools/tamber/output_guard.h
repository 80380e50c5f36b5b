// No output over an input: every command that writes a file first makes sure
// that the file it is about to replace is none of the files it reads, however
// it is named (another path, a symbolic or a hard link: the same device and
// inode). The engine refuses a destination it holds open itself; this guard
// also covers the outputs tamber writes on its own (streamed points, images).
#pragma once

#include <string>
#include <vector>

namespace Tamber {

// Throws a CommandError naming both paths when `output` exists and is the
// same file as one of `inputs`.
void refuseOutputOverInputs(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace Tamber
