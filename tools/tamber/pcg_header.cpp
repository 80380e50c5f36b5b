// PcgHeader: a bounded, checked read of the fixed header, geometry, cell
// tables and header extension.
#include "tools/tamber/pcg_header.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace Tamber {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class Reader {
public:
    explicit Reader(std::FILE* f) : f_(f) {}
    template <typename T>
    bool get(T& value) {
        unsigned char bytes[sizeof(T)];
        if (std::fread(bytes, 1, sizeof(T), f_) != sizeof(T)) return false;
        std::memcpy(&value, bytes, sizeof(T));
        return true;
    }
    template <typename T>
    bool getArray(std::vector<T>& values, size_t n) {
        values.resize(n);
        if (n == 0) return true;
        return std::fread(values.data(), sizeof(T), n, f_) == n;
    }
    bool skip(long bytes) { return std::fseek(f_, bytes, SEEK_CUR) == 0; }
    long position() { return std::ftell(f_); }

private:
    std::FILE* f_;
};

}  // namespace

std::optional<PcgHeader> readPcgHeader(const std::string& path, std::string& why) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        why = "the file cannot be opened";
        return std::nullopt;
    }
    Reader in(file.get());
    PcgHeader h;
    char magic[3];
    if (std::fread(magic, 1, 3, file.get()) != 3 || std::memcmp(magic, "PCG", 3) != 0) {
        why = "it does not start with \"PCG\"";
        return std::nullopt;
    }
    const auto cut = [&]() -> std::optional<PcgHeader> {
        why = "its header is cut short";
        return std::nullopt;
    };
    if (!in.get(h.version)) return cut();
    if (h.version > 5) {
        why = "it has version " + std::to_string(h.version) + " (at most 5 can be read)";
        return std::nullopt;
    }
    int64_t fileId = 0;
    if (h.version >= 4 && (!in.get(h.minorVersion) || !in.get(fileId))) return cut();
    double d[9];
    for (double& v : d) {
        if (!in.get(v)) return cut();
    }
    h.extents = {{d[0], d[1], d[2]}, {d[3], d[4], d[5]}};
    h.translation = {d[6], d[7], d[8]};
    if (!in.get(h.nx) || !in.get(h.ny) || !in.get(h.nz)) return cut();
    int64_t n = 0;
    if (h.nx < 0 || h.ny < 0 || h.nz < 0) {
        why = "its grid has a negative dimension";
        return std::nullopt;
    }
    if (h.nx > 0 && h.ny > 0 && h.nz > 0) {
        const int64_t plane = int64_t{h.nx} * h.ny;  // at most 2^62: no overflow
        n = plane <= 1000000 ? plane * h.nz : 1000001;
    }
    if (n > 1000000) {
        why = "its grid has more than 1,000,000 cells";
        return std::nullopt;
    }
    // Boundaries are only needed (and only bounded in number) when there are cells.
    std::vector<double> bx, by, bz;
    if (h.version <= 4) {
        if (!in.get(h.cellSize)) return cut();
        if (n == 0) return h;
        auto derive = [&](std::vector<double>& b, int32_t count, double minimum) {
            b.resize(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i) b[static_cast<size_t>(i)] = minimum + (i + 1) * h.cellSize;
        };
        derive(bx, h.nx, h.extents.min.x);
        derive(by, h.ny, h.extents.min.y);
        derive(bz, h.nz, h.extents.min.z);
    } else if (n == 0) {
        return h;
    } else if (!in.getArray(bx, static_cast<size_t>(h.nx)) || !in.getArray(by, static_cast<size_t>(h.ny)) ||
               !in.getArray(bz, static_cast<size_t>(h.nz))) {
        return cut();
    }
    const auto cells = static_cast<size_t>(n);
    std::vector<int32_t> counts;
    std::vector<int64_t> offsets;
    std::vector<float> weights;
    if (!in.getArray(counts, cells) || !in.getArray(offsets, cells) || !in.getArray(weights, cells)) {
        return cut();
    }
    const long tablesEnd = in.position();
    if (cells > 0 && tablesEnd >= 0 && offsets[0] > tablesEnd && offsets[0] - tablesEnd >= 24) {
        if (!in.get(h.unitFactor) || !in.get(h.attributeFlags)) return cut();
    }
    size_t t = 0;
    for (int32_t x = 0; x < h.nx; ++x) {
        for (int32_t y = 0; y < h.ny; ++y) {
            for (int32_t z = 0; z < h.nz; ++z, ++t) {
                if (counts[t] <= 0) continue;
                PcgCell cell;
                cell.count = static_cast<uint32_t>(counts[t]);
                const auto ix = static_cast<size_t>(x), iy = static_cast<size_t>(y), iz = static_cast<size_t>(z);
                cell.bounds.min = {ix ? bx[ix - 1] : h.extents.min.x, iy ? by[iy - 1] : h.extents.min.y,
                                   iz ? bz[iz - 1] : h.extents.min.z};
                cell.bounds.max = {bx[ix], by[iy], bz[iz]};
                h.cells.push_back(cell);
                h.pointCount += cell.count;
            }
        }
    }
    return h;
}

uint64_t pointsInCellsTouching(const PcgHeader& header, const Box& region) {
    const Box r = region.normalised();
    uint64_t total = 0;
    for (const PcgCell& c : header.cells) {
        if (c.bounds.max.x < r.min.x || c.bounds.min.x > r.max.x) continue;
        if (c.bounds.max.y < r.min.y || c.bounds.min.y > r.max.y) continue;
        total += c.count;
    }
    return total;
}

}  // namespace Tamber
