// What tamber reads of a PCG file beside the host interfaces, through the
// module's own pcg library linked in: the file's layout (grid, cell size,
// unit factor, the cell tables) and, for a file the engine refuses, the
// engine's reason in words; and how many points the engine selects for a
// region, so that a read that delivers fewer than that is told apart from a
// region that holds fewer. The same code decides in the module, so the two
// never disagree about a file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pcg/pcg_file_layout.h"
#include "sdk/point_cloud_filter.h"

namespace Norvik::PointCloudEngine {
class ZkPointCloudEngineImp;
}

namespace Tamber {

using Norvik::PointCloudEngine::PcgFileLayout;

// The layout of the PCG file at `path`; false with the reason ("its cell
// size is not a number") when the engine would refuse it or it cannot be
// opened.
bool readPcgLayout(const std::string& path, PcgFileLayout& layout, std::string& why);

// The reading engine on a handle of its own to one PCG file, asked what it
// selects. Throws CommandError when the file does not open.
class EngineSelection {
public:
    explicit EngineSelection(const std::string& path);
    ~EngineSelection();
    EngineSelection(const EngineSelection&) = delete;
    EngineSelection& operator=(const EngineSelection&) = delete;

    // Points in the cells that `region` selects, and `clip` (may be null) too.
    uint64_t selected(const Norvik::PointCloudEngine::FrustumDescription& region,
                      Norvik::PointCloudEngine::IPointCloudFilter* clip = nullptr);
    // Points a read of that selection under `budget` delivers when points are
    // not tested one by one: min(budget, selected) when every block can be read.
    uint64_t readable(const Norvik::PointCloudEngine::FrustumDescription& region,
                      Norvik::PointCloudEngine::IPointCloudFilter* clip, uint32_t budget);

private:
    std::unique_ptr<Norvik::PointCloudEngine::ZkPointCloudEngineImp> engine_;
};

}  // namespace Tamber
