/*
 * Turns the parsed XML tree of an E57 file into an E57Document, with the record layout, value
 * limits, pose and bounds of its scans. readE57Document checks the root element and hands the
 * children of data3D to readScan, which flattens the record prototype into a field list, finds the
 * fields it knows by path and then reads the optional elements. Metadata that cannot be used
 * throws E57Error through a Reading, which puts the scan's name in the message; a scan without a
 * full set of coordinates is only noted and left out. Point records are not read here, only the
 * place of their section is checked.
 */
#include "readers/e57/e57_document.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "readers/e57/e57_error.h"
#include "readers/e57/e57_paged_file.h"

namespace Norvik::PointCloudEngine {

// Exact comparison works because readPose stores normalised values: a rotation written as (2, 0,
// 0, 0) arrives as (1, 0, 0, 0) and counts as no pose when the translation is zero too.
bool E57Scan::hasPose() const {
    return rotation[0] != 1 || rotation[1] != 0 || rotation[2] != 0 || rotation[3] != 0 || translation[0] != 0 ||
           translation[1] != 0 || translation[2] != 0;
}

namespace {

// The compressed vector section's own header: id, reserved, three lengths.
constexpr uint64_t kSectionHeaderBytes = 32;

// The result is a view into the caller's text, so it must not outlive it; text of blanks alone
// gives an empty view.
std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

template <typename T>
bool parseNumber(std::string_view text, T& value) {
    text = trimmed(text);
    // std::from_chars does not accept a leading plus sign, so it is taken off first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12abc", or "1.5" read as an integer, fails here, and so
    // does a value out of T's range.
    return error == std::errc() && end == text.data() + text.size();
}

// Cut to 80 bytes so that a long text in the file cannot swell an error message.
std::string quoted(std::string_view s) { return "\"" + std::string(s.substr(0, 80)) + "\""; }

// The shared empty string lets a reference be returned for an element without a type; it equals
// none of the type names compared against, so such an element falls to the callers' refusals.
const std::string& typeOf(const XmlElement& e) {
    static const std::string none;
    const std::string* type = e.attribute("type");
    return type ? *type : none;
}

// Reads the messages' subject, e.g. "E57 scan 2 (\"B2\")", into every error.
class Reading {
public:
    explicit Reading(std::string subject) : subject_(std::move(subject)) {}

    [[noreturn]] void fail(const std::string& what, ReaderRefusal kind = ReaderRefusal::kUnreadable) const {
        throw E57Error(subject_ + ": " + what, kind);
    }

    template <typename T>
    T number(std::string_view text, const std::string& what, T empty) const {
        // Blank text is a value left out, not an error: an empty Float element reads as 0.
        if (trimmed(text).empty()) return empty;
        T value{};
        if (!parseNumber(text, value)) fail(what + " is not a number: " + quoted(text));
        return value;
    }

    // `absent` stands in both for a missing attribute and, passed on as number()'s `empty`, for a
    // blank one; other text that is no number throws.
    template <typename T>
    T attributeNumber(const XmlElement& e, const char* name, T absent) const {
        const std::string* text = e.attribute(name);
        return text ? number<T>(*text, e.name + "'s " + name, absent) : absent;
    }

    // The value of a numeric element: an integer, a scaled integer scaled, a float.
    double value(const XmlElement& e) const {
        const std::string& type = typeOf(e);
        if (type == "Integer") return static_cast<double>(number<int64_t>(e.text, e.name, 0));
        if (type == "Float") return number<double>(e.text, e.name, 0.0);
        if (type == "ScaledInteger") {
            const auto raw = static_cast<double>(number<int64_t>(e.text, e.name, 0));
            // The text holds the raw integer: 1500 with scale 0.001 and offset 10 gives 11.5.
            return raw * attributeNumber<double>(e, "scale", 1.0) + attributeNumber<double>(e, "offset", 0.0);
        }
        fail(e.name + " is not a number (type " + quoted(type) + ")");
    }

    // A null parent is allowed, so callers can pass on the result of a lookup unchecked. Only
    // absence gives nullopt; a child that is present but not numeric throws.
    std::optional<double> childValue(const XmlElement* parent, const char* name) const {
        const XmlElement* e = parent ? parent->child(name) : nullptr;
        if (!e) return std::nullopt;
        return value(*e);
    }

    std::optional<E57Interval> childRange(const XmlElement* parent, const char* low, const char* high) const {
        const std::optional<double> a = childValue(parent, low), b = childValue(parent, high);
        // One end alone makes no range; the caller then falls back as if neither were given.
        if (!a || !b) return std::nullopt;
        return E57Interval{*a, *b};
    }

    const std::string& subject() const { return subject_; }

private:
    std::string subject_;
};

// Bits needed for the values stored as offsets from the minimum: 0 to 1023 takes 10, and a minimum
// equal to the maximum takes 0. The unsigned subtraction keeps the full int64_t range from
// overflowing; its span of 2^64 - 1 gives 64.
unsigned bitsFor(int64_t minimum, int64_t maximum) {
    const uint64_t span = static_cast<uint64_t>(maximum) - static_cast<uint64_t>(minimum);
    return static_cast<unsigned>(64 - std::countl_zero(span));
}

E57Field fieldOf(const Reading& r, const XmlElement& e, const std::string& path) {
    E57Field f;
    f.path = path;
    const std::string& type = typeOf(e);
    if (type == "Integer" || type == "ScaledInteger") {
        f.type = type == "Integer" ? E57Field::Type::kInteger : E57Field::Type::kScaledInteger;
        f.minimum = r.attributeNumber<int64_t>(e, "minimum", std::numeric_limits<int64_t>::min());
        f.maximum = r.attributeNumber<int64_t>(e, "maximum", std::numeric_limits<int64_t>::max());
        // Must come before bitsFor, where a reversed pair would wrap round to a huge span and give
        // a meaningless width.
        if (f.minimum > f.maximum) {
            r.fail("field " + path + " has its minimum " + std::to_string(f.minimum) + " above its maximum " +
                   std::to_string(f.maximum) + ": no bit width fits it");
        }
        f.bits = bitsFor(f.minimum, f.maximum);
        if (f.type == E57Field::Type::kScaledInteger) {
            f.scale = r.attributeNumber<double>(e, "scale", 1.0);
            f.offset = r.attributeNumber<double>(e, "offset", 0.0);
            // std::from_chars accepts "inf" and "nan" for a double, so a number that parsed may
            // still not be finite.
            if (!std::isfinite(f.scale) || !std::isfinite(f.offset))
                r.fail("field " + path + " has a scale or offset that is not finite");
        }
        const double a = static_cast<double>(f.minimum) * f.scale + f.offset;
        const double b = static_cast<double>(f.maximum) * f.scale + f.offset;
        // A negative scale swaps the ends: raw 0 to 100 with scale -0.5 and offset 0 gives a = 0
        // and b = -50, stored as lowest -50 and highest 0.
        f.lowest = std::min(a, b);
        f.highest = std::max(a, b);
    } else if (type == "Float") {
        f.type = E57Field::Type::kFloat;
        const std::string* precision = e.attribute("precision");
        if (!precision || *precision == "double") {
            f.bits = 64;
        } else if (*precision == "single") {
            f.bits = 32;
        } else {
            r.fail("field " + path + " has precision " + quoted(*precision) + ", neither single nor double");
        }
        // With only one of the two given, both limits stay unset and limitsOf uses its fallback.
        if (e.attribute("minimum") && e.attribute("maximum")) {
            f.lowest = r.attributeNumber<double>(e, "minimum", 0.0);
            f.highest = r.attributeNumber<double>(e, "maximum", 0.0);
        }
    } else if (type == "String") {
        // Text fields stay in the list so that the indices of the fields after them still match
        // the bytestreams; readScan refuses one only where it needs a number.
        f.type = E57Field::Type::kString;
    } else {
        r.fail("field " + path + " is of type " + quoted(type) + ", which a record cannot hold");
    }
    return f;
}

// The prototype's terminal fields, depth first: the order of the bytestreams.
void collectFields(const Reading& r, const XmlElement& node, const std::string& prefix, std::vector<E57Field>& fields) {
    for (const XmlElement& c : node.children) {
        const std::string path = prefix.empty() ? c.name : prefix + "/" + c.name;
        const std::string& type = typeOf(c);
        if (type == "Structure" || type == "Vector") {
            collectFields(r, c, path, fields);
        } else {
            fields.push_back(fieldOf(r, c, path));
        }
    }
}

// Matches the full path, so a field nested as "extra/intensity" is not taken for "intensity". With
// duplicate paths the first one wins.
int fieldIndex(const std::vector<E57Field>& fields, std::string_view name) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].path == name) return static_cast<int>(i);
    return E57Scan::kNone;
}

// The scan's own limits element wins, then the span of the field's type, then `fallback`. An
// intensity field spanning 0 to 2047 without limits gives 0 to 2047; a Float field without minimum
// and maximum gives the fallback.
E57Interval limitsOf(const Reading& r, const XmlElement* limits, const char* low, const char* high,
                     const E57Field* field, E57Interval fallback) {
    if (const std::optional<E57Interval> own = r.childRange(limits, low, high)) return *own;
    if (field && field->lowest && field->highest) return E57Interval{*field->lowest, *field->highest};
    return fallback;
}

void readPose(const Reading& r, const XmlElement* pose, E57Scan& scan) {
    if (!pose) return;
    if (const XmlElement* rotation = pose->child("rotation")) {
        const char* names[4] = {"w", "x", "y", "z"};
        double q[4] = {1, 0, 0, 0};
        // Missing components keep the identity's value, so an empty rotation element turns
        // nothing.
        for (int k = 0; k < 4; ++k) q[k] = r.childValue(rotation, names[k]).value_or(q[k]);
        const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // Written as !(norm > 0) so that NaN is refused along with the all-zero quaternion, which
        // the division below could not normalise.
        if (!(norm > 0) || !std::isfinite(norm)) r.fail("its pose's rotation is no rotation");
        for (int k = 0; k < 4; ++k) scan.rotation[k] = q[k] / norm;
    }
    if (const XmlElement* translation = pose->child("translation")) {
        const char* names[3] = {"x", "y", "z"};
        for (int k = 0; k < 3; ++k) {
            scan.translation[k] = r.childValue(translation, names[k]).value_or(0.0);
            if (!std::isfinite(scan.translation[k])) r.fail("its pose's translation is not finite");
        }
    }
}

// The scan, or nothing (with a note) when its records have no coordinates.
std::optional<E57Scan> readScan(const XmlElement& e, size_t number, uint64_t logicalLength,
                                std::vector<std::string>& notes) {
    E57Scan scan;
    if (const XmlElement* name = e.child("name")) scan.name = name->text.substr(0, 200);
    // Built after the name is read, because the subject quotes it; the same text becomes the
    // scan's label.
    const Reading r("E57 scan " + std::to_string(number) + (scan.name.empty() ? "" : " (" + quoted(scan.name) + ")"));
    scan.label = r.subject();
    if (typeOf(e) != "Structure") r.fail("it is not a structure");
    const XmlElement* points = e.child("points");
    if (!points || typeOf(*points) != "CompressedVector") r.fail("it has no points (a compressed vector)");
    const XmlElement* prototype = points->child("prototype");
    if (!prototype || typeOf(*prototype) != "Structure") r.fail("its points have no prototype structure");
    collectFields(r, *prototype, "", scan.fields);
    if (scan.fields.size() > 0xFFFF) r.fail("its records have more fields than a packet can hold");
    if (const XmlElement* codecs = points->child("codecs")) {
        // Without a codecs element, or with an empty one, the points are taken as bit-packed.
        for (const XmlElement& codec : codecs->children)
            if (!codec.child("bitPackCodec"))
                r.fail("its points are coded with a codec other than bit packing", ReaderRefusal::kUnsupported);
    }
    scan.recordCount = r.attributeNumber<uint64_t>(*points, "recordCount", 0);
    scan.sectionOffset = r.attributeNumber<uint64_t>(*points, "fileOffset", 0);
    // A scan without records, which includes one with no recordCount, needs no valid section
    // offset.
    if (scan.recordCount != 0) {
        uint64_t logical = 0;
        // Testing logical > logicalLength first keeps the unsigned subtraction from wrapping. With
        // 1000 logical bytes, a section at 968 just fits its 32-byte header and one at 980 is
        // refused.
        if (!E57PagedFile::logicalOf(scan.sectionOffset, logical) || logical > logicalLength ||
            logicalLength - logical < kSectionHeaderBytes) {
            r.fail("its points section at byte " + groupedCount(scan.sectionOffset) +
                   " lies past the end of the file's data");
        }
    }

    const auto& f = scan.fields;
    const int cartesian[3] = {fieldIndex(f, "cartesianX"), fieldIndex(f, "cartesianY"), fieldIndex(f, "cartesianZ")};
    const int spherical[3] = {fieldIndex(f, "sphericalRange"), fieldIndex(f, "sphericalAzimuth"),
                              fieldIndex(f, "sphericalElevation")};
    const auto all = [](const int(&k)[3]) {
        return k[0] != E57Scan::kNone && k[1] != E57Scan::kNone && k[2] != E57Scan::kNone;
    };
    // Cartesian coordinates win when both sets are complete; two fields of three do not count as a
    // set. The invalid-state field is taken from the set that was chosen.
    if (all(cartesian)) {
        for (int a = 0; a < 3; ++a) scan.coordinate[a] = cartesian[a];
        scan.invalidState = fieldIndex(f, "cartesianInvalidState");
    } else if (all(spherical)) {
        scan.spherical = true;
        for (int a = 0; a < 3; ++a) scan.coordinate[a] = spherical[a];
        scan.invalidState = fieldIndex(f, "sphericalInvalidState");
    } else {
        notes.push_back(r.subject() + " has no cartesian or spherical coordinates and is left out");
        return std::nullopt;
    }
    scan.intensity = fieldIndex(f, "intensity");
    scan.intensityInvalid = fieldIndex(f, "isIntensityInvalid");
    const char* colours[3] = {"colorRed", "colorGreen", "colorBlue"};
    for (int c = 0; c < 3; ++c) scan.colour[c] = fieldIndex(f, colours[c]);
    scan.colourInvalid = fieldIndex(f, "isColorInvalid");
    for (const int used :
         {scan.coordinate[0], scan.coordinate[1], scan.coordinate[2], scan.invalidState, scan.intensity,
          scan.intensityInvalid, scan.colour[0], scan.colour[1], scan.colour[2], scan.colourInvalid}) {
        // The kNone test has to come first, since kNone is no index into the fields.
        if (used != E57Scan::kNone && f[static_cast<size_t>(used)].type == E57Field::Type::kString)
            r.fail("field " + f[static_cast<size_t>(used)].path + " holds text, not numbers");
    }

    const XmlElement* intensityLimits = e.child("intensityLimits");
    scan.intensityLimits = limitsOf(r, intensityLimits, "intensityMinimum", "intensityMaximum",
                                    scan.hasIntensity() ? &f[static_cast<size_t>(scan.intensity)] : nullptr,
                                    E57Interval{0, 1});
    const XmlElement* colorLimits = e.child("colorLimits");
    const char* lows[3] = {"colorRedMinimum", "colorGreenMinimum", "colorBlueMinimum"};
    const char* highs[3] = {"colorRedMaximum", "colorGreenMaximum", "colorBlueMaximum"};
    for (int c = 0; c < 3; ++c) {
        const E57Field* field = scan.colour[c] != E57Scan::kNone ? &f[static_cast<size_t>(scan.colour[c])] : nullptr;
        scan.colourLimits[c] = limitsOf(r, colorLimits, lows[c], highs[c], field, E57Interval{0, 255});
    }

    readPose(r, e.child("pose"), scan);
    if (const XmlElement* bounds = e.child("cartesianBounds")) {
        const char* lowNames[3] = {"xMinimum", "yMinimum", "zMinimum"};
        const char* highNames[3] = {"xMaximum", "yMaximum", "zMaximum"};
        // Each axis stands alone: one that lacks either end stays without bounds while the others
        // keep theirs.
        for (int a = 0; a < 3; ++a) scan.cartesianBounds[a] = r.childRange(bounds, lowNames[a], highNames[a]);
    }
    if (const XmlElement* bounds = e.child("sphericalBounds")) scan.rangeMaximum = r.childValue(bounds, "rangeMaximum");
    return scan;
}

}  // namespace

E57Document readE57Document(const XmlElement& root, uint64_t logicalLength) {
    if (root.name != "e57Root")
        throw E57Error("E57 XML's root element is <" + root.name.substr(0, 40) + ">, not <e57Root>");
    E57Document document;
    if (const XmlElement* crs = root.child("coordinateMetadata"))
        document.coordinateMetadata = std::string(trimmed(crs->text));
    if (const XmlElement* images = root.child("images2D")) document.imageCount = images->children.size();
    if (const XmlElement* data3D = root.child("data3D")) {
        size_t number = 0;
        for (const XmlElement& e : data3D->children) {
            // `number` counts left-out scans too, so labels follow the order in the file: if the
            // first scan is left out, the second is still "E57 scan 2" though it is stored first.
            std::optional<E57Scan> scan = readScan(e, ++number, logicalLength, document.notes);
            if (scan) document.scans.push_back(std::move(*scan));
        }
    }
    return document;
}

}  // namespace Norvik::PointCloudEngine
