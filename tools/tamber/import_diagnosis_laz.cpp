// diagnoseLaz: the LAZ reader's refusal at open, else its chunks decoded on
// a few threads until the first one that fails.
#include "tools/tamber/import_diagnosis_laz.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "readers/laz/laz_reader.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace pce = Norvik::PointCloudEngine;

std::string diagnoseLaz(const std::string& path) {
    pce::LazReader reader(0);
    if (!reader.open(toWide(path).c_str())) {
        // A file refused as LAS before its LAZ parts were looked at is the
        // LAS diagnosis's to describe.
        if (reader.status() == pce::LazStatus::kOk) return "";
        const std::string text = reader.refusalText();
        return (pce::lazStatusUnsupported(reader.status()) ? "unsupported LAZ coding: " : "damaged LAZ file: ") + text;
    }
    const auto& chunks = reader.chunks();
    const uint64_t count = chunks.size();
    constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
    std::atomic<uint64_t> next{0};
    std::mutex mutex;
    uint64_t failed = kNone;  // the lowest chunk found failing so far
    pce::LazStatus cause = pce::LazStatus::kOk;
    auto work = [&] {
        for (uint64_t c; (c = next.fetch_add(1)) < count;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (c > failed) return;
            }
            const pce::LazStatus status = reader.checkChunk(c);
            if (status == pce::LazStatus::kOk) continue;
            std::lock_guard<std::mutex> lock(mutex);
            if (c < failed) failed = c, cause = status;
        }
    };
    const unsigned threads = static_cast<unsigned>(
        std::min<uint64_t>(count, std::clamp(std::thread::hardware_concurrency(), 1u, 16u)));
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    if (failed == kNone) return "";
    uint64_t firstPoint = 0;
    for (uint64_t c = 0; c < failed; ++c) firstPoint += chunks[c].points;
    const pce::LazChunk& chunk = chunks[failed];
    return "damaged LAZ file: chunk " + std::to_string(failed + 1) + " of " + std::to_string(count) + " (points " +
           std::to_string(firstPoint + 1) + " to " + std::to_string(firstPoint + chunk.points) + ", bytes " +
           std::to_string(chunk.offset) + " to " + std::to_string(chunk.offset + chunk.bytes) +
           "): " + pce::describeLazStatus(cause);
}

}  // namespace Tamber
