// `tamber view` benchmark: the read of a view as the reference host does it
// (runView: readFrustumPoints into the host's own point buffer, timed by
// the view itself), beside a plain read of the same bytes into a buffer whose
// pages are already faulted in, at budgets of 1 and 10 million points.
//
//   view_bench [millions] [folder]    default: 12 million points, /tmp
//
// The scan is the synthesiser's (point format 3), imported in this process.
// The view is the top view of the whole file (tamber view --top), so every
// occupied cell is selected; the plain reads are the prefixes of the cells
// that the engine's selection and budget give (read_plan.h), each pread
// into its place in one buffer that was filled once before. Each figure is
// the median of five runs after a first one (the page cache warm for both);
// every view is a run of its own, with a fresh host buffer, as every `tamber
// view` is. The ratio of the two is the aim's figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/plain_io.h"
#include "bench/read_plan.h"
#include "indexer/convert_to_pcg.h"
#include "testing/test_support.h"
#include "tools/scan/scan_synthesizer.h"
#include "tools/tamber/camera_options.h"
#include "tools/tamber/data_file.h"
#include "tools/tamber/engine_session.h"
#include "tools/tamber/view_job.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const double millions = argc > 1 ? std::atof(argv[1]) : 12;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    if (!(millions > 0) || millions > 1000) {
        std::fprintf(stderr, "usage: view_bench [millions] [folder]\n");
        return 2;
    }
    const fs::path las = folder / "view_bench.las", pcg = folder / "view_bench.pcg", png = folder / "view_bench.png";
    const auto points = static_cast<uint64_t>(millions * 1e6);
    if (!Tamber::synthesizeScan(las, points, 7)) {
        std::fprintf(stderr, "view_bench: the scan could not be written\n");
        return 1;
    }
    const std::u16string from = Norvik::Testing::widen(las), to = Norvik::Testing::widen(pcg);
    const int32_t status = Norvik::PointCloudEngine::convertToPCG(from.c_str(), to.c_str(), nullptr);
    fs::remove(las);
    if (status != 0) {
        std::fprintf(stderr, "view_bench: the import failed with status %d\n", status);
        return 1;
    }
    int failed = 0;
    {
        Tamber::setModulePath(Norvik::Testing::modulePath());
        const Tamber::EngineSessionScope session;
        Tamber::ViewRequest request;
        request.file = pcg.string();
        request.png = png.string();
        request.camera.top = true;
        request.legend = false;
        const double aspect = static_cast<double>(request.width) / request.height;
        Tamber::Box extents;
        {
            const Tamber::DataFilePtr file = Tamber::openDataFile(pcg.string());
            extents = Tamber::describe(*file).extents;
        }
        const Tamber::ViewGeometry geometry(Tamber::resolveCamera(request.camera, extents, aspect), aspect);
        const Tamber::FrustumCorners corners = geometry.frustumCorners();
        const Norvik::PointCloudEngine::FrustumDescription view{corners.data(), true, true};

        std::printf("%s points in the file\n\n", std::to_string(points).c_str());
        std::printf(
            "| budget | points read | view read, median s | plain read of the same bytes, median s | ratio | "
            "each view's s |\n|---|---|---|---|---|---|\n");
        for (const uint32_t budget : {1000000u, 10000000u}) {
            request.budget = budget;
            const Tamber::Bench::ReadPlan plan = Tamber::Bench::budgetedReadPlan(to, view, budget);
            std::vector<uint8_t> bytes(Tamber::Bench::totalBytes(plan.spans), 1);  // faulted in
            std::vector<double> viewSeconds, plainSeconds;
            uint32_t delivered = 0;
            for (int run = 0; run < 6; ++run) {
                const Tamber::ViewOutcome outcome = Tamber::runView(request);
                delivered = outcome.delivered;
                const auto start = Clock::now();
                const uint64_t read = Tamber::Bench::readSpans(pcg, plan.spans, bytes);
                const double plain = std::chrono::duration<double>(Clock::now() - start).count();
                if (read != bytes.size()) ++failed;
                if (run == 0) continue;
                viewSeconds.push_back(outcome.readSeconds);
                plainSeconds.push_back(plain);
            }
            if (uint64_t{delivered} * 20 != bytes.size()) {
                std::fprintf(stderr, "view_bench: the view read %u points, the plain reads %llu bytes\n", delivered,
                             static_cast<unsigned long long>(bytes.size()));
                ++failed;
            }
            std::string each;
            for (const double s : viewSeconds) each += (each.empty() ? "" : ", ") + std::to_string(s).substr(0, 6);
            const double v = median(viewSeconds), p = median(plainSeconds);
            std::printf("| %u | %u | %.4f | %.4f | %.2f | %s |\n", budget, delivered, v, p, p > 0 ? v / p : 0.0,
                        each.c_str());
            std::fflush(stdout);
        }
    }
    fs::remove(pcg);
    fs::remove(png);
    fs::remove(pcg.string() + ".srs.json");
    return failed == 0 ? 0 : 1;
}
