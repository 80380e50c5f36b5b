// Source lists, and the header facts the host reads for its messages.
#include "tools/tamber/scan_sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/platform.h"
#include "readers/las/las_header.h"
#include "sdk/point_cloud_engine.h"
#include "tools/scan/file_extension.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/engine_session.h"
#include "tools/tamber/output_guard.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace {

namespace pce = Norvik::PointCloudEngine;

// Text files beside the scans of a folder are more often notes than
// scans: they are imported when named, never for their folder.
constexpr const char* kNamedOnly[] = {".txt", ".csv"};

// The scans a folder stands for: the files the engine imports, but for
// those named one by one.
bool isFolderScan(const std::string& e) {
    // Expects the extension in lower case with its dot, as lowerExtension gives it. A file without
    // one is not a scan.
    if (e.empty() || std::find(std::begin(kNamedOnly), std::end(kNamedOnly), e) != std::end(kNamedOnly)) return false;
    pce::IEngineCapability* capability = engine().getCapability();
    // The engine decides, so a format it learns to import is picked up from folders without a
    // change here.
    return capability && capability->canImport(toWide(e).c_str());
}

// The extensions the engine imports, as its importer lists them: ".las, .xyb, ...".
std::string importedExtensions() {
    std::unique_ptr<pce::IFileImporter> importer(engine().createImporter());
    // The importer is held until the function returns, so that the list taken from it can be used
    // in the loop. Without an importer or a list the result is an empty text.
    pce::IFileTypeDescriptors* list = importer ? importer->getFileTypeDescriptors() : nullptr;
    std::string out;
    for (uint32_t i = 0; list && i < list->count(); ++i) out += (out.empty() ? "" : ", ") + toUtf8(list->extension(i));
    return out;
}

// LAS and LAZ share the header and its records.
bool isLas(const std::string& path) {
    const std::string e = lowerExtension(path);
    return e == ".las" || e == ".laz";
}

// Gives nothing both when the file cannot be opened and when its header cannot be read. The
// callers pass over such a file and raise no error of their own.
std::optional<pce::LasHeader> lasHeader(const std::string& path) {
    auto file = Norvik::Platform::Platform::current().openForReading(toWide(path));
    if (!file) return std::nullopt;
    pce::LasHeader header;
    if (pce::readLasHeader(*file, header) != pce::kLasHeaderOk) return std::nullopt;
    return header;
}

// The quoted name that opens a WKT text.
std::string wktName(const std::string& wkt) {
    // PROJCS["ETRS89 / UTM zone 32N",... gives ETRS89 / UTM zone 32N. With no opening quote,
    // `close` becomes npos too, so one test covers both missing quotes.
    const size_t open = wkt.find('"');
    const size_t close = open == std::string::npos ? open : wkt.find('"', open + 1);
    if (close == std::string::npos) return "a WKT system";
    return wkt.substr(open + 1, close - open - 1);
}

}  // namespace

ImportPaths splitImportPaths(const std::vector<std::string>& names, const std::string& output) {
    // With -o every name is a source, even one that ends in .pcg.
    if (!output.empty()) return {names, output};
    static const std::string kHint = "; to import several scans into one file, name it with -o: tamber import " +
                                     std::string("tiles/*.las -o all.pcg");
    // One name cannot be both source and destination, so at least two are needed.
    if (names.size() < 2) throw CommandError("no PCG file to write is named" + kHint, kExitUsage);
    const std::string& last = names.back();
    if (!hasPcgName(last)) {
        throw CommandError(
            "the last name, " + last + ", would be the destination, and it is not a .pcg file name" + kHint,
            kExitUsage);
    }
    return {std::vector<std::string>(names.begin(), names.end() - 1), last};
}

std::vector<std::string> expandSources(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) {
        std::error_code error;
        // A path that does not exist is no directory either, so it is kept as given and left for
        // the import to report.
        if (!std::filesystem::is_directory(path, error)) {
            out.push_back(path);
            continue;
        }
        std::vector<std::string> found;
        // Only the folder's own files, not those of its subfolders. A folder that cannot be opened
        // yields no entries and ends in the empty case below.
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
            const std::string e = lowerExtension(entry.path().string());
            if (entry.is_regular_file(error) && isFolderScan(e)) found.push_back(entry.path().string());
        }
        if (found.empty()) {
            // A folder named like a scan is taken for a mistyped scan, which
            // the import then reports as a folder.
            const std::string e = lowerExtension(path);
            if (isFolderScan(e)) {
                out.push_back(path);
                continue;
            }
            throw CommandError("the folder " + path + " holds no scan the engine imports (" + importedExtensions() +
                               ")");
        }
        // Directory order is unspecified, and sorting makes the import order repeatable. Only the
        // files of one folder are sorted; the order of the arguments stays.
        std::sort(found.begin(), found.end());
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

void refuseDuplicateSources(const std::vector<std::string>& sources) {
    // Device and inode identify a file however it is spelled, so a.las, ./a.las and a link to it
    // count as one. The pointers refer into `sources`, which stays unchanged meanwhile.
    std::map<std::pair<dev_t, ino_t>, const std::string*> seen;
    for (const std::string& source : sources) {
        struct stat s {};
        if (::stat(source.c_str(), &s) != 0) continue;  // the import names what is missing
        // emplace does not replace an existing entry, so `at` leads to the name seen first and the
        // message can give both.
        const auto [at, fresh] = seen.emplace(std::make_pair(s.st_dev, s.st_ino), &source);
        if (fresh) continue;
        const std::string& first = *at->second;
        throw CommandError(first == source
                               ? source + " is named twice as a source; an import takes each scan once"
                               : first + " and " + source + " are the same file; an import takes each scan once");
    }
}

// `declared` stays false for other formats, unreadable files and headers without a system.
// Otherwise the text uses the EPSG code if there is one, then the quoted WKT name, then a general
// phrase for bare GeoTIFF keys.
CoordinateSystemName lasCoordinateSystemName(const std::string& path) {
    CoordinateSystemName name;
    if (!isLas(path)) return name;
    const auto header = lasHeader(path);
    if (!header || header->crs.empty()) return name;
    name.declared = true;
    // A code of 0 means that none was found.
    if (const uint32_t epsg = header->crs.epsg()) {
        name.text = "EPSG:" + std::to_string(epsg);
    } else if (!header->crs.wkt.empty()) {
        name.text = "\"" + wktName(header->crs.wkt) + "\"";
    } else {
        name.text = "GeoTIFF keys without an EPSG code";
    }
    return name;
}

// Compares each declared system with the first one found, not with every other. Sources that
// declare none are passed over: with a.las undeclared, b.las in EPSG:25832 and c.las in
// EPSG:25833, the error names b.las and c.las.
void checkOneCoordinateSystem(const std::vector<std::string>& sources) {
    std::optional<std::pair<std::string, pce::LasCoordinateSystem>> first;
    for (const auto& source : sources) {
        if (!isLas(source)) continue;
        const auto header = lasHeader(source);
        if (!header || header->crs.empty()) continue;
        if (!first) {
            // Keeps the path with the system, so that the message can say which file set the
            // reference.
            first.emplace(source, header->crs);
        } else if (!first->second.sameAs(header->crs)) {
            // The readable names are looked up only here, which reads both headers once more but
            // costs nothing when the systems agree.
            throw CommandError("the sources are in different coordinate systems: " + first->first + " in " +
                               lasCoordinateSystemName(first->first).text + ", " + source + " in " +
                               lasCoordinateSystemName(source).text + "; import them into separate files");
        }
    }
}

}  // namespace Tamber
