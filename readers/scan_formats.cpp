/*
 * Chooses the reader for a scan by the extension of its path, and words the message for a path
 * that no reader takes. One table ties each extension to a factory and, for some formats, to the
 * bytes such a file begins with. Lookup, creation and message all walk that table, so a new row
 * reaches all three. The first bytes only add a hint to the message; they do not affect which
 * reader is made.
 */
#include "readers/scan_formats.h"

#include "platform/platform.h"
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

// Built on the first call and kept from then on, so the row pointers that scanFormatOf returns
// stay valid.
const std::vector<ScanFormat>& scanFormats() {
    // One row a format (clang-format would pack them into columns).
    // clang-format off
    static const std::vector<ScanFormat> formats = {
        {u".las", &make<LasReader>, "LASF"},
        {u".xyb", &make<XYBReader>, "# FARO XYZ"},
        {u".laz", &make<LazReader>, "LASF"},
        {u".ply", &make<PlyReader>, "ply\n"},
        {u".ptx", &make<PtxReader>},
        {u".pts", &make<PtsReader>},
        {u".xyz", &make<XyzReader>},
        {u".txt", &make<XyzReader>},
        {u".csv", &make<XyzReader>},
        {u".e57", &make<E57Reader>, "ASTM-E57"},
    };
    // clang-format on
    return formats;
}

const ScanFormat* scanFormatOf(std::u16string_view path) {
    const size_t dot = path.find_last_of(u'.');
    if (dot == std::u16string_view::npos) return nullptr;
    // Taken from the last dot, with the dot: "site.v2.LAS" gives ".LAS", which matches ".las"
    // below.
    const std::u16string_view ending = path.substr(dot);
    // A dot inside a folder's name is no extension.
    if (ending.find_first_of(u"/\\") != std::u16string_view::npos) return nullptr;
    for (const ScanFormat& format : scanFormats())
        if (Platform::equalsNoCase(ending, format.extension)) return &format;
    return nullptr;
}

std::unique_ptr<IReader> createReaderForPath(std::u16string_view path) {
    const ScanFormat* format = scanFormatOf(path);
    // The reader is handed over unopened; null means that no row matched.
    return format ? format->createReader() : nullptr;
}

namespace {

std::string utf8(std::u16string_view text) {
    return Platform::utf16ToUtf8(text, Platform::BadText::kSubstitute).value_or("");
}

// "a, b or c"
std::string listed(const std::vector<std::string>& items, const char* last) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        // Two items get only the last word between them, as in ".las or .laz"; a single item
        // stands alone.
        if (i != 0) out += i + 1 == items.size() ? std::string(" ") + last + " " : ", ";
        out += items[i];
    }
    return out;
}

// Folds ASCII letters only, so the result does not depend on the locale. The length test keeps the
// index inside `bytes` when a file is shorter than the signature.
bool beginsWithNoCase(std::string_view bytes, std::string_view signature) {
    if (bytes.size() < signature.size()) return false;
    for (size_t i = 0; i < signature.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(bytes[i]) != lower(signature[i])) return false;
    }
    return true;
}

}  // namespace

std::string describeNoReaderFor(std::u16string_view path) {
    std::vector<std::string> read;
    for (const ScanFormat& format : scanFormats()) read.push_back(utf8(format.extension));
    const size_t dot = path.find_last_of(u'.');
    // The same test as in scanFormatOf, so "scans.v2/site" is reported as having no extension, not
    // as a ".v2/site" file.
    const bool extension = dot != std::u16string_view::npos &&
                           path.substr(dot).find_first_of(u"/\\") == std::u16string_view::npos;
    std::string text = extension ? "no reader takes " + utf8(path.substr(dot)) + " files"
                                 : std::string("the name has no extension, by which the reader is chosen");
    text += " (the engine reads " + listed(read, "and") + " files)";
    // What the file seems to be by its first bytes.
    Platform::Platform& platform = Platform::Platform::current();
    const Platform::FilePtr file = platform.openForReading(path);
    if (!file) return text + "; " + platform.whyNotReadable(path);
    char start[16] = {};
    // Only the `got` bytes are compared, not the zeros behind them. A signature longer than the 16
    // bytes of `start` could never match; the longest in the table has 10.
    const size_t got = file->readAt(0, start, sizeof start);
    std::vector<std::string> seems;
    // Collects every match, since formats can share a signature: "LASF" yields ".las or .laz".
    for (const ScanFormat& format : scanFormats())
        if (!format.signature.empty() && beginsWithNoCase({start, got}, format.signature))
            seems.push_back(utf8(format.extension));
    if (!seems.empty()) text += "; its first bytes are those of a " + listed(seems, "or") + " file";
    return text;
}

}  // namespace Norvik::PointCloudEngine
