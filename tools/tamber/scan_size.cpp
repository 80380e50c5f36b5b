// scanPointCount: LAS and LAZ header count (the 64-bit one of LAS 1.4), binary XYZ records after the header,
// or the vertex count of a PLY header.
#include "tools/tamber/scan_size.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/platform.h"
#include "readers/las/las_header.h"
#include "readers/ply/ply_header.h"
#include "tools/scan/file_extension.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace {

struct FileCloser {
    // unique_ptr calls this only for a file that did open, so fclose never gets a null pointer.
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Picks the method by extension. Failures of any kind return 0 and are not thrown, so 0 can mean
// an empty scan or an unknown count.
uint64_t scanPointCount(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return 0;
    const std::string ext = lowerExtension(path);
    if (ext == ".las" || ext == ".laz") {  // LAZ keeps the LAS header
        // The LAS reader needs the platform's file type, so it opens the path itself; `file`
        // serves the formats below.
        auto las = Norvik::Platform::Platform::current().openForReading(toWide(path));
        Norvik::PointCloudEngine::LasHeader header;
        if (!las || Norvik::PointCloudEngine::readLasHeader(*las, header) != Norvik::PointCloudEngine::kLasHeaderOk)
            return 0;
        return header.pointCount;
    }
    if (ext == ".xyb") {
        int lines = 0;
        long at = 0;
        // Stops right after the fourth newline, so `at` ends as the length of the text header in
        // bytes.
        for (int c; lines < 4 && (c = std::fgetc(file.get())) != EOF; ++at) {
            if (c == '\n') ++lines;
        }
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        // Also keeps the unsigned subtraction below from wrapping on a truncated file.
        if (error || lines < 4 || size < static_cast<uintmax_t>(at) + 4) return 0;
        // After the header come 4 bytes, then 26 for each record. A header of 100 bytes in a file
        // of 364 leaves 260, so 10 points; a partial last record is rounded away.
        return (size - static_cast<uintmax_t>(at) - 4) / 26;
    }
    if (ext == ".ply") {
        namespace pce = Norvik::PointCloudEngine;
        std::string head(pce::kMaxPlyHeaderBytes, '\0');
        // Cuts the buffer to what was read, as a small file ends before the limit.
        head.resize(std::fread(head.data(), 1, head.size(), file.get()));
        pce::PlyHeader header;
        std::string error;
        bool notPly = false;
        if (!pce::parsePlyHeader(head, header, error, notPly)) return 0;
        for (const pce::PlyElement& e : header.elements)
            if (e.name == "vertex") return e.count;
    }
    return 0;
}

bool scanTellsPointCount(const std::string& path) {
    // Goes by the name alone, so the count can still be 0 for a broken file.
    const std::string ext = lowerExtension(path);
    return ext == ".las" || ext == ".laz" || ext == ".xyb";
}

}  // namespace Tamber
