// The level-of-detail read of a view: readQueryPoints with a budget of
// 1,000,000 points on a PCG file of about 10.4 million points in 16,000 cells
// of varied counts and weights, with a view that selects most cells. The
// physical limit in the same run is reading the same bytes (each selected
// cell's budgeted prefix, in file order) with plain positioned reads of the
// platform file. A third case reads through the per-point test path (a clip
// filter set, testPoints true).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "pcg/point_cloud_query.h"
#include "pcg/zk_point_cloud_engine_imp.h"
#include "platform/platform.h"
#include "testing/pcg_builder.h"
#include "testing/test_support.h"

namespace {

using namespace Norvik;
using PointCloudEngine::PointRecord;

constexpr uint32_t kBudget = 1000000;

struct BenchFile {
    BenchFile() {
        d = Testing::pcgGrid(4, 40, 40, 10);
        const size_t cells = 40 * 40 * 10;
        d.counts.resize(cells);
        d.weights.resize(cells);
        for (size_t t = 0; t < cells; ++t) {
            d.counts[t] = int32_t(300 + (t * 37) % 701);
            d.weights[t] = 0.5f + float(t % 7) / 7.0f;
        }
        Testing::writePcg(dir.file("big.pcg"), d);
        path = dir.wide("big.pcg");
    }
    uint64_t points() const {
        uint64_t n = 0;
        for (int32_t c : d.counts) n += uint64_t(c);
        return n;
    }
    Testing::ScratchDir dir;
    Testing::PcgDescription d;
    std::u16string path;
};

BenchFile& benchFile() {
    static BenchFile file;
    return file;
}

struct FilterDestroy {
    void operator()(PointCloudEngine::IPointCloudFilter* f) const { f->destroy(); }
};

// A view box over the first 90 % of the extent in x and y, the whole of z.
std::unique_ptr<PointCloudEngine::IPointCloudFilter, FilterDestroy> viewFilter(
    PointCloudEngine::ZkPointCloudEngineImp& engine, const Testing::PcgDescription& d) {
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) {
        const double span = d.maximum[i] - d.minimum[i];
        a[i] = d.minimum[i] - 1;
        b[i] = i == 2 ? d.maximum[i] + 1 : d.minimum[i] + 0.9 * span + 0.3;
    }
    const std::array<double, 24> corners = {b[0], b[1], a[2], a[0], b[1], a[2], a[0], a[1], a[2], b[0], a[1], a[2],
                                            b[0], b[1], b[2], a[0], b[1], b[2], a[0], a[1], b[2], b[0], a[1], b[2]};
    return std::unique_ptr<PointCloudEngine::IPointCloudFilter, FilterDestroy>(
        engine.createFilter({corners.data(), true, true}));
}

void runQuery(benchmark::State& state, bool tested) {
    BenchFile& file = benchFile();
    PointCloudEngine::ZkPointCloudEngineImp engine;
    if (!engine.open(file.path.c_str())) return state.SkipWithError("open failed");
    auto view = viewFilter(engine, file.d);
    if (tested) engine.setClipFilter(view.get());
    auto* query = engine.createQuery(view.get(), tested);
    uint64_t selected = 0, all = 0;
    engine.getQueryPointCounts(query, selected, all);
    std::vector<PointRecord> buffer(kBudget);
    uint32_t n = 0;
    for (auto _ : state) {
        n = engine.readQueryPoints(query, buffer.data(), kBudget);
        benchmark::DoNotOptimize(buffer.data());
    }
    query->release();
    state.counters["file_points"] = double(all);
    state.counters["selected_points"] = double(selected);
    state.counters["points_read"] = double(n);
    state.counters["points_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n) * int64_t(sizeof(PointRecord)));
}

void readQueryPoints(benchmark::State& state) { runQuery(state, false); }
BENCHMARK(readQueryPoints)->Unit(benchmark::kMillisecond);

void readQueryPointsTested(benchmark::State& state) { runQuery(state, true); }
BENCHMARK(readQueryPointsTested)->Unit(benchmark::kMillisecond);

// The same bytes as readQueryPoints reads: the plan is made the same way
// (selection, apportioning, file order) once, outside the timing; each
// iteration does nothing but one positioned read per cell.
void plainReadsOfTheSameBytes(benchmark::State& state) {
    BenchFile& file = benchFile();
    PointCloudEngine::ZkPointCloudEngineImp engine;
    if (!engine.open(file.path.c_str())) return state.SkipWithError("open failed");
    auto view = viewFilter(engine, file.d);
    auto* query = dynamic_cast<PointCloudEngine::PointCloudQuery*>(engine.createQuery(view.get(), false));
    std::vector<PointCloudEngine::CellShare> plan;
    for (int32_t z = 0; z < query->nz; ++z)
        for (int32_t y = 0; y < query->ny; ++y)
            for (int32_t x = 0; x < query->nx; ++x)
                if (query->mask.selected(query->cellIndex(x, y, z))) plan.emplace_back().cell = engine.cell(x, y, z);
    PointCloudEngine::apportionShares(plan, std::min<uint64_t>(kBudget, query->selectedPoints), query->weightSum);
    std::sort(plan.begin(), plan.end(), [](const auto& a, const auto& b) { return a.cell.offset < b.cell.offset; });
    query->release();

    auto raw = Platform::Platform::current().openForReading(file.path);
    std::vector<PointRecord> buffer(kBudget);
    uint64_t points = 0;
    for (auto _ : state) {
        points = 0;
        for (const auto& entry : plan) {
            if (entry.share == 0) continue;
            raw->readAt(entry.cell.offset, buffer.data() + points, size_t(entry.share) * sizeof(PointRecord));
            points += entry.share;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["points_read"] = double(points);
    state.counters["reads"] = double(plan.size());
    state.counters["points_per_s"] = benchmark::Counter(double(points), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(points) * int64_t(sizeof(PointRecord)));
}
BENCHMARK(plainReadsOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
