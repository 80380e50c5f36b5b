// Agreement of the sources' coordinate systems and the sidecar file.
#include "indexer/srs_sidecar.h"

#include <cmath>
#include <cstdio>

#include "platform/platform.h"
#include "platform/text.h"
#include "readers/reader_details.h"

namespace Norvik::PointCloudEngine {

namespace {

void appendText(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

std::u16string srsSidecarPath(const char16_t* destinationPath) {
    return std::u16string(destinationPath) + u".srs.json";
}

// Compares each declared system with the first one found, so common stays as it is once set.
// Readers without IReaderDetails or with an empty system are skipped. On false, common still holds
// that first system, not an agreed one.
bool commonCoordinateSystem(const std::vector<IReader*>& readers, LasCoordinateSystem& common) {
    common = LasCoordinateSystem{};
    for (IReader* reader : readers) {
        const auto* details = dynamic_cast<const IReaderDetails*>(reader);
        if (!details || details->coordinateSystem().empty()) continue;
        const LasCoordinateSystem& crs = details->coordinateSystem();
        if (common.empty()) {
            common = crs;
        } else if (!common.sameAs(crs)) {
            return false;
        }
    }
    return true;
}

std::string srsSidecarJson(const LasCoordinateSystem& crs) {
    std::string out = "{";
    // Starts as a plain line break and gains a comma once a member is written, so whichever member
    // comes first has no comma before it.
    const char* separator = "\n  ";
    if (const uint32_t epsg = crs.epsg()) {
        out += separator + std::string("\"epsg\": ") + std::to_string(epsg);
        separator = ",\n  ";
    }
    if (!crs.wkt.empty()) {
        out += separator + std::string("\"wkt\": ");
        appendText(out, crs.wkt);
        separator = ",\n  ";
    }
    if (!crs.geoKeys.empty()) {
        out += separator + std::string("\"geotiff\": {\"keys\": [");
        for (size_t i = 0; i < crs.geoKeys.size(); ++i) out += (i ? ", " : "") + std::to_string(crs.geoKeys[i]);
        out += "], \"doubles\": [";
        for (size_t i = 0; i < crs.geoDoubles.size(); ++i) {
            char number[32];
            // JSON has no infinity or NaN, so these become null; 17 significant digits let a
            // finite double be read back exactly.
            if (std::isfinite(crs.geoDoubles[i]))
                std::snprintf(number, sizeof number, "%.17g", crs.geoDoubles[i]);
            else
                std::snprintf(number, sizeof number, "null");
            out += (i ? ", " : "") + std::string(number);
        }
        out += "], \"ascii\": ";
        appendText(out, crs.geoAscii);
        out += "}";
    }
    out += "\n}\n";
    return out;
}

// An empty system returns true with a null output, which commitSrsSidecar takes as the order to
// delete an old sidecar. After a short write the result is false but out is still set, so check
// the result before committing.
bool writeSrsSidecar(const char16_t* destinationPath, const LasCoordinateSystem& crs, Platform::OutputFilePtr& out) {
    out.reset();
    if (crs.empty()) return true;
    out = Platform::Platform::current().createOutput(srsSidecarPath(destinationPath));
    if (!out) return false;
    const std::string text = srsSidecarJson(crs);
    return out->write(text.data(), text.size()) == text.size();
}

bool commitSrsSidecar(const char16_t* destinationPath, Platform::OutputFilePtr& sidecar) {
    if (!sidecar) {
        // The outcome of the deletion is ignored, so this path reports success either way.
        Platform::Platform::current().deleteFile(srsSidecarPath(destinationPath));
        return true;
    }
    const bool named = sidecar->commit();
    sidecar.reset();
    return named;
}

}  // namespace Norvik::PointCloudEngine
