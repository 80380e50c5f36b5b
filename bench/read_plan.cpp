// Read plan of a budgeted view read (see read_plan.h).
#include "bench/read_plan.h"

#include <algorithm>

#include "pcg/point_cloud_query.h"
#include "pcg/zk_point_cloud_engine_imp.h"

namespace Tamber::Bench {

// Opens the file with the engine, builds the view's query, collects the selected cells, shares the
// budget among them and turns each share into a span. A file that does not open, or a query of
// another type, gives an empty plan.
ReadPlan budgetedReadPlan(const std::u16string& path, const Norvik::PointCloudEngine::FrustumDescription& view,
                          uint64_t budget) {
    using namespace Norvik::PointCloudEngine;
    ZkPointCloudEngineImp engine;
    if (!engine.open(path.c_str())) return {};
    int32_t version = 0, minor = 0;
    engine.getVersion(version, minor);
    // Span lengths depend on the file version: a share of 50 points is 800 bytes up to version 3.
    const uint64_t recordSize = version <= 3 ? 16 : sizeof(PointRecord);

    FilterPtr filter(engine.createFilter(view));
    // Declared after `filter`, so the query is released before the filter it was created from goes
    // away.
    std::unique_ptr<PointCloudQuery, void (*)(PointCloudQuery*)> query(
        dynamic_cast<PointCloudQuery*>(engine.createQuery(filter.get(), false)), [](PointCloudQuery* q) {
            if (q) q->release();
        });
    if (!query) return {};
    std::vector<CellShare> plan;
    for (int32_t z = 0; z < query->nz; ++z)
        for (int32_t y = 0; y < query->ny; ++y)
            for (int32_t x = 0; x < query->nx; ++x)
                if (query->mask.selected(query->cellIndex(x, y, z))) plan.emplace_back().cell = engine.cell(x, y, z);
    // The amount shared out is capped at the points the view selects: a budget of 1,000,000 over
    // 600,000 selected points shares out 600,000.
    apportionShares(plan, std::min<uint64_t>(budget, query->selectedPoints), query->weightSum);
    // Ascending offsets make the plain reads run forward through the file.
    std::sort(plan.begin(), plan.end(), [](const auto& a, const auto& b) { return a.cell.offset < b.cell.offset; });

    ReadPlan result;
    result.selectedCells = int64_t(plan.size());
    for (int32_t z = 0; z < query->nz; ++z)
        for (int32_t y = 0; y < query->ny; ++y)
            for (int32_t x = 0; x < query->nx; ++x) result.occupiedCells += engine.cell(x, y, z).count > 0;
    for (const CellShare& entry : plan) {
        // Cells whose share came to 0 need no read, yet they stay in selectedCells, so there can
        // be fewer spans than selected cells.
        if (entry.share > 0) result.spans.push_back({entry.cell.offset, uint64_t(entry.share) * recordSize});
    }
    return result;
}

uint64_t totalBytes(const std::vector<ReadSpan>& spans) {
    uint64_t total = 0;
    for (const ReadSpan& s : spans) total += s.bytes;
    return total;
}

}  // namespace Tamber::Bench
