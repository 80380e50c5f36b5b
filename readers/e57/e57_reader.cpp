/*
 * Presents all scans of an E57 file as one sequence of independently readable ranges. Opening
 * builds the state from the bottom up: the file, its paged view, the document from the XML, then a
 * plan for each scan, with firstRange_ placing each scan in the file-wide numbering. Bounds come
 * last because they may have to read points through those plans. An E57Error or SourceReadError on
 * the way becomes a refusal, and what was half built is closed. Range cursors report their invalid
 * records through invalid_, which warnings() sums.
 */
#include "readers/e57/e57_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/platform.h"
#include "platform/text.h"
#include "readers/e57/e57_error.h"
#include "readers/e57/xml_document.h"
#include "readers/read_buffer.h"

namespace Norvik::PointCloudEngine {

namespace {

constexpr double kFeetPerMetre = 1.0 / 0.3048;
// Declared bounds beyond this are no bounds (writers put the largest double
// where they know none).
constexpr double kLargestBound = 1e15;

// The code of an "EPSG:n" text (also "EPSG::n" and the OGC URN form); 0 when
// the text is not one.
uint32_t epsgOfText(const std::string& text) {
    // Lower-cased so the prefixes match in any case. `s` below is a view into this string, which
    // therefore has to live as long as it.
    std::string lower;
    for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view s = lower;
    constexpr std::string_view urn = "urn:ogc:def:crs:";
    if (s.substr(0, urn.size()) == urn) s.remove_prefix(urn.size());
    if (s.substr(0, 5) != "epsg:") return 0;
    // Cuts at the last colon, which the prefix just matched guarantees to exist: "EPSG:32633",
    // "EPSG::32633" and a URN with a version between the colons all leave "32633".
    s.remove_prefix(s.rfind(':') + 1);
    // Nine digits reach at most 999,999,999, so the sum below cannot overflow 32 bits.
    if (s.empty() || s.size() > 9) return 0;
    uint32_t code = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return 0;
        code = code * 10 + static_cast<uint32_t>(c - '0');
    }
    return code;
}

// WKT begins with a keyword and its bracket: PROJCS[, GEOGCRS[, COMPD_CS[ ...
bool looksLikeWkt(const std::string& text) {
    // A keyword without a bracket runs to the end of the text and fails, as does a text that
    // starts with a space, where i stays 0.
    size_t i = 0;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
    return i > 0 && i < text.size() && (text[i] == '[' || text[i] == '(');
}

void extend(double minimum[3], double maximum[3], const double p[3]) {
    for (int a = 0; a < 3; ++a) {
        minimum[a] = std::min(minimum[a], p[a]);
        maximum[a] = std::max(maximum[a], p[a]);
    }
}

// The magnitude test is needed beside isfinite, since the largest double is itself finite. Equal
// limits pass: a flat scan has them.
bool usableBound(const E57Interval& r) {
    return std::isfinite(r.minimum) && std::isfinite(r.maximum) && r.minimum <= r.maximum &&
           std::fabs(r.minimum) < kLargestBound && std::fabs(r.maximum) < kLargestBound;
}

// The scan's declared box in its own coordinates; false when it declares none.
bool declaredBox(const E57Scan& scan, double low[3], double high[3]) {
    // One missing or unusable axis discards the whole box, and readBounds then reads the points
    // instead.
    if (!scan.spherical) {
        for (int a = 0; a < 3; ++a) {
            if (!scan.cartesianBounds[a] || !usableBound(*scan.cartesianBounds[a])) return false;
            low[a] = scan.cartesianBounds[a]->minimum;
            high[a] = scan.cartesianBounds[a]->maximum;
        }
        return true;
    }
    // Only the range is used, not the angles: a range of 50 gives a cube from -50 to 50 on each
    // axis, which holds every direction but may be larger than the scan.
    if (!scan.rangeMaximum || !usableBound(E57Interval{0, std::fabs(*scan.rangeMaximum)})) return false;
    for (int a = 0; a < 3; ++a) low[a] = -std::fabs(*scan.rangeMaximum), high[a] = std::fabs(*scan.rangeMaximum);
    return true;
}

}  // namespace

E57Reader::~E57Reader() = default;

// close() leaves the refusal fields alone; they are set after it and stay readable once the file
// is gone.
bool E57Reader::refuse(ReaderRefusal refusal, const std::string& text) {
    close();
    refusal_ = refusal;
    refusalText_ = text;
    return false;
}

// Starts by closing, so one reader can open several files in turn. Exceptions of other types pass
// through to the caller.
bool E57Reader::open(const char16_t* path) {
    close();
    refusal_ = ReaderRefusal::kNone;
    refusalText_.clear();
    try {
        openFile(path);
    } catch (const E57Error& e) {
        return refuse(e.kind(), e.what());
    } catch (const SourceReadError& e) {
        return refuse(ReaderRefusal::kUnreadable, e.what());
    }
    return true;
}

void E57Reader::openFile(const char16_t* path) {
    Platform::Platform& platform = Platform::Platform::current();
    file_ = platform.openForReading(Platform::wideView(path));
    if (!file_) throw E57Error(platform.whyNotReadable(Platform::wideView(path)));
    paged_ = std::make_unique<E57PagedFile>(*file_);

    const E57FileHeader& header = paged_->header();
    // Checked before the string below is allocated, so a header cannot ask for an arbitrarily
    // large buffer.
    if (header.xmlLogicalLength > kMaxXmlBytes) {
        throw E57Error("E57 XML section of " + groupedCount(header.xmlLogicalLength) +
                           " bytes, more than the 67,108,864 this reader reads",
                       ReaderRefusal::kUnsupported);
    }
    {
        // The block frees the XML text and its element tree before the plans are built; only
        // document_ remains.
        std::string xml(static_cast<size_t>(header.xmlLogicalLength), '\0');
        std::vector<uint8_t> scratch;
        uint64_t xmlLogical = 0;
        // The result needs no test: the E57PagedFile constructor refuses a file whose XML offset
        // has no logical counterpart.
        E57PagedFile::logicalOf(header.xmlPhysicalOffset, xmlLogical);
        paged_->read(xmlLogical, reinterpret_cast<uint8_t*>(xml.data()), xml.size(), scratch);
        XmlElement root;
        std::string error;
        XmlLimits limits;
        limits.shallow = "images2D";  // only counted
        if (!parseXml(xml, root, error, limits)) throw E57Error("E57 XML does not parse: " + error);
        document_ = readE57Document(root, paged_->logicalLength());
    }
    openNotes_ = document_.notes;

    const std::string& metadata = document_.coordinateMetadata;
    if (const uint32_t code = epsgOfText(metadata)) {
        crs_.epsgCode = code;
    } else if (looksLikeWkt(metadata)) {
        crs_.wkt = metadata;
    } else if (!metadata.empty()) {
        openNotes_.push_back("its coordinate metadata \"" + metadata.substr(0, 60) +
                             "\" is neither WKT nor an EPSG code and is not kept");
    }

    for (E57Scan& scan : document_.scans) {
        // Taken before this scan's ranges are added. Scans with 3, 0 and 2 ranges get first ranges
        // 0, 3 and 3, and rangeCount_ ends at 5.
        firstRange_.push_back(rangeCount_);
        plans_.push_back(std::make_unique<E57ScanPlan>(*paged_, scan, scan.label, rangeRecords_));
        rangeCount_ += plans_.back()->ranges;
        recordCount_ += scan.recordCount;
        if (scan.hasColour()) attributes_ |= kAttrColour;
        if (scan.hasIntensity()) attributes_ |= kAttrIntensity;
    }
    // Needs a second pass, as a scan without colour may come before the one that brings colour to
    // the file.
    for (auto& plan : plans_) plan->neutralWhite = (attributes_ & kAttrColour) != 0;
    invalid_ = std::make_unique<std::atomic<uint32_t>[]>(static_cast<size_t>(rangeCount_));
    // The counters must exist and be zero before readBounds, whose cursors are given pointers to
    // them. Relaxed order is enough, as no other thread uses them yet.
    for (uint64_t r = 0; r < rangeCount_; ++r) invalid_[r].store(0, std::memory_order_relaxed);
    readBounds();
}

void E57Reader::readBounds() {
    // An inverted box: the first point or corner replaces both limits.
    for (int a = 0; a < 3; ++a) minimum_[a] = INFINITY, maximum_[a] = -INFINITY;
    std::vector<ReaderPoint> points;
    for (size_t s = 0; s < plans_.size(); ++s) {
        const E57ScanPlan& plan = *plans_[s];
        // A scan without ranges adds nothing, even if it declares bounds.
        if (plan.ranges == 0) continue;
        double low[3], high[3];
        if (declaredBox(plan.scan, low, high)) {
            // Each bit of `corner` picks high or low on one axis, so 5 takes high x, low y and
            // high z. All eight are needed because a rotation can make any of them the extreme.
            for (int corner = 0; corner < 8; ++corner) {
                const double a = corner & 1 ? high[0] : low[0], b = corner & 2 ? high[1] : low[1],
                             c = corner & 4 ? high[2] : low[2];
                const double* m = plan.matrix;
                const double* t = plan.scan.translation;
                const double p[3] = {m[0] * a + m[1] * b + m[2] * c + t[0], m[3] * a + m[4] * b + m[5] * c + t[1],
                                     m[6] * a + m[7] * b + m[8] * c + t[2]};
                extend(minimum_, maximum_, p);
            }
            continue;
        }
        // No bounds declared: the points themselves.
        points.resize(E57ScanRange::kBlock);
        for (uint64_t r = 0; r < plan.ranges; ++r) {
            // Uses the same counter that openRange gives for this range, so invalid records of
            // such a scan are already counted when open returns.
            E57ScanRange range(*paged_, plan, r, &invalid_[firstRange_[s] + r]);
            while (const size_t n = range.read(points.data(), points.size())) {
                for (size_t i = 0; i < n; ++i) {
                    // These points already have the pose applied, so the matrix is not used here.
                    // An infinite coordinate is skipped, as it would stretch the box without
                    // limit.
                    const double p[3] = {points[i].x, points[i].y, points[i].z};
                    if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
                        extend(minimum_, maximum_, p);
                }
            }
        }
    }
    // Still inverted when nothing extended the box; the corners then become zero instead of
    // infinities.
    if (!(minimum_[0] <= maximum_[0])) {
        for (int a = 0; a < 3; ++a) minimum_[a] = maximum_[a] = 0;
    }
}

// Goes from the top down: the plans were built on paged_, and paged_ holds a reference to *file_,
// so the file is released last.
void E57Reader::close() {
    stream_.rewind();
    plans_.clear();
    firstRange_.clear();
    rangeCount_ = 0;
    recordCount_ = 0;
    invalid_.reset();
    attributes_ = 0;
    crs_ = LasCoordinateSystem{};
    openNotes_.clear();
    document_ = E57Document{};
    paged_.reset();
    file_.reset();
}

bool E57Reader::getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount, int32_t& attributeMask) {
    for (int a = 0; a < 3; ++a) {
        cornerA[a] = minimum_[a];
        cornerB[a] = maximum_[a];
    }
    pointCount = recordCount_;
    attributeMask = attributes_;
    return true;
}

double E57Reader::getUnitFactor() { return kFeetPerMetre; }

std::vector<std::string> E57Reader::warnings() const {
    std::vector<std::string> out = openNotes_;
    // After close() this list is empty, because openNotes_ was cleared with the file.
    if (!file_) return out;
    if (document_.imageCount != 0) {
        out.push_back(document_.imageCount == 1
                          ? "its image (images2D) is not imported"
                          : "its " + groupedCount(document_.imageCount) + " images (images2D) are not imported");
    }
    if (recordCount_ == 0) {
        out.push_back(std::string("E57 file holds no points: ") +
                      (document_.scans.empty() ? "it has no point scans" : "its scans have no records"));
        return out;
    }
    uint64_t invalid = 0;
    // A range not yet read counts as 0, so the sum is complete only after every range has been
    // read.
    for (uint64_t r = 0; r < rangeCount_; ++r) invalid += invalid_[r].load(std::memory_order_relaxed);
    if (invalid != 0) {
        out.push_back(groupedCount(invalid) + " of its " + groupedCount(recordCount_) +
                      " records are marked invalid and left out");
    }
    return out;
}

std::unique_ptr<IPointRange> E57Reader::openRange(uint64_t index, BatchCarry) {
    if (!paged_ || index >= rangeCount_) throw SourceReadError("no such E57 range");
    // The last scan whose first range is at or before `index` holds it: the
    // scans before it with the same first range have no ranges.
    const auto s = static_cast<size_t>(std::upper_bound(firstRange_.begin(), firstRange_.end(), index) -
                                       firstRange_.begin() - 1);
    return std::make_unique<E57ScanRange>(*paged_, *plans_[s], index - firstRange_[s], &invalid_[index]);
}

}  // namespace Norvik::PointCloudEngine
