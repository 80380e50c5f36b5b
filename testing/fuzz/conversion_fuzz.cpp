// Fuzz target: a whole conversion of a small arbitrary scan. The first byte
// picks the format (even: LAS, odd: binary XYZ), the rest is the file. When the
// conversion succeeds, the result must open and stream back exactly the points
// with a finite position that the reader delivers from the source and does
// not mark withheld. The
// conversion runs on the calling thread alone: its file does not depend on the
// threads, and without them every execution of an input covers the same code,
// so a run of a fixed seed and number of executions repeats exactly.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/point_cloud_engine_status.h"
#include "indexer/build_from_inputs.h"
#include "pcg/zk_point_cloud_engine_imp.h"
#include "readers/las/las_reader.h"
#include "readers/xyb/xyb_reader.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

using namespace Norvik::PointCloudEngine;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

std::unique_ptr<IReader> makeReader(bool las) {
    if (las) return std::make_unique<LasReader>();
    return std::make_unique<XYBReader>();
}

// The points an import keeps: those of a finite position that the source does
// not mark withheld, read through the reader's ranges (which tell withheld ones).
uint64_t importedPoints(IReader& reader, const char16_t* path) {
    uint64_t n = 0;
    if (!reader.open(path)) return 0;
    auto& ranges = dynamic_cast<IBatchReader&>(reader);
    std::vector<ReaderPoint> points(1024);
    for (uint64_t r = 0; r < ranges.rangeCount(); ++r) {
        const auto range = ranges.openRange(r, 0);
        for (size_t got; (got = range->read(points.data(), points.size())) != 0;)
            for (size_t i = 0; i < got; ++i) {
                const ReaderPoint& p = points[i];
                if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && p.withheld == 0) ++n;
            }
    }
    reader.close();
    return n;
}

uint64_t streamedPoints(const char16_t* path) {
    ZkPointCloudEngineImp engine;
    check(engine.open(path));
    IPointCloudQuery* query = engine.createQuery(nullptr, false);
    std::vector<PointRecord> buffer(4096);
    IPointSetData* set = nullptr;
    uint64_t total = engine.beginPointSet(query, buffer.data(), 4096, UINT64_MAX, set);
    for (uint32_t n = total ? 1 : 0; set && n > 0;) {
        n = engine.readPointSet(query, buffer.data(), 4096, set);
        total += n;
    }
    if (set) set->release();
    query->release();
    check(total == engine.getPointCount());
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool las = (data[0] & 1) == 0;
    const char16_t* source = Norvik::Testing::putFuzzInput(las ? u"input.las" : u"input.xyb", data + 1, size - 1);
    auto& platform = Norvik::Testing::fuzzPlatform();
    const std::unique_ptr<IReader> reader = makeReader(las);
    PCGIndexBuilder builder;
    builder.orderingThreads = 1;
    IReader* readers[1] = {reader.get()};
    const int32_t status = buildFromInputs(builder, &source, u"output.pcg", readers, 1, nullptr);
    check(status >= 0 && status <= 10);
    if (status != kEngineOk) {
        check(!platform.exists(u"output.pcg"));
    } else {
        check(streamedPoints(u"output.pcg") == importedPoints(*makeReader(las), source));
        platform.deleteFile(u"output.pcg");
    }
    check(platform.openFiles() == 0);
    return 0;
}
