// E57ScanPlan and E57ScanRange: how the records of one E57 scan become
// points, a range of records at a time.
//
// A plan is made once per scan at open: which fields play which part
// (coordinates, invalid state, intensity and its flag, colour and its flag),
// the layout of its section, the pose as a matrix, the limits that turn
// intensity and colour into bytes. A range is `rangeRecords` consecutive
// records of one scan; its cursor decodes each field's values from that
// field's own stream, a block at a time, and turns the records into points:
// records whose coordinates are marked invalid are left out, spherical
// coordinates become cartesian ones (x = r cos(el) cos(az), y = r cos(el)
// sin(az), z = r sin(el)), the pose is applied (rotation, then
// translation), intensity and colour are taken from their limits to 0..255;
// intensity is 0 where it is marked invalid or the scan has none, colour
// white (when the file has colour at all).
//
// A cursor holds its own buffers and packet cache and reads the file with
// positioned reads: cursors of different ranges may run on different
// threads at once. Decoding throws E57Error.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "readers/batch_reader.h"
#include "readers/e57/e57_document.h"
#include "readers/e57/e57_section.h"

namespace Norvik::PointCloudEngine {

struct E57ScanPlan {
    enum Role { kX, kY, kZ, kInvalid, kIntensity, kIntensityInvalid, kRed, kGreen, kBlue, kColourInvalid, kRoles };

    E57Scan scan;
    std::string subject;  // "E57 scan 2 (\"B2\")"
    uint64_t rangeRecords = 0;
    uint64_t ranges = 0;
    std::unique_ptr<E57SectionLayout> layout;  // null without records
    int field[kRoles];                         // field index per role, E57Scan::kNone when absent
    int layoutStream[kRoles];                  // the role's stream among the layout's, -1 for none or width 0
    double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool posed = false;
    // Colour where the scan has none or marks it invalid: white when the
    // file has colour (the engine's neutral colour), else nothing.
    bool neutralWhite = false;
    // A value v of role r becomes the byte (v - low[r]) * factor[r], clamped.
    double low[kRoles] = {};
    double factor[kRoles] = {};

    // The plan of `scan`; walks its section (throws E57Error).
    E57ScanPlan(const E57PagedFile& file, E57Scan scan, std::string subject, uint64_t rangeRecords);

    uint64_t recordsOf(uint64_t range) const {
        const uint64_t first = range * rangeRecords;
        return first >= scan.recordCount ? 0 : std::min(rangeRecords, scan.recordCount - first);
    }
};

class E57ScanRange final : public IPointRange {
public:
    static constexpr size_t kBlock = 1024;

    // Range `range` of the plan's scan; the number of records left out as
    // invalid goes to `invalid` once the range has been read to its end.
    E57ScanRange(const E57PagedFile& file, const E57ScanPlan& plan, uint64_t range, std::atomic<uint32_t>* invalid);
    ~E57ScanRange() override;

    size_t read(ReaderPoint* out, size_t max) override;
    BatchCarry carry() const override { return 0; }

private:
    class FieldStream;

    size_t assemble(size_t n, ReaderPoint* out);

    const E57ScanPlan& plan_;
    E57PacketCache cache_;
    std::vector<std::unique_ptr<FieldStream>> streams_;  // per role, null when absent
    std::vector<double> columns_;                        // kRoles columns of kBlock values
    uint64_t left_;
    uint32_t invalidCount_ = 0;
    std::atomic<uint32_t>* invalid_;
};

}  // namespace Norvik::PointCloudEngine
