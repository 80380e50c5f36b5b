// Fuzz target: arbitrary bytes as a PCG file. The file is opened, described,
// queried (with no filter, and with a view and clip filter testing points),
// read with readQueryPoints, streamed with a point set and a cursor, and
// converted to version 3; a converted copy must reopen with the same count.
// Every buffer handed to the engine is exactly as large as the capacity given,
// so a write past it is caught by AddressSanitizer.
#include <cstdint>
#include <memory>
#include <vector>

#include "pcg/zk_point_cloud_engine_imp.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

using namespace Norvik::PointCloudEngine;

constexpr uint32_t kCapacity = 512;
constexpr int kMaxCalls = 2000;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void drainPointSet(ZkPointCloudEngineImp& engine, IPointCloudQuery* query, uint64_t requested) {
    std::vector<PointRecord> buffer(kCapacity);
    IPointSetData* set = nullptr;
    uint32_t n = engine.beginPointSet(query, buffer.data(), kCapacity, requested, set);
    for (int calls = 0; set && n > 0 && calls < kMaxCalls; ++calls) {
        check(n <= kCapacity);
        n = engine.readPointSet(query, buffer.data(), kCapacity, set);
    }
    if (set) set->release();
}

void drainCursor(ZkPointCloudEngineImp& engine, IPointCloudQuery* query) {
    std::vector<PointRecord> buffer(kCapacity);
    IPointCloudCursor* cursor = nullptr;
    uint32_t n = engine.beginCursor(query, buffer.data(), kCapacity, cursor);
    for (int calls = 0; cursor && n > 0 && calls < kMaxCalls; ++calls) {
        check(n <= kCapacity);
        n = engine.readCursor(query, buffer.data(), kCapacity, cursor);
    }
    if (cursor) cursor->release();
}

void exercise(ZkPointCloudEngineImp& engine, IPointCloudFilter* view, bool testPoints) {
    IPointCloudQuery* query = engine.createQuery(view, testPoints);
    if (!query) return;
    uint64_t selected = 0, all = 0;
    engine.getQueryPointCounts(query, selected, all);
    check(selected <= all);
    std::vector<PointRecord> buffer(kCapacity);
    check(engine.readQueryPoints(query, buffer.data(), kCapacity) <= kCapacity);
    check(engine.readQueryPoints(query, buffer.data(), 0) == 0);
    drainPointSet(engine, query, selected / 2);
    drainPointSet(engine, query, UINT64_MAX);
    drainCursor(engine, query);
    query->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char16_t* path = Norvik::Testing::putFuzzInput(u"input.pcg", data, size);
    ZkPointCloudEngineImp engine;
    if (!engine.open(path)) {
        check(!engine.openRefusal().empty());  // a refusal always says why
        return 0;
    }
    check(engine.openRefusal().empty());

    int32_t version = 0, minor = 0;
    check(engine.getVersion(version, minor));
    double t[3], lo[3], hi[3];
    engine.getTranslation(t[0], t[1], t[2]);
    check(engine.getExtents(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]));
    bool present = false;
    for (const char16_t* name : {u"RGB", u"Intensity", u"Normal", u"NormalGenerated", u"CustomAttribute"})
        check(engine.hasAttribute(name, present));

    exercise(engine, nullptr, false);

    // A view box around the extents (inward winding), also set as clip filter.
    const double corners[24] = {hi[0], hi[1], lo[2], lo[0], hi[1], lo[2], lo[0], lo[1], lo[2], hi[0], lo[1], lo[2],
                                hi[0], hi[1], hi[2], lo[0], hi[1], hi[2], lo[0], lo[1], hi[2], hi[0], lo[1], hi[2]};
    IPointCloudFilter* view = engine.createFilter(FrustumDescription{corners, true, true});
    if (view) {
        exercise(engine, view, false);
        engine.setClipFilter(view);
        exercise(engine, view, true);
        exercise(engine, nullptr, false);
        engine.setClipFilter(nullptr);
        view->destroy();
    }

    if (engine.convertVersion(u"copy.pcg", 3)) {
        ZkPointCloudEngineImp copy;
        check(copy.open(u"copy.pcg"));
        check(copy.getPointCount() == engine.getPointCount());
    }
    Norvik::Testing::fuzzPlatform().deleteFile(u"copy.pcg");
    return 0;
}
