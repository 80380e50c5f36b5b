// What tamber reads of a PCG file beside the host interfaces, through the
// module's own pcg library linked in: the file's layout (grid, cell size,
// unit factor, the cell tables) and, for a file the engine refuses, the
// engine's reason in words. The same code decides in the module, so the two
// never disagree about a file.
#pragma once

#include <string>

#include "pcg/pcg_file_layout.h"

namespace Tamber {

using Norvik::PointCloudEngine::PcgFileLayout;

// The layout of the PCG file at `path`; false with the reason ("its cell
// size is not a number") when the engine would refuse it or it cannot be
// opened.
bool readPcgLayout(const std::string& path, PcgFileLayout& layout, std::string& why);

}  // namespace Tamber
