// Pages, packets and XML of E57Writer.
#include "tools/scan/e57_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "readers/e57/e57_checksum.h"

namespace Tamber {

namespace {

// A page is 1020 bytes of content followed by a 4-byte checksum. Logical offsets count content
// only; physical ones count the checksums too.
constexpr size_t kPageData = 1020;
constexpr size_t kPageSize = 1024;
constexpr size_t kFileHeader = 48;
constexpr size_t kSectionHeader = 32;
// A packet stores its length minus one in 16 bits, so 65536 is the longest that can be expressed.
constexpr size_t kMaxPacket = 65536;

// Adds 4 bytes for each full page before the offset: logical 2050 is page 2, byte 10, so physical
// 2 * 1024 + 10 = 2058. Offsets written into the file for readers go through this; `logical_` and
// the Scan's offsets do not.
uint64_t physicalOf(uint64_t logical) { return logical / kPageData * kPageSize + logical % kPageData; }

// Appends the value in the host's byte order, so the little-endian layout of E57 relies on a
// little-endian host.
template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// 17 significant digits bring a double back exactly when the text is parsed.
std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// `attributes` must bring its own leading space, and `text` goes in unescaped, which is why
// callers wrap strings in CDATA. Empty text gives a self-closing element.
std::string element(const std::string& name, const std::string& type, const std::string& attributes,
                    const std::string& text) {
    return "<" + name + " type=\"" + type + "\"" + attributes + (text.empty() ? "/>" : ">" + text + "</" + name + ">");
}

std::string floatElement(const std::string& name, double v) { return element(name, "Float", "", number(v)); }
std::string integerElement(const std::string& name, int64_t v) {
    return element(name, "Integer", "", std::to_string(v));
}

// Width of the largest offset from the minimum: 0..1023 needs 10 bits, 0..2 needs 2, and equal
// ends need 0. The unsigned subtraction keeps the span right even where a signed one would
// overflow.
unsigned bitsFor(int64_t minimum, int64_t maximum) {
    const uint64_t span = static_cast<uint64_t>(maximum) - static_cast<uint64_t>(minimum);
    unsigned bits = 0;
    while (bits < 64 && (span >> bits) != 0) ++bits;
    return bits;
}

}  // namespace

// One column of a scan with its own byte stream. Values collect in `pending`, bits short of a
// whole byte wait in `acc`, and emitPacket takes bytes from the front of `pending`. Every record
// must put one value in every field, or the columns fall out of step.
struct E57Writer::Field {
    enum class Kind { kInteger, kScaled, kFloat, kDouble };

    std::string name;
    Kind kind = Kind::kInteger;
    // Limits of the raw integers, before scaling; they fix both the bit width and the zero point
    // of the packed values.
    int64_t minimum = 0, maximum = 0;
    double scale = 1;
    unsigned bits = 0;
    uint64_t acc = 0;
    unsigned accBits = 0;
    std::vector<uint8_t> pending;  // whole bytes not yet in a packet

    // A nonzero scale makes the field a scaled integer, whose limits are still given in raw units.
    static Field integer(std::string name, int64_t minimum, int64_t maximum, double scale = 0) {
        Field f;
        f.name = std::move(name);
        f.kind = scale != 0 ? Kind::kScaled : Kind::kInteger;
        f.minimum = minimum, f.maximum = maximum, f.scale = scale != 0 ? scale : 1;
        f.bits = bitsFor(minimum, maximum);
        return f;
    }
    static Field floating(std::string name, bool single) {
        Field f;
        f.name = std::move(name);
        f.kind = single ? Kind::kFloat : Kind::kDouble;
        f.bits = single ? 32 : 64;
        return f;
    }

    // Packs the offset from `minimum`, lowest bits first. With 10-bit fields, 0 emits byte 0x00
    // and leaves 2 bits; a following 1 is shifted by 2, emits 0x04 and leaves 4 bits. The value
    // must lie within the limits, since bits above the width are dropped.
    void putRaw(int64_t value) {
        uint64_t raw = static_cast<uint64_t>(value) - static_cast<uint64_t>(minimum);
        for (unsigned left = bits; left > 0;) {
            // Fewer than 8 bits are left over from before, so steps of 32 keep `acc` at 39 bits at
            // most, even for a 64-bit field.
            const unsigned take = std::min(left, 32u);
            acc |= (raw & ((uint64_t{1} << take) - 1)) << accBits;
            accBits += take;
            raw = take == 64 ? 0 : raw >> take;
            left -= take;
            while (accBits >= 8) {
                pending.push_back(static_cast<uint8_t>(acc));
                acc >>= 8;
                accBits -= 8;
            }
        }
    }
    // The value as a reader decodes it.
    double put(double v) {
        switch (kind) {
            case Kind::kFloat: {
                const auto f = static_cast<float>(v);
                Tamber::put(pending, f);
                return f;
            }
            case Kind::kDouble: Tamber::put(pending, v); return v;
            case Kind::kScaled: {
                const int64_t raw = std::llround(v / scale);
                putRaw(raw);
                return static_cast<double>(raw) * scale;
            }
            // The cast drops a fraction, so callers round first.
            case Kind::kInteger: putRaw(static_cast<int64_t>(v)); return v;
        }
        return v;
    }
    // Pads the last partial byte with zero bits. It belongs at the end of a scan only: in the
    // middle, the padding would shift every later value of the column.
    void flushBits() {
        if (accBits > 0) pending.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        accBits = 0;
    }
    // The prototype entry from which a reader learns how to decode the column; its limits must be
    // those putRaw packed with, since the bit width follows from them.
    std::string xml() const {
        switch (kind) {
            case Kind::kFloat: return element(name, "Float", " precision=\"single\"", "");
            // Double is the format's default precision, so it needs no attribute.
            case Kind::kDouble: return element(name, "Float", "", "");
            case Kind::kScaled:
                return element(name, "ScaledInteger",
                               " minimum=\"" + std::to_string(minimum) + "\" maximum=\"" + std::to_string(maximum) +
                                   "\" scale=\"" + number(scale) + "\"",
                               "");
            case Kind::kInteger:
                return element(
                    name, "Integer",
                    " minimum=\"" + std::to_string(minimum) + "\" maximum=\"" + std::to_string(maximum) + "\"", "");
        }
        return "";
    }
};

// State of the scan being written, from beginScan to endScan. The `int` members are indexes into
// `fields`, with -1 for a column the scan does not have; indexes stay valid while the vector
// grows.
struct E57Writer::Scan {
    E57ScanOptions options;
    std::vector<Field> fields;
    int coordinate[3] = {-1, -1, -1};
    int invalid = -1, intensity = -1, intensityInvalid = -1, colour[3] = {-1, -1, -1}, colourInvalid = -1;
    int rowIndex = -1, timeStamp = -1;
    // Both offsets are logical; they become physical only when written into the file.
    uint64_t sectionStart = 0, firstData = 0, records = 0;
    uint32_t dataPackets = 0;
    double low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    uint32_t packetBytes = 0;

    size_t pendingBytes() const {
        size_t n = 0;
        for (const Field& f : fields) n += f.pending.size();
        return n;
    }
};

E57Writer::E57Writer() = default;
E57Writer::~E57Writer() = default;

// Clears what an earlier file left behind, then reserves the file header as zeros. Its contents
// depend on the final length and the place of the XML, so finish fills it in.
bool E57Writer::open(const std::filesystem::path& path, const E57WriterOptions& options) {
    options_ = options;
    page_.clear();
    logical_ = 0;
    holds_.clear();
    held_.clear();
    scanXml_.clear();
    scan_.reset();
    good_ = file_.create(path);
    if (!good_) return false;
    hold(0, kFileHeader);
    const std::vector<uint8_t> header(kFileHeader, 0);
    appendLogical(header.data(), header.size());
    return file_.good();
}

// Marks a logical range that will be patched later. It must be called before the bytes are
// appended, because flushPage decides at that moment whether to keep a copy of the page.
void E57Writer::hold(uint64_t logical, size_t size) { holds_.emplace_back(logical, logical + size); }

// Writes the buffered page and its checksum, padding a short page with zeros. `logical_` must
// already count the page's bytes: at 1020 the index is (1020 - 1) / 1020 = 0, whereas dividing
// 1020 itself would give page 1.
void E57Writer::flushPage() {
    page_.resize(kPageData, 0);
    const uint64_t index = (logical_ - 1) / kPageData;
    for (const auto& [begin, end] : holds_)
        if (begin < (index + 1) * kPageData && end > index * kPageData) {
            // The copy lets patch recompute the checksum of the whole page without reading the
            // file back. A header at 1010..1042 overlaps pages 0 and 1, so both are kept.
            held_.push_back({index, page_});
            break;
        }
    const uint32_t crc = Norvik::PointCloudEngine::crc32c(page_.data(), kPageData);
    // The checksum goes out highest byte first, unlike the other binary numbers.
    const uint8_t check[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                              static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    file_.append(page_.data(), kPageData);
    file_.append(check, 4);
    page_.clear();
}

// Splits the bytes over pages and flushes each as it fills, so between calls `page_` holds exactly
// the `logical_ % kPageData` bytes not yet in the file.
void E57Writer::appendLogical(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const size_t take = std::min(size, kPageData - page_.size());
        page_.insert(page_.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        logical_ += take;
        if (page_.size() == kPageData) flushPage();
    }
}

// Overwrites bytes appended earlier. It goes byte by byte because a header may straddle two pages,
// one already flushed and one still buffered. A byte in a flushed page that was not held is left
// unchanged, hence the need for hold.
void E57Writer::patch(uint64_t logical, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint64_t at = logical + i;
        const uint64_t page = at / kPageData;
        const uint64_t current = logical_ / kPageData;
        if (page == current && !page_.empty()) {
            // The page has no checksum yet; flushPage will compute it over the patched content.
            page_[at % kPageData] = bytes[i];
            continue;
        }
        for (Held& h : held_) {
            if (h.page != page) continue;
            // The copy is changed along with the file, so that a later patch of the same page,
            // such as the file header after a section header, keeps this one.
            h.data[at % kPageData] = bytes[i];
            const uint32_t crc = Norvik::PointCloudEngine::crc32c(h.data.data(), kPageData);
            const uint8_t check[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                      static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
            file_.overwrite(page * kPageSize, h.data.data(), kPageData);
            file_.overwrite(page * kPageSize + kPageData, check, 4);
        }
    }
}

// Fixes the columns of a new scan and reserves its section header. It refuses when the file is not
// open or another scan is still open.
bool E57Writer::beginScan(const E57ScanOptions& options) {
    if (!good_ || scan_) return false;
    using C = E57ScanOptions::Coordinates;
    if (options.coordinates == C::kScaledInteger) {
        // Written as a negation so that NaN is refused as well; the same holds for the limits
        // below.
        if (!(options.scale > 0)) return false;
        for (int a = 0; a < 3; ++a)
            if (!(options.low[a] < options.high[a])) return false;
    }
    auto s = std::make_unique<Scan>();
    s->options = options;
    // The order of these calls is the order of the columns in both the prototype and the packets,
    // which readers match by position.
    auto add = [&](Field f) {
        s->fields.push_back(std::move(f));
        return static_cast<int>(s->fields.size() - 1);
    };
    if (options.extraFields) s->rowIndex = add(Field::integer("rowIndex", 0, 1023));
    const bool spherical = options.coordinates == C::kSphericalDouble;
    const char* names[3] = {"cartesianX", "cartesianY", "cartesianZ"};
    const char* sphericalNames[3] = {"sphericalRange", "sphericalAzimuth", "sphericalElevation"};
    for (int a = 0; a < 3; ++a) {
        const std::string name = spherical ? sphericalNames[a] : names[a];
        if (options.coordinates == C::kScaledInteger) {
            // Rounding outward keeps every coordinate within low..high storable: -1.25..1.25 with
            // scale 0.5 gives raw -3..3, a span of 6 in 3 bits.
            s->coordinate[a] = add(
                Field::integer(name, static_cast<int64_t>(std::floor(options.low[a] / options.scale)),
                               static_cast<int64_t>(std::ceil(options.high[a] / options.scale)), options.scale));
        } else {
            s->coordinate[a] = add(Field::floating(name, options.coordinates == C::kFloat));
        }
    }
    if (options.invalidState)
        s->invalid = add(Field::integer(spherical ? "sphericalInvalidState" : "cartesianInvalidState", 0, 2));
    if (options.intensity == E57ScanOptions::Intensity::kInteger)
        s->intensity = add(Field::integer("intensity", 0, options.intensityMaximum));
    if (options.intensity == E57ScanOptions::Intensity::kFloat) s->intensity = add(Field::floating("intensity", true));
    if (options.invalidFlags && s->intensity >= 0)
        s->intensityInvalid = add(Field::integer("isIntensityInvalid", 0, 1));
    if (options.colour) {
        const char* colours[3] = {"colorRed", "colorGreen", "colorBlue"};
        for (int c = 0; c < 3; ++c) s->colour[c] = add(Field::integer(colours[c], 0, 255));
        if (options.invalidFlags) s->colourInvalid = add(Field::integer("isColorInvalid", 0, 1));
    }
    if (options.extraFields) s->timeStamp = add(Field::floating("timeStamp", false));
    const size_t n = s->fields.size();
    // A packet is cut only after a whole record has been added, so the threshold leaves room for
    // the packet head, a 2-byte length per column, up to 8 bytes per column from that last record,
    // and some slack. With 3 columns it is 65536 - 6 - 39 - 4 = 65487.
    const size_t room = kMaxPacket - 6 - 2 * n - 8 * n - 3 * n - 4;
    s->packetBytes = static_cast<uint32_t>(std::clamp<size_t>(options.packetBytes, 1, room));

    s->sectionStart = logical_;
    // Held before appending, since the append may fill and flush the page.
    hold(logical_, kSectionHeader);
    const std::vector<uint8_t> header(kSectionHeader, 0);
    appendLogical(header.data(), header.size());
    scan_ = std::move(s);
    return file_.good();
}

// Adds one record to every column and cuts a packet once enough bytes are waiting. A refused point
// leaves the scan as it was, so the caller may go on with the next.
bool E57Writer::write(const E57WriterPoint& p) {
    if (!scan_ || !file_.good()) return false;
    Scan& s = *scan_;
    double stored[3];
    // All three coordinates are checked before anything is stored; refusing halfway would leave
    // some columns one value longer than others.
    for (int a = 0; a < 3; ++a) {
        Field& f = s.fields[static_cast<size_t>(s.coordinate[a])];
        if (!std::isfinite(p.coordinate[a])) return false;
        if (f.kind == Field::Kind::kScaled) {
            // Rounds as Field::put does, so the test is made on the raw value that would be
            // stored.
            const double raw = std::round(p.coordinate[a] / f.scale);
            if (raw < static_cast<double>(f.minimum) || raw > static_cast<double>(f.maximum)) return false;
        }
    }
    // Wraps to stay within the declared 0..1023: record 1024 gets 0 again.
    if (s.rowIndex >= 0) s.fields[static_cast<size_t>(s.rowIndex)].put(static_cast<double>(s.records % 1024));
    for (int a = 0; a < 3; ++a) stored[a] = s.fields[static_cast<size_t>(s.coordinate[a])].put(p.coordinate[a]);
    if (s.invalid >= 0) s.fields[static_cast<size_t>(s.invalid)].put(std::min<double>(p.invalidState, 2));
    if (s.intensity >= 0) {
        Field& f = s.fields[static_cast<size_t>(s.intensity)];
        // Clamped to the declared range, then rounded because an integer field truncates: 254.6 is
        // stored as 255.
        f.put(f.kind == Field::Kind::kInteger
                  ? std::round(std::clamp<double>(p.intensity, 0, static_cast<double>(f.maximum)))
                  : p.intensity);
    }
    if (s.intensityInvalid >= 0) s.fields[static_cast<size_t>(s.intensityInvalid)].put(p.intensityInvalid ? 1 : 0);
    if (s.colour[0] >= 0) {
        const uint8_t c[3] = {p.red, p.green, p.blue};
        for (int k = 0; k < 3; ++k) s.fields[static_cast<size_t>(s.colour[k])].put(c[k]);
    }
    if (s.colourInvalid >= 0) s.fields[static_cast<size_t>(s.colourInvalid)].put(p.colourInvalid ? 1 : 0);
    if (s.timeStamp >= 0) s.fields[static_cast<size_t>(s.timeStamp)].put(static_cast<double>(s.records) * 1e-6);
    // Spherical scans track the range alone, so all three slots of low and high get the same
    // number and endScan uses high[0].
    const double range = std::fabs(stored[0]);
    for (int a = 0; a < 3; ++a) {
        const double v = s.options.coordinates == E57ScanOptions::Coordinates::kSphericalDouble ? range : stored[a];
        // The first record sets the limits, so the count must not grow until after this loop.
        if (s.records == 0 || v < s.low[a]) s.low[a] = v;
        if (s.records == 0 || v > s.high[a]) s.high[a] = v;
    }
    ++s.records;
    if (s.pendingBytes() >= s.packetBytes) emitPacket(false);
    return file_.good();
}

// Appends a packet that carries no point data: type 0 is an index, type 2 an empty packet. The
// length must be a multiple of 4, and an index needs at least 32 bytes for its one entry.
void E57Writer::emitFiller(uint8_t type, uint32_t length) {
    std::vector<uint8_t> packet(length, 0);
    packet[0] = type;
    const auto lengthMinus1 = static_cast<uint16_t>(length - 1);
    std::memcpy(packet.data() + 2, &lengthMinus1, 2);
    if (type == 0) {  // index: one entry, the first data packet's first record
        const uint16_t entries = 1;
        std::memcpy(packet.data() + 4, &entries, 2);
        // `firstData` must be set by now, which is why emitPacket sends the index only after the
        // first data packet.
        const uint64_t offset = physicalOf(scan_->firstData);
        std::memcpy(packet.data() + 24, &offset, 8);
    }
    appendLogical(packet.data(), packet.size());
}

// Moves waiting bytes of every column into one data packet. Columns are cut by bytes, not by
// records, so a value may begin in one packet and end in the next. Unless `last` is set, some
// bytes may be held back on purpose.
void E57Writer::emitPacket(bool last) {
    Scan& s = *scan_;
    const size_t n = s.fields.size();
    std::vector<uint16_t> take(n);
    size_t total = 0;
    // Leaves up to 3 bytes for padding, so the packet never exceeds kMaxPacket and its length
    // minus one fits in 16 bits.
    const size_t room = kMaxPacket - 6 - 2 * n - 3;
    for (size_t k = 0; k < n; ++k) {
        size_t t = s.fields[k].pending.size();
        // Holds back 1, 2 or 3 bytes by column: with 10 bytes waiting in each, columns 0 to 3 send
        // 9, 8, 7 and 9. Their packets then end at different records.
        if (s.options.cutBuffers && !last) t -= std::min(t, 1 + k % 3);
        // What does not fit stays in `pending` for a later packet.
        t = std::min(t, room - total);
        take[k] = static_cast<uint16_t>(t);
        total += t;
    }
    std::vector<uint8_t> packet;
    packet.reserve(6 + 2 * n + total + 3);
    // Packet head: type 1, a zero flag byte, the length filled in below, the number of columns,
    // then the byte count of each.
    packet.push_back(1);
    packet.push_back(0);
    put<uint16_t>(packet, 0);
    put<uint16_t>(packet, static_cast<uint16_t>(n));
    for (const uint16_t t : take) put<uint16_t>(packet, t);
    for (size_t k = 0; k < n; ++k) {
        auto& pending = s.fields[k].pending;
        packet.insert(packet.end(), pending.begin(), pending.begin() + take[k]);
        pending.erase(pending.begin(), pending.begin() + take[k]);
    }
    while (packet.size() % 4 != 0) packet.push_back(0);
    // Taken after padding, because the stored length includes it. Whole multiples of 4 also keep
    // the next packet or section aligned.
    const auto lengthMinus1 = static_cast<uint16_t>(packet.size() - 1);
    std::memcpy(packet.data() + 2, &lengthMinus1, 2);
    if (s.dataPackets == 0) s.firstData = logical_;
    appendLogical(packet.data(), packet.size());
    ++s.dataPackets;
    if (s.options.indexPacket && s.dataPackets == 1) emitFiller(0, 32);
    if (s.options.emptyPacketEvery != 0 && s.dataPackets % s.options.emptyPacketEvery == 0) emitFiller(2, 4);
}

// Writes out the remaining data, fills in the section header and turns the scan into XML. The XML
// is kept in `scanXml_` until finish, since it goes behind the binary sections of all scans.
bool E57Writer::endScan() {
    if (!scan_) return false;
    Scan& s = *scan_;
    // Must come before the packets, or the bits of the last records still in `acc` would be
    // missing from the file.
    for (Field& f : s.fields) f.flushBits();
    if (s.records != 0) {
        // Repeats because one packet may not hold everything; with `last` set nothing is held
        // back, so the loop ends. A scan with records gets at least one packet here.
        do emitPacket(true);
        while (s.pendingBytes() != 0);
    } else {
        // Without records there is no packet, so the data offset points just behind the section
        // header.
        s.firstData = s.sectionStart + kSectionHeader;
    }
    // Adds up to the 32 bytes reserved in beginScan: 1 + 7 + 8 + 8 + 8. The section length is
    // logical and includes this header, while the data offset is physical.
    std::vector<uint8_t> header;
    header.push_back(1);
    header.insert(header.end(), 7, 0);
    put<uint64_t>(header, logical_ - s.sectionStart);
    put<uint64_t>(header, physicalOf(s.firstData));
    put<uint64_t>(header, 0);
    patch(s.sectionStart, header.data(), header.size());

    const E57ScanOptions& o = s.options;
    std::string x = "<vectorChild type=\"Structure\">";
    // Numbered by the scans already finished, which keeps the guids distinct within the file.
    x += element("guid", "String", "", "<![CDATA[scan-" + std::to_string(scanXml_.size()) + "]]>");
    x += element("name", "String", "", "<![CDATA[" + o.name + "]]>");
    // Uses the `ext` prefix, which finish declares on the root under the same option.
    if (options_.extensionElement) x += element("ext:note", "String", "", "<![CDATA[not for readers]]>");
    // A rotation of (1, 0, 0, 0) with no translation is the identity, and the pose is then left
    // out.
    const bool posed = o.rotation[0] != 1 || o.rotation[1] != 0 || o.rotation[2] != 0 || o.rotation[3] != 0 ||
                       o.translation[0] != 0 || o.translation[1] != 0 || o.translation[2] != 0;
    if (posed) {
        x += "<pose type=\"Structure\"><rotation type=\"Structure\">" + floatElement("w", o.rotation[0]) +
             floatElement("x", o.rotation[1]) + floatElement("y", o.rotation[2]) + floatElement("z", o.rotation[3]) +
             "</rotation><translation type=\"Structure\">" + floatElement("x", o.translation[0]) +
             floatElement("y", o.translation[1]) + floatElement("z", o.translation[2]) + "</translation></pose>";
    }
    // Before the first record low and high are mere zeros, so an empty scan states no bounds.
    if (o.bounds && s.records != 0) {
        if (o.coordinates == E57ScanOptions::Coordinates::kSphericalDouble) {
            x += "<sphericalBounds type=\"Structure\">" + floatElement("rangeMinimum", 0) +
                 floatElement("rangeMaximum", s.high[0]) + "</sphericalBounds>";
        } else {
            x += "<cartesianBounds type=\"Structure\">" + floatElement("xMinimum", s.low[0]) +
                 floatElement("xMaximum", s.high[0]) + floatElement("yMinimum", s.low[1]) +
                 floatElement("yMaximum", s.high[1]) + floatElement("zMinimum", s.low[2]) +
                 floatElement("zMaximum", s.high[2]) + "</cartesianBounds>";
        }
    }
    // Limits are written only for a column the scan really has.
    if (o.intensityLimits && s.intensity >= 0) {
        x += "<intensityLimits type=\"Structure\">" + floatElement("intensityMinimum", (*o.intensityLimits)[0]) +
             floatElement("intensityMaximum", (*o.intensityLimits)[1]) + "</intensityLimits>";
    }
    if (o.colourLimits && s.colour[0] >= 0) {
        x += "<colorLimits type=\"Structure\">";
        for (const char* c : {"Red", "Green", "Blue"})
            x += integerElement(std::string("color") + c + "Minimum", (*o.colourLimits)[0]) +
                 integerElement(std::string("color") + c + "Maximum", (*o.colourLimits)[1]);
        x += "</colorLimits>";
    }
    x += "<points type=\"CompressedVector\" fileOffset=\"" + std::to_string(physicalOf(s.sectionStart)) +
         "\" recordCount=\"" + std::to_string(s.records) + "\"><prototype type=\"Structure\">";
    // Same order as the byte streams in emitPacket; a different one would make readers decode a
    // column with another's type.
    for (const Field& f : s.fields) x += f.xml();
    x += "</prototype><codecs type=\"Vector\" allowHeterogeneousChildren=\"1\"></codecs></points></vectorChild>";
    scanXml_.push_back(std::move(x));
    // Lets the next beginScan succeed. `s` and `o` refer into the scan and must not be used after
    // this.
    scan_.reset();
    return file_.good();
}

// Closes a scan left open, appends the XML, completes the last page and fills in the file header,
// then commits. It works once per open.
bool E57Writer::finish() {
    if (!good_) return false;
    if (scan_) endScan();
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<e57Root type=\"Structure\" xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\"";
    // Must be declared whenever endScan writes `ext:note`, or the XML would use an unbound prefix.
    if (options_.extensionElement) x += " xmlns:ext=\"http://example.invalid/e57-extension\"";
    x += ">\n";
    x += element("formatName", "String", "", "<![CDATA[ASTM E57 3D Imaging Data File]]>");
    x += element("guid", "String", "", "<![CDATA[tamber-e57-writer]]>");
    x += integerElement("versionMajor", 1) + integerElement("versionMinor", 0);
    if (!options_.coordinateMetadata.empty())
        x += element("coordinateMetadata", "String", "", "<![CDATA[" + options_.coordinateMetadata + "]]>");
    x += "\n<data3D type=\"Vector\" allowHeterogeneousChildren=\"1\">\n";
    for (const std::string& scan : scanXml_) x += scan + "\n";
    x += "</data3D>\n<images2D type=\"Vector\" allowHeterogeneousChildren=\"1\">";
    for (uint32_t i = 0; i < options_.images; ++i)
        x += "<vectorChild type=\"Structure\">" + element("guid", "String", "", "<![CDATA[image]]>") + "</vectorChild>";
    x += "</images2D>\n</e57Root>\n";
    // Taken before appending, for the file header's offset to the XML.
    const uint64_t xmlStart = logical_;
    appendLogical(reinterpret_cast<const uint8_t*>(x.data()), x.size());
    if (!page_.empty()) {
        // Counts the padding first, so that `logical_` ends on a page boundary: 1500 with 480
        // bytes buffered grows by 540 to 2040, which the header below turns into a file length of
        // 2 * 1024 = 2048.
        logical_ += kPageData - page_.size();
        flushPage();
    }
    // Adds up to the 48 bytes reserved in open: 8 + 4 + 4 + 8 + 8 + 8 + 8. The file length and XML
    // offset are physical, while the XML length counts content without checksums.
    std::vector<uint8_t> header;
    for (const char c : std::string("ASTM-E57")) header.push_back(static_cast<uint8_t>(c));
    put<uint32_t>(header, 1);
    put<uint32_t>(header, 0);
    put<uint64_t>(header, logical_ / kPageData * kPageSize);
    put<uint64_t>(header, physicalOf(xmlStart));
    put<uint64_t>(header, x.size());
    put<uint64_t>(header, kPageSize);
    // Page 0 was flushed by now at the latest, so this goes through the copy held since open.
    patch(0, header.data(), header.size());
    // From here on beginScan and a second finish are refused until open is called again.
    good_ = false;
    return file_.commit();
}

}  // namespace Tamber
