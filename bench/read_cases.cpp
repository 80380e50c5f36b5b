// Read cases: the view read, the full stream and the open of a large cell
// table, each through the host contract, each beside plain reads of the bytes
// it needs. Every case runs once to warm the page cache and the buffers, then
// `repetitions` timed runs; the table shows their median.
#include <array>
#include <chrono>
#include <memory>

#include "bench/bench_cases.h"
#include "bench/host_buffer.h"
#include "bench/plain_io.h"
#include "bench/read_plan.h"
#include "testing/pcg_builder.h"
#include "testing/test_support.h"

namespace Tamber::Bench {

namespace fs = std::filesystem;
using namespace Norvik::PointCloudEngine;
using Clock = std::chrono::steady_clock;

namespace {

// Calls `work` once untimed and then `repetitions` times, so whatever the callable stores in
// captured variables is left over from the last run.
template <typename Work>
double medianSeconds(int repetitions, Work&& work) {
    work();
    std::vector<double> samples;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        work();
        samples.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return median(samples);
}

// The eight corners of a box from a to b, both end planes tested.
std::array<double, 24> boxCorners(const double* a, const double* b) {
    // Goes round the face at a[2] from (b, b) through (a, b) and (a, a) to (b, a), then round the
    // face at b[2] in the same order.
    return {b[0], b[1], a[2], a[0], b[1], a[2], a[0], a[1], a[2], b[0], a[1], a[2],
            b[0], b[1], b[2], a[0], b[1], b[2], a[0], a[1], b[2], b[0], a[1], b[2]};
}

using DataFilePtr = std::unique_ptr<IPointCloudDataFile>;

// Sets `unavailable` on each failure. A data file that exists but did not open is still returned
// non-null, so callers must test the text and not the pointer.
DataFilePtr openDataFile(IPointCloudEngine* engine, const fs::path& pcg, std::string& unavailable) {
    if (!fs::exists(pcg)) {
        unavailable = "no imported file";
        return nullptr;
    }
    const std::u16string path = Norvik::Testing::widen(pcg);
    DataFilePtr file(engine->createDataFile(path.c_str()));
    if (!file)
        unavailable = "createDataFile gave null";
    else if (!file->isOpen())
        unavailable = "the data file did not open";
    return file;
}

}  // namespace

// Times the engine's budgeted view read, then has budgetedReadPlan work out the byte spans of the
// same view and budget and times plain reads of those as the limit. A wrong result goes to
// `failures` but the row is still returned; only a data file that cannot be opened leaves it
// without figures.
Row frustumRow(IPointCloudEngine* engine, const Settings& settings, const fs::path& pcg, uint32_t budget,
               bool rawRecords, Failures& failures) {
    Row row;
    row.what = "readFrustumPoints " + grouped(budget) + (rawRecords ? ", layout 20" : ", float records");
    row.limitWhat = "pread the same cell prefixes";
    DataFilePtr file = openDataFile(engine, pcg, row.unavailable);
    if (!row.unavailable.empty()) return row;

    double minimum[3], maximum[3];
    file->getExtents(minimum, maximum);
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) {
        const double span = maximum[i] - minimum[i];
        // For extents of 0 to 100 on each axis the box runs from -1 to 90 in x and y and from -1
        // to 101 in z. The view thus cuts cells away in x and y only, and the margin of 1 keeps
        // points lying on the lower bounds inside.
        a[i] = minimum[i] - 1;
        b[i] = i == 2 ? maximum[i] + 1 : minimum[i] + 0.9 * span;
    }
    const auto corners = boxCorners(a, b);
    const FrustumDescription view{corners.data(), true, true};

    BenchPointBuffer buffer(rawRecords ? BenchPointBuffer::Layout::kRaw : BenchPointBuffer::Layout::kFloatRecords,
                            budget);
    // Starts nonzero, because 0 is the value taken as success below.
    int32_t result = 1;
    row.seconds = medianSeconds(settings.repetitions, [&] { result = file->readFrustumPoints(budget, view, &buffer); });
    row.points = buffer.size();
    if (result != 0 || row.points == 0 || row.points > budget) {
        failures.push_back(row.what + ": result " + std::to_string(result) + " with " + grouped(row.points) +
                           " points");
    }

    // The plan is made outside the timed runs, so the limit holds only the opening of the file and
    // the positioned reads.
    const ReadPlan plan = budgetedReadPlan(Norvik::Testing::widen(pcg), view, budget);
    const std::vector<ReadSpan>& spans = plan.spans;
    std::vector<uint8_t> bytes(totalBytes(spans));
    const double limit = medianSeconds(settings.repetitions, [&] { readSpans(pcg, spans, bytes); });
    // The timed runs drop their return value, so one more read checks that the spans can be read
    // in full. An empty plan also counts as failed, and in both cases no limit is reported.
    if (bytes.empty() || readSpans(pcg, spans, bytes) != bytes.size()) {
        failures.push_back(row.what + ": the plain reads failed");
    } else {
        row.limitSeconds = limit;
    }
    row.note = grouped(uint64_t(plan.selectedCells)) + " of " + grouped(uint64_t(plan.occupiedCells)) +
               " occupied cells selected, " + grouped(spans.size()) + " read";
    // A different amount of data is only noted in the row, not counted as a failure.
    if (bytes.size() != uint64_t(row.points) * sizeof(PointRecord)) {
        row.note += "; the plain reads cover " + grouped(bytes.size() / sizeof(PointRecord)) + " points";
    }
    return row;
}

// Streams the whole file through a box point process and checks the delivered count against the
// data file's own point count, then times a plain read of the complete file as the limit.
Row streamRow(IPointCloudEngine* engine, const Settings& settings, const fs::path& pcg, Failures& failures) {
    Row row;
    row.what = "point process, percentage 100, layout 20";
    row.limitWhat = "read the whole file";
    uint64_t filePoints = 0;
    double a[3], b[3];
    {
        // The block closes this data file before the timed runs, which open the path again through
        // the point process.
        DataFilePtr file = openDataFile(engine, pcg, row.unavailable);
        if (!row.unavailable.empty()) return row;
        file->getPointCount(filePoints);
        file->getExtents(a, b);
    }
    for (int i = 0; i < 3; ++i) {
        // Widening the box by 1 on every side keeps points on the extents inside it, so the full
        // point count of the file is the right number to expect.
        a[i] -= 1;
        b[i] += 1;
    }
    const std::u16string path = Norvik::Testing::widen(pcg);
    BenchPointBuffer buffer(BenchPointBuffer::Layout::kRaw, 1000000);
    CountingConsumer consumer(buffer);
    bool ran = true;
    row.seconds = medianSeconds(settings.repetitions, [&] {
        // Without the reset the counts would add up over the warm-up and the timed runs and could
        // not be compared with the points of one file.
        consumer.reset();
        std::unique_ptr<IPointProcess> process(engine->createBoxPointProcess(path.c_str(), &consumer, a, b));
        if (!process) {
            ran = false;
            return;
        }
        // start stands on the left so that it runs even after an earlier run failed, while `ran`
        // stays false once it has become false.
        ran = process->start(100, false) && ran;
    });
    // Only a run that delivered nothing at all is shown as unavailable; one that failed after some
    // batches falls through to the failure check below.
    if (!ran && consumer.batches == 0 && !consumer.finished) {
        row.unavailable = "createBoxPointProcess gave null";
        return row;
    }
    row.points = consumer.points;
    if (!ran || consumer.points != filePoints || !consumer.finished) {
        failures.push_back(row.what + ": delivered " + grouped(consumer.points) + " of " + grouped(filePoints) +
                           " points");
    }
    row.note = std::to_string(consumer.batches) + " batches";

    std::vector<uint8_t> block(20000000);
    const uint64_t fileBytes = fs::file_size(pcg);
    uint64_t read = 0;
    row.limitSeconds = medianSeconds(settings.repetitions, [&] { read = readWhole(pcg, block); });
    if (read != fileBytes) failures.push_back(row.what + ": the plain read failed");
    return row;
}

Row openRow(IPointCloudEngine* engine, const Settings& settings, Failures& failures) {
    Row row;
    row.what = "createDataFile, 1,000,000 cells";
    row.limitWhat = "read header and tables";
    Norvik::Testing::PcgDescription d = Norvik::Testing::pcgGrid(4, 100, 100, 100);
    // The 100 x 100 x 100 grid gives the 1,000,000 cells; with no points in them the file is
    // essentially header and tables, which is what this row measures.
    d.pointsPerCell = 0;
    const fs::path pcg = settings.scratch / "million-cells.pcg";
    Norvik::Testing::writePcg(pcg, d);
    const std::u16string path = Norvik::Testing::widen(pcg);
    {
        // A null result means the case is not available, whereas a file that does not open is a
        // failure. The probe is destroyed before the timing starts.
        DataFilePtr probe(engine->createDataFile(path.c_str()));
        if (!probe)
            row.unavailable = "createDataFile gave null";
        else if (!probe->isOpen())
            failures.push_back(row.what + ": the file did not open");
    }
    if (row.unavailable.empty()) {
        std::vector<double> samples;
        // Not done with medianSeconds, because the clock must stop before `file` is destroyed at
        // the end of each pass. Pass 0 is the warm-up: 5 repetitions make 6 opens and 5 samples.
        for (int i = 0; i <= settings.repetitions; ++i) {
            const auto start = Clock::now();
            DataFilePtr file(engine->createDataFile(path.c_str()));
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (!file || !file->isOpen()) failures.push_back(row.what + ": an open failed");
            if (i > 0) samples.push_back(elapsed);
        }
        row.seconds = median(samples);
    }
    const uint64_t tableBytes = uint64_t(Norvik::Testing::pcgLayout(d).tablesEnd);
    std::vector<uint8_t> bytes(tableBytes);
    uint64_t read = 0;
    // Measured even when the engine's open is unavailable, so the row still shows its limit.
    row.limitSeconds = medianSeconds(settings.repetitions, [&] { read = readPrefix(pcg, tableBytes, bytes); });
    if (read != tableBytes) failures.push_back(row.what + ": the plain read failed");
    std::error_code ec;
    // The error_code overload keeps a failed removal of the scratch file from throwing and losing
    // the row.
    fs::remove(pcg, ec);
    return row;
}

}  // namespace Tamber::Bench
