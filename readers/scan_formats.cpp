#include "readers/scan_formats.h"

#include "platform/text.h"
#include "readers/e57/e57_reader.h"
#include "readers/las/las_reader.h"
#include "readers/laz/laz_reader.h"
#include "readers/ply/ply_reader.h"
#include "readers/pts/pts_reader.h"
#include "readers/ptx/ptx_reader.h"
#include "readers/xyb/xyb_reader.h"
#include "readers/xyz/xyz_reader.h"

namespace Norvik::PointCloudEngine {

namespace {

template <class Reader>
std::unique_ptr<IReader> make() {
    return std::make_unique<Reader>();
}

}  // namespace

const std::vector<ScanFormat>& scanFormats() {
    // One row a format (clang-format would pack them into columns).
    // clang-format off
    static const std::vector<ScanFormat> formats = {
        {u".las", &make<LasReader>},
        {u".xyb", &make<XYBReader>},
        {u".laz", &make<LazReader>},
        {u".ply", &make<PlyReader>},
        {u".ptx", &make<PtxReader>},
        {u".pts", &make<PtsReader>},
        {u".xyz", &make<XyzReader>},
        {u".txt", &make<XyzReader>},
        {u".csv", &make<XyzReader>},
        {u".e57", &make<E57Reader>},
    };
    // clang-format on
    return formats;
}

const ScanFormat* scanFormatOf(std::u16string_view path) {
    const size_t dot = path.find_last_of(u'.');
    if (dot == std::u16string_view::npos) return nullptr;
    const std::u16string_view ending = path.substr(dot);
    // A dot inside a folder's name is no extension.
    if (ending.find_first_of(u"/\\") != std::u16string_view::npos) return nullptr;
    for (const ScanFormat& format : scanFormats())
        if (Platform::equalsNoCase(ending, format.extension)) return &format;
    return nullptr;
}

std::unique_ptr<IReader> createReaderForPath(std::u16string_view path) {
    const ScanFormat* format = scanFormatOf(path);
    return format ? format->createReader() : nullptr;
}

}  // namespace Norvik::PointCloudEngine
