// Helpers for the query and streaming tests: a host-style filter whose answers
// are scripted by the test, PCG descriptions whose records carry a serial
// number (so that every record a read returns can be traced to its cell and
// its place in the block), and an engine that has such a file open.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "pcg/point_cloud_query.h"
#include "pcg/zk_point_cloud_engine_imp.h"
#include "sdk/point_cloud_filter.h"
#include "testing/pcg_builder.h"
#include "testing/test_support.h"

namespace Norvik::Testing {

// A filter as a host would supply it: nothing but the interface, answers taken
// from the functions given. Every clone shares the same script and log.
class ScriptedFilter final : public ::Norvik::PointCloudEngine::IPointCloudFilter {
public:
    struct Script {
        std::function<int32_t(const double box[6])> box = [](const double*) { return 1; };
        std::function<bool(float, float, float)> point = [](float, float, float) { return true; };
        std::vector<std::array<float, 3>> pointsSeen;
        int beginCells = 0;
        int live = 0;  // filters of this script not yet destroyed
    };

    explicit ScriptedFilter(std::shared_ptr<Script> script) : script_(std::move(script)) { ++script_->live; }
    static ScriptedFilter* make(std::shared_ptr<Script> script) { return new ScriptedFilter(std::move(script)); }

    int32_t testBox(double x0, double y0, double z0, double x1, double y1, double z1) override {
        const double box[6] = {x0, y0, z0, x1, y1, z1};
        return script_->box(box);
    }
    bool testPoint(float x, float y, float z) override {
        script_->pointsSeen.push_back({x, y, z});
        return script_->point(x, y, z);
    }
    void beginCell(double&, double&, double&, double&, double&, double&, uint32_t) override { ++script_->beginCells; }
    IPointCloudFilter* clone() override { return new ScriptedFilter(script_); }
    void destroy() override {
        --script_->live;
        delete this;
    }
    bool reserved5() override { return false; }
    void reserved6() override {}

private:
    ~ScriptedFilter() = default;
    std::shared_ptr<Script> script_;
};

// Where a record sits in the file: its table entry and its index in the block.
struct RecordPlace {
    int64_t table = 0;
    uint32_t index = 0;
    bool operator<(const RecordPlace& o) const { return std::pair(table, index) < std::pair(o.table, o.index); }
    bool operator==(const RecordPlace& o) const = default;
};

// Records colour words are serial numbers from 1 (kept by version 3 files,
// which store the first 16 bytes); positions stay inside their cells.
inline uint32_t serialOf(const PointRecord& r) {
    return uint32_t(r.blue) | uint32_t(r.green) << 8 | uint32_t(r.red) << 16 | uint32_t(r.intensity) << 24;
}

class NumberedPcg {
public:
    explicit NumberedPcg(PcgDescription d) : d_(std::move(d)) {
        if (d_.records.empty()) d_.records = pcgRecords(d_);
        const std::vector<int32_t> counts = pcgCounts(d_);
        size_t next = 0;
        for (size_t t = 0; t < counts.size(); ++t) {
            first_.push_back(next);
            // Counts may lie about the records written; number only those.
            for (int32_t j = 0; j < counts[t] && next < d_.records.size(); ++j, ++next) {
                PointRecord& r = d_.records[next];
                const uint32_t serial = uint32_t(next + 1);
                r.blue = uint8_t(serial), r.green = uint8_t(serial >> 8);
                r.red = uint8_t(serial >> 16), r.intensity = uint8_t(serial >> 24);
                places_[serial] = RecordPlace{int64_t(t), uint32_t(j)};
            }
        }
    }
    const PcgDescription& description() const { return d_; }
    const std::vector<PointRecord>& records() const { return d_.records; }
    // The place of a returned record; table -1 when no record carries it.
    RecordPlace placeOf(const PointRecord& r) const {
        auto it = places_.find(serialOf(r));
        return it == places_.end() ? RecordPlace{-1, 0} : it->second;
    }
    const PointRecord& record(int64_t table, uint32_t index) const {
        return d_.records.at(first_[size_t(table)] + index);
    }

private:
    PcgDescription d_;
    std::vector<size_t> first_;
    std::map<uint32_t, RecordPlace> places_;
};

struct QueryRelease {
    void operator()(PointCloudEngine::IPointCloudQuery* q) const {
        if (q) q->release();
    }
};
using QueryPtr = std::unique_ptr<PointCloudEngine::IPointCloudQuery, QueryRelease>;

// A file written from a numbered description and an engine that has it open.
struct OpenedPcg {
    explicit OpenedPcg(PcgDescription d) : pcg(std::move(d)) {
        writePcg(dir.file("cloud.pcg"), pcg.description());
        opened = engine.open(dir.wide("cloud.pcg").c_str());
    }
    PointCloudEngine::PointCloudQuery& query(PointCloudEngine::IPointCloudFilter* view = nullptr,
                                             bool testPoints = false) {
        queries.emplace_back(engine.createQuery(view, testPoints));
        return dynamic_cast<PointCloudEngine::PointCloudQuery&>(*queries.back());
    }
    // Cell (x, y, z) of the box a filter is asked about.
    std::array<int, 3> cellOf(const double box[6]) const {
        const auto& d = pcg.description();
        return {int(std::lround((box[0] - d.minimum[0]) / d.cellSize)),
                int(std::lround((box[1] - d.minimum[1]) / d.cellSize)),
                int(std::lround((box[2] - d.minimum[2]) / d.cellSize))};
    }
    int64_t table(int x, int y, int z) const {
        const auto& d = pcg.description();
        return (int64_t(x) * d.ny + y) * d.nz + z;
    }

    ScratchDir dir;
    NumberedPcg pcg;
    PointCloudEngine::ZkPointCloudEngineImp engine;
    bool opened = false;
    std::vector<QueryPtr> queries;
};

}  // namespace Norvik::Testing
