// readPcgLayout: the pcg library's layout reader on a file of the platform layer.
#include "tools/tamber/pcg_inspection.h"

#include "platform/platform.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

bool readPcgLayout(const std::string& path, PcgFileLayout& layout, std::string& why) {
    Norvik::Platform::FilePtr file = Norvik::Platform::Platform::current().openForReading(toWide(path));
    if (!file) {
        why = "it cannot be opened for reading";
        return false;
    }
    return Norvik::PointCloudEngine::readPcgFileLayout(*file, layout, why);
}

}  // namespace Tamber
