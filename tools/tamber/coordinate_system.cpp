// Sidecar reading, PROJ naming and LAS records of a coordinate system.
#include "tools/tamber/coordinate_system.h"

#include <proj.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "pcg/pcg_fingerprint.h"
#include "platform/platform.h"
#include "readers/las/las_header.h"
#include "tools/scan/output_file.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

using Norvik::PointCloudEngine::digestText;
using Norvik::PointCloudEngine::PcgFingerprint;
using Norvik::PointCloudEngine::pcgFingerprint;

namespace {

// Finds the coordinate system that belongs to a point file, carries it from file to file, and
// turns it into names to print or records for a LAS file. Systems come from a JSON sidecar beside
// a PCG file or from a LAS header, and both end as a CoordinateSystem. A sidecar is tied to its
// file by size and digest: reading compares them with the file on disk, and replacing stamps the
// text with those of the new file. Names, units, codes and missing WKT come from PROJ, in a
// context made for each call, which must outlive the objects created in it.
constexpr uint16_t kWktBit = 16;  // global encoding: the system is given as WKT
// The least confidence, in percent, at which a match found by PROJ lends its code to a system
// without one: 90 is accepted, 89 is not.
constexpr int kIdentifyConfidence = 90;

struct ContextDeleter {
    void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct ObjectDeleter {
    void operator()(PJ* p) const { proj_destroy(p); }
};
using Context = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;
using Object = std::unique_ptr<PJ, ObjectDeleter>;

// PROJ's own logging is turned off because it would print to the error stream; failures show as
// null results instead. The context itself may be null, which callers check.
Context newContext() {
    Context context(proj_context_create());
    if (context) proj_log_level(context.get(), PJ_LOG_NONE);
    return context;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

namespace {

// A sidecar's text, read whole; nothing when there is no such file.
std::optional<std::string> readText(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) return std::nullopt;
    // An empty file gives an empty text, not nothing, so it counts as a sidecar that cannot be
    // parsed.
    return text.str();
}

// Whether a parsed sidecar names the PCG file of fingerprint `file`; one
// that names no file is taken to belong to it.
bool namesFile(const nlohmann::json& j, const std::optional<PcgFingerprint>& file, bool& namesAny) {
    // Tells the caller whether a true result rests on a real match or only on the absence of a
    // name; a pending sidecar needs the former.
    namesAny = j.is_object() && j.contains("pcg");
    if (!namesAny) return true;
    const nlohmann::json& pcg = j.at("pcg");
    if (!file || !pcg.is_object() || !pcg.contains("size") || !pcg.contains("digest")) return false;
    // The types are checked before the values are taken, so a size of -5 or a numeric digest is a
    // mismatch and does not throw.
    return pcg.at("size").is_number_unsigned() && pcg.at("size").get<uint64_t>() == file->size &&
           pcg.at("digest").is_string() && pcg.at("digest").get<std::string>() == digestText(file->digest);
}

// Doubles as the validity check of a sidecar: a field of the wrong type makes the JSON library
// throw, and srsSidecarText calls it for that alone.
CoordinateSystem systemOf(const nlohmann::json& j) {
    CoordinateSystem crs;
    if (j.contains("epsg")) crs.epsg = j.at("epsg").get<uint32_t>();
    if (j.contains("wkt")) {
        // Stored bytes come back as the code points of the same value.
        const std::u16string wide = toWide(j.at("wkt").get<std::string>());
        // For example, the byte 0xE9 is stored as the character U+00E9 and narrows back to 0xE9
        // here.
        for (char16_t c : wide) crs.wkt.push_back(static_cast<char>(c));
    }
    if (j.contains("geotiff")) {
        const auto& g = j.at("geotiff");
        crs.geoKeys = g.value("keys", std::vector<uint16_t>{});
        // An entry that is no number becomes 0 and is not skipped, because GeoTIFF keys refer to
        // these values by index and the later ones must keep their places.
        for (const auto& d : g.value("doubles", nlohmann::json::array()))
            crs.geoDoubles.push_back(d.is_number() ? d.get<double>() : 0.0);
        const std::u16string wide = toWide(g.value("ascii", std::string()));
        for (char16_t c : wide) crs.geoAscii.push_back(static_cast<char>(c));
    }
    return crs;
}

// The hidden name a sidecar waits under until its PCG file is committed.
std::string pendingPath(const std::string& pcgPath) {
    const std::filesystem::path p(pcgPath);
    return (p.parent_path() / ("." + p.filename().string() + ".srs.json.pending")).string();
}

}  // namespace

std::string srsSidecarName(const std::string& pcgPath) { return pcgPath + ".srs.json"; }

// Tries the pending sidecar first, then the visible one. Nothing is returned when there is none or
// when it names another file, and only the latter sets the warning; a visible sidecar that cannot
// be understood throws.
std::optional<std::string> srsSidecarText(const std::string& pcgPath, std::string& warning) {
    warning.clear();
    const std::string path = srsSidecarName(pcgPath);
    std::optional<PcgFingerprint> file;
    // When the PCG file cannot be opened or fingerprinted, `file` stays empty, and then only a
    // visible sidecar that names no file is accepted.
    if (auto pcg = Norvik::Platform::Platform::current().openForReading(toWide(pcgPath))) {
        PcgFingerprint f;
        if (pcgFingerprint(*pcg, f)) file = f;
    }
    bool namesAny = false;
    // A pending sidecar counts only when it names the file; anything else
    // under that name is the leftover of an import that never committed.
    if (const auto pending = readText(pendingPath(pcgPath))) {
        // Parsed without exceptions: a broken pending text is passed over, while a broken visible
        // one is an error further down.
        const nlohmann::json j = nlohmann::json::parse(*pending, nullptr, false);
        if (!j.is_discarded() && namesFile(j, file, namesAny) && namesAny) {
            try {
                // The result is dropped; a text with bad fields throws here and the search goes on
                // to the visible sidecar.
                systemOf(j);
                return pending;
            } catch (const std::exception&) {
            }
        }
    }
    const auto text = readText(path);
    if (!text) return std::nullopt;
    try {
        const nlohmann::json j = nlohmann::json::parse(*text);
        if (!namesFile(j, file, namesAny)) {
            warning = path + " was written with another PCG file than " + pcgPath +
                      " (which was replaced without it): the file is taken to have no coordinate system";
            return std::nullopt;
        }
        systemOf(j);
        return text;
    } catch (const std::exception&) {
        throw CommandError("cannot read the coordinate system sidecar " + path);
    }
}

std::optional<CoordinateSystem> readSrsSidecar(const std::string& pcgPath, std::string& warning) {
    const std::optional<std::string> text = srsSidecarText(pcgPath, warning);
    if (!text) return std::nullopt;
    // Needs no handler, since srsSidecarText has already parsed and converted this same text.
    return systemOf(nlohmann::json::parse(*text));
}

// Call this only once the PCG file is complete, because the fingerprint is taken from what is on
// disk at that moment. Without a text, the sidecar at that path is removed.
void replaceSrsSidecar(const std::string& pcgPath, const std::optional<std::string>& text) {
    const std::string path = srsSidecarName(pcgPath);
    std::error_code error;
    if (!text) {
        // Removing a file that is not there returns false with no error set, so a missing sidecar
        // is not a failure.
        if (!std::filesystem::remove(path, error) && error)
            throw CommandError("cannot remove " + path + ", which an earlier file left there: " + error.message());
        return;
    }
    PcgFingerprint file;
    auto pcg = Norvik::Platform::Platform::current().openForReading(toWide(pcgPath));
    if (!pcg || !pcgFingerprint(*pcg, file)) throw CommandError("cannot read " + pcgPath + " to name it in " + path);
    pcg.reset();
    // The file it names first, as every sidecar begins; the system as it was.
    nlohmann::ordered_json out;
    out["pcg"] = {{"size", file.size}, {"digest", Norvik::PointCloudEngine::digestText(file.digest)}};
    const nlohmann::ordered_json system = nlohmann::ordered_json::parse(*text);
    // The old "pcg" entry is left out, or it would overwrite the new fingerprint and the sidecar
    // would name the source file.
    for (const auto& [name, value] : system.items())
        if (name != "pcg") out[name] = value;
    const std::string bytes = out.dump(2) + "\n";
    OutputFile sidecar;
    if (!sidecar.create(path)) throw CommandError("cannot create " + path);
    sidecar.append(bytes.data(), bytes.size());
    if (!sidecar.commit()) throw CommandError("cannot write " + path);
}

std::optional<CoordinateSystem> importedCoordinateSystem(const std::string& pcgPath) {
    std::string warning;
    std::optional<CoordinateSystem> crs = readSrsSidecar(pcgPath, warning);
    if (!warning.empty()) std::fprintf(stderr, "tamber: warning: %s\n", warning.c_str());
    return crs;
}

// A file that cannot be opened or has no valid LAS header gives an empty system, just as one that
// declares none; callers cannot tell these apart.
CoordinateSystem lasFileCoordinateSystem(const std::string& path) {
    CoordinateSystem crs;
    auto file = Norvik::Platform::Platform::current().openForReading(toWide(path));
    Norvik::PointCloudEngine::LasHeader header;
    if (!file || Norvik::PointCloudEngine::readLasHeader(*file, header) != Norvik::PointCloudEngine::kLasHeaderOk)
        return crs;
    crs.epsg = header.crs.epsg();
    crs.wkt = header.crs.wkt;
    crs.geoKeys = header.crs.geoKeys;
    crs.geoDoubles = header.crs.geoDoubles;
    crs.geoAscii = header.crs.geoAscii;
    return crs;
}

namespace {

// The unit of the first axis of the horizontal part of `crs`: the system
// itself, the source of a bound system, the first part of a compound one.
std::string horizontalUnit(PJ_CONTEXT* context, PJ* crs) {
    // `at` only borrows; `horizontal` and `part` own what it may point to, so they stay alive to
    // the end of the function. The bound system is unwrapped first because its source may itself
    // be compound.
    Object horizontal;
    PJ* at = crs;
    if (proj_get_type(at) == PJ_TYPE_BOUND_CRS) {
        horizontal.reset(proj_get_source_crs(context, at));
        at = horizontal.get();
    }
    Object part;
    if (at && proj_get_type(at) == PJ_TYPE_COMPOUND_CRS) {
        part.reset(proj_crs_get_sub_crs(context, at, 0));
        at = part.get();
    }
    if (!at) return "";
    Object system(proj_crs_get_coordinate_system(context, at));
    if (!system || proj_cs_get_axis_count(context, system.get()) < 1) return "";
    const char* unit = nullptr;
    if (!proj_cs_get_axis_info(context, system.get(), 0, nullptr, nullptr, nullptr, nullptr, &unit, nullptr, nullptr))
        return "";
    // The unit's text belongs to `system`, so it is copied into the returned string before that is
    // destroyed.
    return unit ? unit : "";
}

}  // namespace

void printScanCoordinates(const CoordinateSystem& crs, const CoordinateSystemInfo& named) {
    if (crs.empty()) {
        std::printf("coordinates       none declared\n");
        return;
    }
    // The code comes from the named system, so one that PROJ identified is printed even when the
    // file declared none.
    const std::string code = named.epsg != 0 ? "EPSG:" + std::to_string(named.epsg) : "no EPSG code";
    std::printf("coordinates       %s%s%s\n", code.c_str(), named.name.empty() ? "" : ", ", named.name.c_str());
    if (!named.unit.empty()) std::printf("unit              %s\n", named.unit.c_str());
}

std::string unitSymbol(const std::string& unit) {
    if (unit == "metre" || unit == "meter") return "m";
    if (unit == "foot" || unit == "international foot") return "ft";
    if (unit == "US survey foot") return "US ft";
    if (unit == "degree") return "deg";
    return unit;
}

bool sameCoordinateSystem(const CoordinateSystem& a, const CoordinateSystem& b) {
    const auto engineForm = [](const CoordinateSystem& c) {
        Norvik::PointCloudEngine::LasCoordinateSystem las;
        las.wkt = c.wkt;
        las.geoKeys = c.geoKeys;
        las.geoDoubles = c.geoDoubles;
        las.geoAscii = c.geoAscii;
        return las;
    };
    // Two codes settle the question whatever the definitions say: 25832 and 25833 differ even with
    // equal WKT. If either code is missing, only the WKT and GeoTIFF parts are compared.
    if (a.epsg != 0 && b.epsg != 0) return a.epsg == b.epsg;
    return engineForm(a).sameAs(engineForm(b));
}

CoordinateSystemInfo nameCoordinateSystem(const CoordinateSystem& crs) {
    CoordinateSystemInfo info;
    info.epsg = crs.epsg;
    const Context context = newContext();
    if (!context) return info;
    Object object;
    // The WKT is preferred as the file's own definition; the code is the fallback when there is no
    // WKT or PROJ cannot read it.
    if (!crs.wkt.empty()) object.reset(proj_create_from_wkt(context.get(), crs.wkt.c_str(), nullptr, nullptr, nullptr));
    if (!object && crs.epsg != 0)
        object.reset(proj_create(context.get(), ("EPSG:" + std::to_string(crs.epsg)).c_str()));
    if (!object) return info;
    if (const char* name = proj_get_name(object.get())) info.name = name;
    info.unit = horizontalUnit(context.get(), object.get());
    if (info.epsg == 0) {
        int* confidence = nullptr;
        PJ_OBJ_LIST* matches = proj_identify(context.get(), object.get(), "EPSG", nullptr, &confidence);
        // PROJ lists the best match first, and confidence[0] belongs to it, so checking that one
        // is enough.
        if (matches && proj_list_get_count(matches) > 0 && confidence && confidence[0] >= kIdentifyConfidence) {
            Object best(proj_list_get(context.get(), matches, 0));
            const char* code = best ? proj_get_id_code(best.get(), 0) : nullptr;
            if (code) info.epsg = static_cast<uint32_t>(std::strtoul(code, nullptr, 10));
        }
        // Both lists are the caller's to free, whether or not a match was good enough; `best` is
        // an object of its own and is already released.
        if (matches) proj_list_destroy(matches);
        if (confidence) proj_int_list_destroy(confidence);
    }
    return info;
}

void addCoordinateSystem(const CoordinateSystem& crs, LasWriterOptions& options) {
    std::string wkt = crs.wkt;
    // Point formats 6 to 10 declare their system as WKT (the keys, where the
    // import kept some, stay beside it for what they say).
    const bool asWkt = options.pointFormat >= 6;
    // WKT is made from the code only where nothing else would declare the system: format 3 with
    // keys keeps the keys alone, while format 6 with the same keys gets WKT as well.
    if (wkt.empty() && (crs.geoKeys.empty() || asWkt) && crs.epsg != 0) {
        const Context context = newContext();
        Object object(context ? proj_create(context.get(), ("EPSG:" + std::to_string(crs.epsg)).c_str()) : nullptr);
        const char* text = object ? proj_as_wkt(context.get(), object.get(), PJ_WKT1_GDAL, nullptr) : nullptr;
        if (text) wkt = text;
    }
    if (!crs.geoKeys.empty()) {
        std::vector<uint8_t> keys;
        for (uint16_t k : crs.geoKeys)
            keys.push_back(static_cast<uint8_t>(k)), keys.push_back(static_cast<uint8_t>(k >> 8));
        options.records.push_back({"LASF_Projection", 34735, "GeoTIFF GeoKeyDirectoryTag", keys});
        // The doubles and the text are written only along with the key directory, whose entries
        // point into them.
        if (!crs.geoDoubles.empty()) {
            std::vector<uint8_t> doubles(crs.geoDoubles.size() * 8);
            std::memcpy(doubles.data(), crs.geoDoubles.data(), doubles.size());
            options.records.push_back({"LASF_Projection", 34736, "GeoTIFF GeoDoubleParamsTag", doubles});
        }
        if (!crs.geoAscii.empty())
            options.records.push_back({"LASF_Projection", 34737, "GeoTIFF GeoAsciiParamsTag", bytesOf(crs.geoAscii)});
    }
    // With keys and a format below 6 this is skipped, so WKT of ordinary length is still written
    // below but the header bit does not make it the declared form.
    if (!wkt.empty() && (crs.geoKeys.empty() || asWkt)) {
        options.versionMinor = 4;
        options.globalEncoding |= kWktBit;
    }
    if (!wkt.empty()) {
        std::vector<uint8_t> text = bytesOf(wkt);
        // The closing zero counts towards the length: 65534 bytes of WKT make 65535 and still fit
        // an ordinary record, one more goes to an extended one.
        text.push_back(0);
        // A text too long for a record goes to an extended record of LAS 1.4.
        const bool extended = text.size() > UINT16_MAX;
        if (extended) {
            options.versionMinor = 4;
            options.globalEncoding |= kWktBit;
        }
        (extended ? options.extendedRecords : options.records)
            .push_back({"LASF_Projection", 2112, "OGC WKT coordinate system", text});
    }
}

}  // namespace Tamber
