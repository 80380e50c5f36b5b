// Agreement of the sources' coordinate systems and the sidecar file.
#include "indexer/srs_sidecar.h"

#include <cmath>
#include <cstdio>

#include "engine/point_cloud_engine_status.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "readers/reader_details.h"

namespace Norvik::PointCloudEngine {

namespace {

// Builds the JSON sidecar of a PCG file's coordinate system and moves it into place together with
// that file. commonCoordinateSystem reduces the sources to one system, srsSidecarJson turns it
// into text, and commitWithSrsSidecar writes that text under the pending name before it commits
// the PCG file. settlePendingSrsSidecar later finishes or discards a pending sidecar left behind.
// It decides by comparing text, so the output for a given system and fingerprint has to stay byte
// for byte the same.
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

// The sidecar's first member: the file it belongs to.
std::string identityText(const PcgFingerprint& file) {
    // settlePendingSrsSidecar looks for exactly this text at the start of a pending sidecar, so it
    // has to stay first and unchanged in form.
    return "{\n  \"pcg\": {\"size\": " + std::to_string(file.size) + ", \"digest\": \"" + digestText(file.digest) +
           "\"}";
}

std::string utf8(std::u16string_view path) {
    return Platform::utf16ToUtf8(path, Platform::BadText::kSubstitute).value_or("");
}

// The bytes of a small file (a sidecar), or nothing when it cannot be read.
constexpr int64_t kLargestSidecar = int64_t{16} << 20;
// Succeeds only when the whole file was read. The limit of 16777216 bytes is checked before the
// buffer is allocated, so an oversized file costs no memory.
bool readSmallFile(std::u16string_view path, std::string& bytes) {
    Platform::FilePtr file = Platform::Platform::current().openForReading(path);
    if (!file) return false;
    const int64_t size = file->size();
    if (size < 0 || size > kLargestSidecar) return false;
    bytes.assign(static_cast<size_t>(size), '\0');
    return file->readAt(0, bytes.data(), bytes.size()) == bytes.size();
}

// Existence is judged by opening for reading, so a file that cannot be opened counts as absent.
bool exists(std::u16string_view path) { return Platform::Platform::current().openForReading(path) != nullptr; }

}  // namespace

std::u16string srsSidecarPath(const char16_t* destinationPath) {
    return std::u16string(destinationPath) + u".srs.json";
}

std::u16string pendingSrsSidecarPath(const char16_t* destinationPath) {
    const std::u16string path(destinationPath);
    const size_t slash = path.find_last_of(u'/');
    // The dot goes before the file name, not the path: in "C:/data/scan.pcg" the last slash is at
    // 7, the name starts at 8, and the result is "C:/data/.scan.pcg.srs.json.pending". Without a
    // slash the name starts at 0.
    const size_t name = slash == std::u16string::npos ? 0 : slash + 1;
    return path.substr(0, name) + u"." + path.substr(name) + u".srs.json.pending";
}

bool commonCoordinateSystem(const std::vector<IReader*>& readers, LasCoordinateSystem& common) {
    common = LasCoordinateSystem{};
    for (IReader* reader : readers) {
        const auto* details = dynamic_cast<const IReaderDetails*>(reader);
        // Readers that offer no details and those that declare no system are both passed over, so
        // neither can cause a disagreement.
        if (!details || details->coordinateSystem().empty()) continue;
        const LasCoordinateSystem& crs = details->coordinateSystem();
        if (common.empty()) {
            common = crs;
        } else if (!common.sameAs(crs)) {
            // On this path `common` still holds the first system declared.
            return false;
        }
    }
    return true;
}

std::string srsSidecarJson(const LasCoordinateSystem& crs, const PcgFingerprint& file) {
    std::string out = identityText(file);
    const char* separator = ",\n  ";
    // A code of 0 means there is none, and the member is left out.
    if (const uint32_t epsg = crs.epsg()) out += separator + std::string("\"epsg\": ") + std::to_string(epsg);
    if (!crs.wkt.empty()) {
        out += separator + std::string("\"wkt\": ");
        appendText(out, crs.wkt);
    }
    if (!crs.geoKeys.empty()) {
        out += separator + std::string("\"geotiff\": {\"keys\": [");
        for (size_t i = 0; i < crs.geoKeys.size(); ++i) out += (i ? ", " : "") + std::to_string(crs.geoKeys[i]);
        out += "], \"doubles\": [";
        for (size_t i = 0; i < crs.geoDoubles.size(); ++i) {
            char number[32];
            // JSON has no infinity or NaN, so those become null, which keeps the later values at
            // their positions. Seventeen significant digits are enough to read a finite double
            // back exactly.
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

void settlePendingSrsSidecar(const char16_t* destinationPath) {
    Platform::Platform& platform = Platform::Platform::current();
    const std::u16string pending = pendingSrsSidecarPath(destinationPath);
    std::string text;
    // No readable pending sidecar means there is nothing to settle, which is the usual case.
    if (!readSmallFile(pending, text)) return;
    PcgFingerprint file;
    Platform::FilePtr pcg = platform.openForReading(Platform::wideView(destinationPath));
    // rfind with position 0 tests for a prefix only. The order of the tests matters: `file` is
    // used only after the fingerprint has been taken.
    const bool belongs = pcg && pcgFingerprint(*pcg, file) && text.rfind(identityText(file), 0) == 0;
    pcg.reset();
    if (!belongs) {
        // Also reached when the destination is absent or its fingerprint cannot be taken.
        platform.deleteFile(pending);  // of a file that was never committed
    } else if (text == srsSidecarJson(LasCoordinateSystem{}, file)) {
        // A pending text with the "pcg" member alone orders the removal of the sidecar. The
        // pending file goes last, so a stop between the two deletions leaves the order in place to
        // be carried out again.
        platform.deleteFile(srsSidecarPath(destinationPath));
        platform.deleteFile(pending);
    } else {
        platform.renameFile(pending, srsSidecarPath(destinationPath));
    }
}

int32_t commitWithSrsSidecar(const char16_t* destinationPath, Platform::OutputFilePtr destination,
                             const LasCoordinateSystem& crs, std::string& failure) {
    Platform::Platform& platform = Platform::Platform::current();
    const std::u16string sidecar = srsSidecarPath(destinationPath), pending = pendingSrsSidecarPath(destinationPath);
    const std::string name = utf8(Platform::wideView(destinationPath));
    const auto failed = [&](const std::string& why) {
        failure = why + "; nothing under the name " + name + " changed";
        return kEngineWriteError;
    };
    // Nothing to keep and nothing to remove: the file alone.
    if (crs.empty() && !exists(sidecar)) {
        if (!destination->commit()) return failed(name + " could not be committed to the disk");
        return kEngineOk;
    }
    PcgFingerprint file;
    // Taken from the output before its commit, because the sidecar naming this content has to be
    // on disk first.
    if (!pcgFingerprint(*destination, file)) return failed("the written " + name + " could not be read back");
    const std::string text = srsSidecarJson(crs, file);
    Platform::OutputFilePtr next = platform.createOutput(pending);
    // A short write counts as a failure like a failed commit, and the destination has not been
    // committed yet at this point.
    if (!next || next->write(text.data(), text.size()) != text.size() || !next->commit())
        return failed("the coordinate system sidecar " + utf8(sidecar) + " could not be written");
    if (!destination->commit()) {
        // The pending sidecar names a file that never came to be, so it is withdrawn.
        platform.deleteFile(pending);
        return failed(name + " could not be committed to the disk");
    }
    // Committed. Should the last step fail, readers take the pending sidecar
    // until the next import into this name completes it.
    if (!crs.empty()) {
        platform.renameFile(pending, sidecar);
    } else {
        // Same order as in settlePendingSrsSidecar: while the pending file exists, it still tells
        // readers that the new file has no system.
        platform.deleteFile(sidecar);
        platform.deleteFile(pending);
    }
    return kEngineOk;
}

}  // namespace Norvik::PointCloudEngine
