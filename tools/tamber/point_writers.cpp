// PointFileWriter implementations: LAS and LAZ through the scan tools' writer, text
// through the scan tools' output file (or the standard output). A file gets
// its name only when finish() completes it.
#include "tools/tamber/point_writers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>

#include "tools/scan/file_extension.h"
#include "tools/scan/las_writer.h"
#include "tools/scan/output_file.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/output_guard.h"

namespace Tamber {

namespace {

// Positions computed a hair beyond the extents, and the offset's own
// rounding, must still fit: the integers stay within +-2e9 of the offset,
// short of the 32-bit limit of 2,147,483,647.
constexpr double kLasIntegerReach = 2.0e9;

// Rounding, not truncating, undoes the division: byte 128 arrives as about 0.50196 and its product
// with 255 may fall just under 128.
uint8_t intensityByte(float intensity) {
    // The engine hands the stored byte divided by 255.
    return static_cast<uint8_t>(std::lround(std::clamp(intensity, 0.0f, 1.0f) * 255.0f));
}

// An 8-bit value spread over the 16 bits LAS colour and intensity have.
constexpr uint16_t kWiden = 257;

// The classes LAS 1.2's point formats hold: five bits.
constexpr uint8_t kLegacyClassLimit = 31;

class LasPointWriter final : public PointFileWriter {
public:
    LasPointWriter(const std::string& path, const Box& extents, bool colour, const CoordinateSystem* crs,
                   bool compressed)
        : path_(path), colour_(colour) {
        base_.compressed = compressed;
        if (crs) crs_ = *crs;
        const double low[3] = {extents.min.x, extents.min.y, extents.min.z};
        const double high[3] = {extents.max.x, extents.max.y, extents.max.z};
        for (int a = 0; a < 3; ++a) {
            const LasAxis axis = chooseLasAxis(low[a], high[a]);
            base_.scale[a] = axis.scale;
            base_.offset[a] = axis.offset;
        }
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        if (gmtime_r(&now, &utc)) {
            base_.creationDay = static_cast<uint16_t>(utc.tm_yday + 1);
            base_.creationYear = static_cast<uint16_t>(utc.tm_year + 1900);
        }
        if (!writer_.open(path, options(colour ? 2 : 0)))
            throw CommandError("cannot create " + path + openElsewhereNote(path));
    }

    void write(const HostBuffer& batch, const std::vector<uint32_t>* only) override {
        LasPoint p;
        const size_t n = only ? only->size() : batch.count();
        for (size_t k = 0; k < n; ++k) {
            const uint32_t i = only ? (*only)[k] : static_cast<uint32_t>(k);
            const Vec3 world = batch.position(i);
            const uint32_t colour = batch.colour(i);
            p.x = world.x, p.y = world.y, p.z = world.z;
            p.red = static_cast<uint16_t>(((colour >> 16) & 0xFF) * kWiden);
            p.green = static_cast<uint16_t>(((colour >> 8) & 0xFF) * kWiden);
            p.blue = static_cast<uint16_t>((colour & 0xFF) * kWiden);
            p.intensity = static_cast<uint16_t>(intensityByte(batch.intensity(i)) * kWiden);
            p.classification = batch.custom(i);
            if (p.classification > kLegacyClassLimit && !extended_) extend();
            if (!writer_.write(p)) {
                throw CommandError("cannot write " + path_ +
                                   " (a write failed, or a point lies beyond the file's range)");
            }
        }
    }

    void finish() override {
        if (!writer_.finish()) throw CommandError("cannot write " + path_);
    }

    uint64_t pointCount() const override { return writer_.pointCount(); }

private:
    LasWriterOptions options(uint8_t format) const {
        LasWriterOptions o = base_;
        o.pointFormat = format;
        if (crs_) addCoordinateSystem(*crs_, o);
        return o;
    }

    // A class LAS 1.2 cannot hold: the file becomes LAS 1.4, its points so far
    // rewritten in the format of the same fields with a whole class byte.
    void extend() {
        if (!writer_.reformat(options(colour_ ? 7 : 6)))
            throw CommandError("cannot write " + path_ + " (rewriting it as LAS 1.4 for classes above 31 failed)");
        extended_ = true;
    }

    std::string path_;
    bool colour_;
    std::optional<CoordinateSystem> crs_;
    LasWriterOptions base_;  // scale, offset and date; format and records per format
    bool extended_ = false;
    LasWriter writer_;
};

class TextPointWriter final : public PointFileWriter {
public:
    TextPointWriter(const std::string& path, bool csv) : path_(path), csv_(csv) {
        toStandardOutput_ = path == kStandardOutput;
        if (!toStandardOutput_ && !file_.create(path))
            throw CommandError("cannot create " + path + openElsewhereNote(path));
        static constexpr char kHeader[] = "x,y,z,red,green,blue,intensity,class\n";
        if (csv_) put(kHeader, sizeof kHeader - 1);
    }

    void write(const HostBuffer& batch, const std::vector<uint32_t>* only) override {
        const char separator = csv_ ? ',' : ' ';
        const Vec3 offset = batch.offset();
        // A shortest-form double takes at most 24 characters, so a whole line needs about 100.
        // That margin is why the separators and the newline are stored without a bounds check.
        char line[256];
        char* const end = line + sizeof line;
        const size_t n = only ? only->size() : batch.count();
        for (size_t k = 0; k < n; ++k) {
            const uint32_t i = only ? (*only)[k] : static_cast<uint32_t>(k);
            // Offset and relative position are kept apart, because the digits are chosen to give
            // back the relative float, which the sum alone does not show.
            const Vec3 r = batch.relative(i);
            char* at = formatStoredCoordinate(line, end, offset.x, r.x);
            *at++ = separator;
            at = formatStoredCoordinate(at, end, offset.y, r.y);
            *at++ = separator;
            at = formatStoredCoordinate(at, end, offset.z, r.z);
            const uint32_t c = batch.colour(i);
            const unsigned values[5] = {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, intensityByte(batch.intensity(i)),
                                        batch.custom(i)};
            for (int v = 0; v < (csv_ ? 5 : 3); ++v) {
                *at++ = separator;
                at = std::to_chars(at, end, values[v]).ptr;
            }
            *at++ = '\n';
            put(line, static_cast<size_t>(at - line));
        }
        count_ += n;
        // One check per batch is enough for the standard output: its error flag stays set after a
        // failed fwrite.
        if (toStandardOutput_ ? std::ferror(stdout) != 0 : !file_.good())
            throw CommandError("cannot write " + describe());
    }

    void finish() override {
        if (finished_) return;
        // Set before the outcome is known, so a second call does nothing, even after a first one
        // that threw.
        finished_ = true;
        // Text may still sit in stdout's buffer, so a failure can first show at the flush.
        const bool ok = toStandardOutput_ ? std::fflush(stdout) == 0 && std::ferror(stdout) == 0 : file_.commit();
        if (!ok) throw CommandError("cannot write " + describe());
    }

    uint64_t pointCount() const override { return count_; }

private:
    std::string describe() const { return toStandardOutput_ ? std::string("the standard output") : path_; }

    void put(const char* text, size_t size) {
        if (toStandardOutput_) {
            std::fwrite(text, 1, size, stdout);
        } else {
            file_.append(text, size);
        }
    }

    std::string path_;
    bool csv_;
    bool toStandardOutput_ = false;
    bool finished_ = false;
    OutputFile file_;
    uint64_t count_ = 0;
};

}  // namespace

// Tries steps from 1e-15 upwards and takes the first that is no finer than the doubles' spacing
// and spans half the range in 2e9 steps. For 500000 to 500420 half is 210: 1e-7 reaches only 200,
// 1e-6 reaches 2000, so 1e-6 is chosen. A range that is not finite or runs backwards gets the
// defaults, 0.001 and 0.
LasAxis chooseLasAxis(double low, double high) {
    if (!std::isfinite(low) || !std::isfinite(high) || low > high) return {};
    const double centre = low + (high - low) / 2;
    const double half = (high - low) / 2;
    // A flat axis: every position is the middle itself.
    if (half == 0) return {0.001, centre};
    // Steps finer than the coordinates' own double spacing would hold nothing more.
    const double magnitude = std::max(std::fabs(low), std::fabs(high));
    // Near 5,400,000 doubles lie about 9.3e-10 apart, so 1e-10 is skipped and 1e-9 is the finest
    // step considered.
    const double spacing = std::nextafter(magnitude, INFINITY) - magnitude;
    for (int k = -15; k <= 15; ++k) {
        const double scale = std::pow(10.0, k);
        if (scale < spacing) continue;
        // Rounding the offset to a whole number of steps moves it by up to half a step; the extra
        // scale added to half leaves room for that.
        if (half + scale <= kLasIntegerReach * scale) return {scale, std::round(centre / scale) * scale};
    }
    // Reached when even 1e15 is too fine, as with a half range beyond 2e24.
    return {1e15, 0};
}

// Prints the world value with more and more decimals until the text, parsed and reduced by the
// offset, rounds to the stored float. For 500000 + 12.345f the float's step is about 9.5e-7, so
// the search starts at 5 decimals; "500012.34500" is trimmed to "500012.345", which passes.
char* formatStoredCoordinate(char* at, char* end, double offset, double relative) {
    const double world = offset + relative;
    const float stored = static_cast<float>(relative);
    // Beyond 1e17 a double has no fraction left to choose digits for.
    if (!std::isfinite(world) || !std::isfinite(stored) || std::fabs(world) >= 1e17) {
        return std::to_chars(at, end, world).ptr;
    }
    const float step = std::nextafter(std::fabs(stored), INFINITY) - std::fabs(stored);
    // About the digits that resolve the float's own step; a few more or
    // fewer may be what this value needs.
    // (The step past the largest float is infinite: no digits to start from.)
    const double resolved = std::floor(-std::log10(static_cast<double>(step))) - 1;
    if (!std::isfinite(resolved)) return std::to_chars(at, end, world).ptr;
    const int first = static_cast<int>(std::clamp(resolved, 0.0, 64.0));
    // Past 17 significant digits a fixed form only spells out the double's binary tail.
    const int wholeDigits = std::fabs(world) >= 1 ? static_cast<int>(std::floor(std::log10(std::fabs(world)))) + 1 : 0;
    // 500012.345 has 6 whole digits, which would allow 11 decimals; starting from 5, the search
    // ends at 9.
    const int last = std::min(first + 4, std::max(0, 17 - wholeDigits));
    for (int decimals = first; decimals <= last; ++decimals) {
        const std::to_chars_result out = std::to_chars(at, end, world, std::chars_format::fixed, decimals);
        if (out.ec != std::errc()) break;
        char* stop = out.ptr;
        // Trimming is limited to text with a decimal point, or 1000 would lose its zeros and
        // become 1.
        if (decimals > 0) {
            while (stop[-1] == '0') --stop;
            if (stop[-1] == '.') --stop;
        }
        double back = 0;
        // The trimmed text is what gets parsed, so the check covers exactly the characters
        // returned.
        std::from_chars(at, stop, back);
        if (static_cast<float>(back - offset) == stored) return stop;
    }
    // Also reached when the loop never runs: a relative 0 asks for 43 decimals, while an offset of
    // 1000 leaves at most 13.
    return std::to_chars(at, end, world).ptr;
}

BufferLayout pointWriterLayout() {
    return {
        .doublePositions = true,
        .rawRecords = false,
        .attributeFlags = Norvik::PointCloudEngine::kAttributeIntensity | Norvik::PointCloudEngine::kAttributeCustom};
}

std::unique_ptr<PointFileWriter> createPointWriter(const std::string& path, const Box& extents,
                                                   const std::string& format, bool colour,
                                                   const CoordinateSystem* crs) {
    const bool standardOutput = path == kStandardOutput;
    std::string kind = format;
    if (kind.empty()) {
        const std::string ext = lowerExtension(path);
        kind = standardOutput ? "xyz" : ext.empty() ? "" : ext.substr(1);
    }
    if (kind == "las" || kind == "laz") {
        if (standardOutput)
            throw CommandError((kind == "laz" ? "LAZ" : "LAS") +
                                   std::string(" cannot go to the standard output: use xyz or csv there"),
                               kExitUsage);
        return std::make_unique<LasPointWriter>(path, extents, colour, crs, kind == "laz");
    }
    if (kind == "xyz") return std::make_unique<TextPointWriter>(path, false);
    if (kind == "csv") return std::make_unique<TextPointWriter>(path, true);
    throw CommandError("cannot write points to " + path + ": use .las, .laz, .xyz or .csv", kExitUsage);
}

}  // namespace Tamber
