// Reading the coordinate system records of a LAS file and naming their EPSG
// code.
#include "readers/las/las_crs.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "readers/las/las_header.h"
#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

namespace {

constexpr uint16_t kProjectedTypeKey = 3072;
constexpr uint16_t kGeographicTypeKey = 2048;
constexpr uint16_t kUserDefined = 32767;
constexpr const char* kProjectionUser = "LASF_Projection";

// Fills `bytes` with the whole payload or returns false; a short read counts as a failure. The
// length is checked before the resize, so a record's claim cannot cause an allocation above
// kMaxPayload.
bool readPayload(Platform::File& file, const LasVariableRecord& r, std::vector<uint8_t>& bytes) {
    if (r.payloadLength > LasCoordinateSystem::kMaxPayload) return false;
    bytes.resize(static_cast<size_t>(r.payloadLength));
    if (bytes.empty()) return true;  // an empty record: nothing to read, no buffer to read into
    return file.readAt(static_cast<int64_t>(r.payloadOffset), bytes.data(), bytes.size()) == bytes.size();
}

// The value of a key stored in the directory itself (location 0), or 0.
uint16_t inlineKey(const std::vector<uint16_t>& keys, uint16_t id) {
    // The directory opens with four values, the last of them the number of entries; each entry is
    // four values as well.
    if (keys.size() < 4) return 0;
    const size_t count = keys[3];
    // The count comes from the file, so the size bounds the loop too. With 12 values and a count
    // of 10, k stops after 1, because entry 2 would end at index 15.
    for (size_t k = 0; k < count && 4 + 4 * k + 3 < keys.size(); ++k) {
        const uint16_t* entry = keys.data() + 4 + 4 * k;
        // A non-zero location means that the fourth value is not the key's value itself, so such
        // an entry is passed over.
        if (entry[0] == id && entry[1] == 0) return entry[3];
    }
    return 0;
}

bool isCode(uint32_t code) { return code != 0 && code != kUserDefined; }

bool isWktNumberStart(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

}  // namespace

// Builds a form meant for comparing two texts. Spheroid[ "GRS_1980 ", 6378137.0 ] becomes
// SPHEROID["GRS 1980",6378137].
std::string normaliseWkt(const std::string& wkt) {
    std::string out;
    out.reserve(wkt.size());
    for (size_t i = 0; i < wkt.size();) {
        const char c = wkt[i];
        if (c == '"') {
            // A quoted name: case, runs of spaces and underscores, and the
            // spaces at either end are not part of its meaning.
            const size_t close = wkt.find('"', i + 1);
            const size_t end = close == std::string::npos ? wkt.size() : close;
            out += '"';
            bool gap = false;
            for (size_t k = i + 1; k < end; ++k) {
                const auto ch = static_cast<unsigned char>(wkt[k]);
                if (ch == '_' || std::isspace(ch)) {
                    gap = true;
                    continue;
                }
                // A gap is written when a further character follows it, which drops trailing
                // spaces; the test for the opening quote drops leading ones.
                if (gap && out.back() != '"') out += ' ';
                gap = false;
                out += static_cast<char>(std::toupper(ch));
            }
            out += '"';
            // A name without a closing quote runs to the end of the text, and the loop ends there.
            i = end == wkt.size() ? end : end + 1;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (isWktNumberStart(c)) {
            // A number by its value: 6378137.0 and 6378137 are one length.
            double value = 0;
            // from_chars takes a leading '-' but no '+', so a plus sign is stepped over here.
            const auto [next, error] = std::from_chars(wkt.data() + i + (c == '+' ? 1 : 0), wkt.data() + wkt.size(),
                                                       value);
            // A sign or point that starts no number is copied as it is, and i still moves on, so
            // the loop ends.
            if (error != std::errc()) {
                out += c;
                ++i;
                continue;
            }
            char text[32];
            // Fifteen significant digits hide differences in how a number was written out, and the
            // zero test turns -0 into 0.
            std::snprintf(text, sizeof text, "%.15g", value == 0 ? 0.0 : value);
            out += text;
            i = static_cast<size_t>(next - wkt.data());
        } else {
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            ++i;
        }
    }
    return out;
}

uint32_t epsgOfGeoKeys(const std::vector<uint16_t>& keys) {
    const uint16_t projected = inlineKey(keys, kProjectedTypeKey);
    // The projected code goes first, as a projected system may name its geographic base as well:
    // 32633 beside 4326 gives 32633.
    if (isCode(projected)) return projected;
    const uint16_t geographic = inlineKey(keys, kGeographicTypeKey);
    return isCode(geographic) ? geographic : 0;
}

// In PROJCS["x",GEOGCS["y",AUTHORITY["EPSG","4326"]],AUTHORITY["EPSG","32633"]] the first
// authority follows a comma at depth 2 and is passed over; the second follows one at depth 1, so
// the result is 32633. Keywords are matched in upper case.
uint32_t epsgOfWkt(const std::string& wkt) {
    // The outermost system's own authority sits at bracket depth 1.
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < wkt.size(); ++i) {
        const char c = wkt[i];
        if (c == '"') quoted = !quoted;
        // Brackets and commas inside a quoted name must not change the depth or start a keyword.
        if (quoted) continue;
        if (c == '[' || c == '(') ++depth;
        if (c == ']' || c == ')') --depth;
        // The depth is updated before this test, so the outermost opening bracket already counts
        // as depth 1.
        if (depth != 1 || (c != ',' && c != '[' && c != '(')) continue;
        size_t at = i + 1;
        while (at < wkt.size() && std::isspace(static_cast<unsigned char>(wkt[at]))) ++at;
        size_t keyword = 0;
        if (wkt.compare(at, 10, "AUTHORITY[") == 0)
            keyword = 10;
        else if (wkt.compare(at, 3, "ID[") == 0)
            keyword = 3;
        if (keyword == 0) continue;
        at += keyword;
        if (wkt.compare(at, 6, "\"EPSG\"") != 0) continue;
        at += 6;
        // Skips the separators of both spellings, "EPSG","4326" and "EPSG",4326.
        while (at < wkt.size() &&
               (wkt[at] == ',' || wkt[at] == '"' || std::isspace(static_cast<unsigned char>(wkt[at]))))
            ++at;
        uint32_t code = 0;
        size_t digits = 0;
        // Nine digits at most, so the code fits in 32 bits.
        while (at < wkt.size() && std::isdigit(static_cast<unsigned char>(wkt[at])) && digits < 9) {
            code = code * 10 + static_cast<uint32_t>(wkt[at] - '0');
            ++at, ++digits;
        }
        if (isCode(code)) return code;
    }
    return 0;
}

// An explicit code wins over the geo keys, and those win over the WKT.
uint32_t LasCoordinateSystem::epsg() const {
    if (isCode(epsgCode)) return epsgCode;
    const uint32_t fromKeys = epsgOfGeoKeys(geoKeys);
    return fromKeys != 0 ? fromKeys : epsgOfWkt(wkt);
}

bool LasCoordinateSystem::sameAs(const LasCoordinateSystem& other) const {
    const uint32_t a = epsg(), b = other.epsg();
    // Two known codes settle the question, however much the texts or keys differ.
    if (a != 0 && b != 0) return a == b;
    if (epsgCode != other.epsgCode) return false;
    if (!wkt.empty() && !other.wkt.empty()) return normaliseWkt(wkt) == normaliseWkt(other.wkt);
    // At least one WKT is empty here, so the texts are equal only when both are, and the keys and
    // their parameters then decide.
    return wkt == other.wkt && geoKeys == other.geoKeys && geoDoubles == other.geoDoubles && geoAscii == other.geoAscii;
}

LasCoordinateSystem readLasCoordinateSystem(Platform::File& file, const std::vector<LasVariableRecord>& records,
                                            std::vector<std::string>& warnings) {
    LasCoordinateSystem crs;
    bool projectionWkt = false;
    std::vector<uint8_t> bytes;
    for (const LasVariableRecord& r : records) {
        const bool projection = r.userId == kProjectionUser;
        // A WKT record is considered under any user id, while the other record types below need
        // kProjectionUser.
        if (!projection && r.recordId != LasCoordinateSystem::kWktRecord) continue;
        if (!readPayload(file, r, bytes)) {
            warnings.push_back("the coordinate system record \"" + r.userId + "\" " + std::to_string(r.recordId) +
                               " at byte " + Platform::groupedCount(r.payloadOffset) + " is left out: " +
                               (r.payloadLength > LasCoordinateSystem::kMaxPayload
                                    ? "its " + Platform::groupedCount(r.payloadLength) + " bytes are more than the " +
                                          Platform::groupedCount(LasCoordinateSystem::kMaxPayload) + " read"
                                    : std::string("it cannot be read")));
            // An unreadable record costs a warning and nothing else; the remaining records are
            // still read.
            continue;
        }
        switch (r.recordId) {
            case LasCoordinateSystem::kWktRecord: {
                // A WKT from kProjectionUser replaces one from another user id, whichever comes
                // first, and is not replaced afterwards.
                if (projectionWkt || (!projection && !crs.wkt.empty())) break;
                size_t length = bytes.size();
                while (length > 0 && bytes[length - 1] == 0) --length;
                crs.wkt.assign(reinterpret_cast<const char*>(bytes.data()), length);
                projectionWkt = projection;
                break;
            }
            case LasCoordinateSystem::kGeoKeyDirectory:
                if (!projection) break;
                // The division drops an incomplete value at the end: 9 bytes give 4 keys.
                crs.geoKeys.resize(bytes.size() / 2);
                for (size_t k = 0; k < crs.geoKeys.size(); ++k)
                    crs.geoKeys[k] = loadLittleEndian<uint16_t>(bytes.data() + 2 * k);
                break;
            case LasCoordinateSystem::kGeoDoubleParams:
                if (!projection) break;
                crs.geoDoubles.resize(bytes.size() / 8);
                for (size_t k = 0; k < crs.geoDoubles.size(); ++k)
                    crs.geoDoubles[k] = loadLittleEndian<double>(bytes.data() + 8 * k);
                break;
            case LasCoordinateSystem::kGeoAsciiParams:
                if (projection) crs.geoAscii.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                break;
            default: break;
        }
    }
    return crs;
}

}  // namespace Norvik::PointCloudEngine
