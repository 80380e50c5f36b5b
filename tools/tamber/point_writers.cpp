// PointFileWriter implementations: LAS through the scan tools' writer, text
// through a buffered stdio file.
#include "tools/tamber/point_writers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tools/scan/las_writer.h"
#include "tools/tamber/command_error.h"

namespace Tamber {

namespace {

std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Millimetres while the extents fit in 32-bit steps, coarser powers of ten beyond.
double lasScale(const Box& extents) {
    const Vec3 size = extents.size();
    const double span = std::max({size.x, size.y, size.z, 0.0});
    double scale = 0.001;
    while (std::isfinite(span) && span / scale > 2.0e9 && scale < 1e12) scale *= 10;
    return scale;
}

class LasPointWriter final : public PointFileWriter {
public:
    LasPointWriter(const std::string& path, const Box& extents) : path_(path) {
        LasWriterOptions options;
        options.pointFormat = 2;
        const double scale = lasScale(extents);
        const Vec3 centre = extents.centre();
        const double offsets[3] = {centre.x, centre.y, centre.z};
        for (int a = 0; a < 3; ++a) {
            options.scale[a] = scale;
            options.offset[a] = std::isfinite(offsets[a]) ? std::round(offsets[a]) : 0.0;
        }
        if (!writer_.open(path, options)) throw CommandError("cannot create " + path);
    }

    void write(const HostBuffer& batch) override {
        LasPoint p;
        for (uint32_t i = 0; i < batch.count(); ++i) {
            const Vec3 world = batch.position(i);
            const uint32_t colour = batch.colour(i);
            p.x = world.x, p.y = world.y, p.z = world.z;
            p.red = (colour >> 16) & 0xFF, p.green = (colour >> 8) & 0xFF, p.blue = colour & 0xFF;
            p.intensity = static_cast<uint16_t>(std::lround(std::clamp(batch.intensity(i), 0.0f, 1.0f) * 255.0f));
            p.classification = batch.custom(i) & 0x1F;
            if (!writer_.write(p)) {
                throw CommandError("cannot write " + path_ + " (a write failed, or a point lies beyond the file's range)");
            }
        }
    }

    void finish() override {
        if (!writer_.finish()) throw CommandError("cannot write " + path_);
    }

    uint64_t pointCount() const override { return writer_.pointCount(); }

private:
    std::string path_;
    LasWriter writer_;
};

class TextPointWriter final : public PointFileWriter {
public:
    TextPointWriter(const std::string& path, bool csv) : path_(path), csv_(csv), file_(std::fopen(path.c_str(), "w")) {
        if (!file_) throw CommandError("cannot create " + path);
        if (csv_) std::fputs("x,y,z,red,green,blue,intensity,class\n", file_.get());
    }

    void write(const HostBuffer& batch) override {
        for (uint32_t i = 0; i < batch.count(); ++i) {
            const Vec3 p = batch.position(i);
            const uint32_t c = batch.colour(i);
            const unsigned r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            if (csv_) {
                std::fprintf(file_.get(), "%.4f,%.4f,%.4f,%u,%u,%u,%ld,%u\n", p.x, p.y, p.z, r, g, b,
                             std::lround(batch.intensity(i) * 255.0f), unsigned{batch.custom(i)});
            } else {
                std::fprintf(file_.get(), "%.4f %.4f %.4f %u %u %u\n", p.x, p.y, p.z, r, g, b);
            }
        }
        count_ += batch.count();
        if (std::ferror(file_.get())) throw CommandError("cannot write " + path_);
    }

    void finish() override {
        std::FILE* f = file_.release();
        if (!f) return;
        if (std::ferror(f) | std::fclose(f)) throw CommandError("cannot write " + path_);
    }

    uint64_t pointCount() const override { return count_; }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string path_;
    bool csv_;
    std::unique_ptr<std::FILE, Closer> file_;
    uint64_t count_ = 0;
};

}  // namespace

BufferLayout pointWriterLayout() {
    return {.doublePositions = true,
            .rawRecords = false,
            .attributeFlags = Norvik::PointCloudEngine::kAttributeIntensity | Norvik::PointCloudEngine::kAttributeCustom};
}

std::unique_ptr<PointFileWriter> createPointWriter(const std::string& path, const Box& extents) {
    const std::string ext = lowerExtension(path);
    if (ext == ".las") return std::make_unique<LasPointWriter>(path, extents);
    if (ext == ".xyz") return std::make_unique<TextPointWriter>(path, false);
    if (ext == ".csv") return std::make_unique<TextPointWriter>(path, true);
    throw CommandError("cannot write points to " + path + ": use .las, .xyz or .csv", kExitUsage);
}

}  // namespace Tamber
