// readPcgLayout and EngineSelection: the pcg library's layout reader and
// reading engine on files of the platform layer.
#include "tools/tamber/pcg_inspection.h"

#include <algorithm>
#include <vector>

#include "pcg/zk_point_cloud_engine_imp.h"
#include "platform/platform.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace pce = Norvik::PointCloudEngine;

// `why` is filled from one of two places: the platform layer when the file cannot be opened, the
// layout reader when its content is refused.
bool readPcgLayout(const std::string& path, PcgFileLayout& layout, std::string& why) {
    Norvik::Platform::Platform& platform = Norvik::Platform::Platform::current();
    Norvik::Platform::FilePtr file = platform.openForReading(toWide(path));
    if (!file) {
        why = platform.whyNotReadable(toWide(path));
        return false;
    }
    return pce::readPcgFileLayout(*file, layout, why);
}

namespace {

// A query of the engine for `region` with `clip` as its clip filter, released
// (and the clip filter taken back) when it goes.
class Query {
public:
    // The clip filter is state of the engine, not an argument of the query, so it has to be set
    // before createQuery. The view filter is needed only for that call and is destroyed straight
    // after it.
    Query(pce::ZkPointCloudEngineImp& engine, const pce::FrustumDescription& region, pce::IPointCloudFilter* clip)
        : engine_(engine) {
        engine_.setClipFilter(clip);  // the engine keeps a clone
        pce::IPointCloudFilter* view = engine_.createFilter(region);
        query_ = engine_.createQuery(view, false);
        if (view) view->destroy();
    }
    // The query goes before the clip filter is taken back. Without the reset, the next user of the
    // same engine would still be clipped by this filter.
    ~Query() {
        if (query_) query_->release();
        engine_.setClipFilter(nullptr);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Without a query the count stays 0, and read() likewise delivers nothing, so callers need no
    // check of their own.
    uint64_t selected() {
        uint64_t selected = 0, all = 0;
        if (query_) engine_.getQueryPointCounts(query_, selected, all);
        return selected;
    }
    uint32_t read(pce::PointRecord* buffer, uint32_t capacity) {
        return query_ ? engine_.readQueryPoints(query_, buffer, capacity) : 0;
    }

private:
    pce::ZkPointCloudEngineImp& engine_;
    pce::IPointCloudQuery* query_ = nullptr;
};

}  // namespace

EngineSelection::EngineSelection(const std::string& path) : engine_(std::make_unique<pce::ZkPointCloudEngineImp>()) {
    const std::u16string wide = toWide(path);
    // When this throws, the engine is already owned by engine_ and is freed as the constructor
    // unwinds.
    if (!engine_->open(wide.c_str()))
        throw CommandError("cannot open " + path + " as a PCG file: " + engine_->openRefusal());
}

EngineSelection::~EngineSelection() = default;

uint64_t EngineSelection::selected(const pce::FrustumDescription& region, pce::IPointCloudFilter* clip) {
    // The temporary Query lives until the end of the full expression, so the count is taken before
    // the query is released.
    return Query(*engine_, region, clip).selected();
}

uint64_t EngineSelection::readable(const pce::FrustumDescription& region, pce::IPointCloudFilter* clip,
                                   uint32_t budget) {
    Query query(*engine_, region, clip);
    // The comparison is made in 64 bits, so a huge selection is not truncated first. With 5,000
    // points selected and a budget of 1,000, room for 1,000 records is made; with 300 selected,
    // for 300. The result never exceeds the budget, so the cast to 32 bits below loses nothing.
    const uint64_t wanted = std::min<uint64_t>(query.selected(), budget);
    std::vector<pce::PointRecord> records(wanted);
    // Returns what the engine actually delivered, which a caller can compare with the count from
    // selected().
    return query.read(records.data(), uint32_t(wanted));
}

}  // namespace Tamber
