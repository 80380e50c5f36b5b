/*
 * Keeps pairs of extension and description in the order they were appended and hands them out by
 * index. The fill functions add to what the list already holds, so filling it twice doubles the
 * entries. Returned pointers reach into the stored strings and last no longer than the list.
 */
#include "engine/file_type_descriptor_list.h"

namespace Norvik::PointCloudEngine {

void FileTypeDescriptorList::append(const char16_t* extension, const char16_t* description) {
    // A null argument is stored as an empty string, so a null from the getters means only that the
    // index is past the end.
    pairs_.emplace_back(extension ? extension : u"", description ? description : u"");
}

uint32_t FileTypeDescriptorList::count() { return static_cast<uint32_t>(pairs_.size()); }

const char16_t* FileTypeDescriptorList::extension(uint32_t index) {
    return index < pairs_.size() ? pairs_[index].first.c_str() : nullptr;
}

const char16_t* FileTypeDescriptorList::description(uint32_t index) {
    return index < pairs_.size() ? pairs_[index].second.c_str() : nullptr;
}

void FileTypeDescriptorList::fillImporterList(FileTypeDescriptorList& list) {
    list.append(u".las", u"LAS 1.2");
    list.append(u".xyb", u"Binary Minimal ASCII XYZ");
    list.append(u".fls", u"Faro Scanned Data");
    list.append(u".fws", u"Faro Workspace");
    list.append(u".laz", u"LAZ (LASzip compressed LAS)");
    list.append(u".e57", u"E57 (ASTM E2807)");
    list.append(u".ptx", u"Leica PTX");
    list.append(u".pts", u"Leica PTS");
    list.append(u".ply", u"PLY (Stanford polygon)");
    list.append(u".xyz", u"XYZ text");
    list.append(u".txt", u"XYZ text");
    list.append(u".csv", u"XYZ text (comma separated)");
}

void FileTypeDescriptorList::fillExporterList(FileTypeDescriptorList& list) {
    list.append(u".las", u"LAS 1.2");
    list.append(u".xyz", u"Minimal ASCII XYZ");
    list.append(u".xyb", u"Binary Minimal ASCII XYZ");
}

}  // namespace Norvik::PointCloudEngine
