// openDataFile and describe: the data file interface seen from the host.
#include "tools/tamber/data_file.h"

#include <filesystem>

#include "tools/tamber/command_error.h"
#include "tools/tamber/engine_session.h"
#include "tools/tamber/pcg_inspection.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

// Opens a PCG file through the engine and reads back what the file says of itself. openDataFile
// checks the path before it asks the engine, so the handle it returns is owned by the caller and
// already open. describe copies the version, extents, translation, point count and attribute names
// out of such a handle into a plain struct, under the engine's names; attributeDisplayName maps
// one of those to the user's word.
DataFilePtr openDataFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw CommandError("no such file: " + path);
    if (std::filesystem::is_directory(path, error)) throw CommandError(path + " is a folder, not a PCG file");
    const std::u16string wide = toWide(path);
    DataFilePtr file(engine().createDataFile(wide.c_str()));
    if (!file) throw CommandError("the engine could not create a data file for " + path);
    if (!file->isOpen()) {
        // The module's data file gives no reason: its layout reader does.
        PcgFileLayout layout;
        std::string why;
        // The layout reader may accept a file that the engine refused; `why` is then replaced, so
        // the message still ends in a reason.
        if (readPcgLayout(path, layout, why)) why = "the engine cannot read it";
        throw CommandError("cannot open " + path + " as a PCG file: " + why);
    }
    return file;
}

std::string attributeDisplayName(const std::string& name) {
    if (name == "CustomAttribute") return "classification";
    if (name == "Intensity") return "intensity";
    if (name == "Normal") return "normals";
    if (name == "NormalGenerated") return "generated normals";
    return name;
}

FileDescription describe(Norvik::PointCloudEngine::IPointCloudDataFile& file) {
    FileDescription d;
    file.getVersion(d.version, d.minorVersion);
    double minimum[3] = {0, 0, 0}, maximum[3] = {0, 0, 0};
    file.getExtents(minimum, maximum);
    d.extents = {{minimum[0], minimum[1], minimum[2]}, {maximum[0], maximum[1], maximum[2]}};
    // False also for a translation of (0, 0, 0), which is then what was written.
    file.getTranslation(d.translation.x, d.translation.y, d.translation.z);
    file.getPointCount(d.pointCount);
    for (const char16_t* name : {u"RGB", u"Intensity", u"Normal", u"NormalGenerated", u"CustomAttribute"}) {
        bool present = false;
        // A name is listed only when the call succeeds and also sets `present`.
        if (file.hasAttribute(name, present) && present) d.attributes.push_back(toUtf8(name));
    }
    return d;
}

}  // namespace Tamber
