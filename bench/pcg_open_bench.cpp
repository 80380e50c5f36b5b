// Opening a PCG file of 1,000,000 cells, empty or each holding a record:
// header checks, three bulk table reads, the checks of the blocks and the
// walk into the in-memory cell table. The file is made by the
// test builder in a scratch folder; the read calls of one open are counted
// through the counting platform and reported beside the time.
#include <benchmark/benchmark.h>

#include "pcg/zk_point_cloud_engine_imp.h"
#include "testing/fault_platform.h"
#include "testing/pcg_builder.h"
#include "testing/test_support.h"

namespace {

using namespace Norvik;

// Argument: records per cell. With none every block check is skipped; with
// one every cell's block is checked against the file and its neighbours.
void openMillionCells(benchmark::State& state) {
    Testing::ScratchDir dir;
    Testing::PcgDescription d = Testing::pcgGrid(4, 100, 100, 100);
    d.pointsPerCell = int32_t(state.range(0));
    Testing::writePcg(dir.file("million.pcg"), d);
    const std::u16string path = dir.wide("million.pcg");

    Testing::FaultPlatform counting;
    {
        Platform::ScopedPlatform scoped(counting);
        PointCloudEngine::ZkPointCloudEngineImp engine;
        if (!engine.open(path.c_str())) state.SkipWithError("open failed");
        state.counters["reads_per_open"] = double(counting.count(Testing::FaultPlatform::Operation::kRead));
    }
    for (auto _ : state) {
        PointCloudEngine::ZkPointCloudEngineImp engine;
        benchmark::DoNotOptimize(engine.open(path.c_str()));
        benchmark::DoNotOptimize(engine.getPointCount());
    }
    state.counters["cells_per_s"] = benchmark::Counter(1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(openMillionCells)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The physical limit in the same run: reading the same header and table bytes
// through the platform in one call, without building anything.
void readTableBytes(benchmark::State& state) {
    Testing::ScratchDir dir;
    Testing::PcgDescription d = Testing::pcgGrid(4, 100, 100, 100);
    d.pointsPerCell = 0;
    Testing::writePcg(dir.file("million.pcg"), d);
    const std::u16string path = dir.wide("million.pcg");
    std::vector<uint8_t> bytes(size_t(Testing::pcgLayout(d).tablesEnd));
    for (auto _ : state) {
        auto file = Platform::Platform::current().openForReading(path);
        benchmark::DoNotOptimize(file->read(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(readTableBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
