// The conversion driver: header bounds, destination, grid, flush, writer.
#include "indexer/build_from_inputs.h"

#include <cstdio>
#include <new>
#include <string>

#include "engine/point_cloud_engine_status.h"
#include "indexer/grid_sizing.h"
#include "indexer/pcg_writer.h"
#include "indexer/point_distribution.h"
#include "indexer/srs_sidecar.h"
#include "pcg/pcg_format.h"
#include "platform/platform.h"
#include "platform/system_pages.h"
#include "platform/text.h"
#include "readers/reader_details.h"

namespace Norvik::PointCloudEngine {

namespace {

// A path as shown in a message.
std::string utf8(const char16_t* path) {
    return Platform::utf16ToUtf8(Platform::wideView(path), Platform::BadText::kSubstitute).value_or("");
}

// The cause of a failure as the host sees it: the source's name first when
// the cause concerns one.
std::string causeText(const PCGIndexBuilder& b, const EngineError& error) {
    const int32_t source = error.source();
    if (source < 0 || static_cast<size_t>(source) >= b.sourcePaths.size()) return error.what();
    return utf8(b.sourcePaths[static_cast<size_t>(source)]) + ": " + error.what();
}

// Every reader's warnings, under its source's name.
void collectWarnings(PCGIndexBuilder& b) {
    for (size_t i = 0; i < b.readerList.size(); ++i) {
        const auto* details = dynamic_cast<const IReaderDetails*>(b.readerList[i]);
        if (!details) continue;
        for (const std::string& warning : details->warnings())
            b.report.warnings.push_back(utf8(b.sourcePaths[i]) + ": " + warning);
    }
}

// The first two sources whose systems differ, named with their systems.
std::string mixedSystems(const PCGIndexBuilder& b) {
    const auto systemOf = [&](size_t i) -> const LasCoordinateSystem* {
        const auto* details = dynamic_cast<const IReaderDetails*>(b.readerList[i]);
        return details && !details->coordinateSystem().empty() ? &details->coordinateSystem() : nullptr;
    };
    const auto named = [&](size_t i) {
        const uint32_t code = systemOf(i)->epsg();
        return utf8(b.sourcePaths[i]) + " in " + (code != 0 ? "EPSG:" + std::to_string(code) : "its WKT's system");
    };
    size_t first = b.readerList.size();
    for (size_t i = 0; i < b.readerList.size(); ++i) {
        if (!systemOf(i)) continue;
        if (first == b.readerList.size()) {
            first = i;
        } else if (!systemOf(first)->sameAs(*systemOf(i))) {
            return "the sources are in different coordinate systems: " + named(first) + ", " + named(i) +
                   "; import them into separate files";
        }
    }
    return "the sources are in different coordinate systems";
}

// A source that declares no system beside sources that declare one is taken
// to be in theirs; the user is told which.
void warnOfSourcesWithoutSystem(PCGIndexBuilder& b, const LasCoordinateSystem& common) {
    const uint32_t code = common.epsg();
    const std::string system = code != 0 ? "EPSG:" + std::to_string(code) : std::string("their WKT");
    for (size_t i = 0; i < b.readerList.size(); ++i) {
        const auto* details = dynamic_cast<const IReaderDetails*>(b.readerList[i]);
        if (details && !details->coordinateSystem().empty()) continue;
        b.report.warnings.push_back(utf8(b.sourcePaths[i]) +
                                    ": declares no coordinate system; its points are taken to be in the other "
                                    "sources' (" +
                                    system + ")");
    }
}

bool openReader(IReader& reader, const char16_t* path) {
    try {
        return reader.open(path);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

// The sources' unit factor when they all agree; unknown (0) otherwise.
double commonUnitFactor(PCGIndexBuilder& b) {
    const double first = b.readerList.front()->getUnitFactor();
    for (IReader* reader : b.readerList) {
        const double factor = reader->getUnitFactor();
        if (factor == first) continue;
        // A factor of 0 is a source that does not know its unit.
        const auto said = [](double f) {
            if (f == 0.0) return std::string("unknown");
            char text[32];
            std::snprintf(text, sizeof text, "%.12g", f);
            return std::string(text);
        };
        b.report.warnings.push_back("the sources' unit factors disagree (" + said(first) + " and " + said(factor) +
                                    "): the file's unit is unknown");
        return 0.0;
    }
    return first;
}

// Bounds pass over the readers' headers.
void readHeaders(PCGIndexBuilder& b) {
    for (int a = 0; a < 3; ++a) {
        b.boxMin[a] = 1e30;
        b.boxMax[a] = -1e30;
    }
    b.totalPoints = 0;
    b.sourceAttributes = 0;
    b.readerAttributes.clear();
    b.sourceCarries.clear();
    for (size_t i = 0; i < b.readerList.size(); ++i) {
        IReader& reader = *b.readerList[i];
        const auto source = static_cast<int32_t>(i);
        if (!openReader(reader, b.sourcePaths[i])) {
            // A reader that can tell a variant it does not decode from a
            // source it cannot read says so, and why where it can.
            const auto* details = dynamic_cast<const IReaderDetails*>(&reader);
            const std::string why = details ? details->refusalText() : std::string();
            if (details && details->refusal() == ReaderRefusal::kUnsupported)
                throw EngineError(kEngineUnsupportedFormat, why.empty() ? "no reader decodes this variant" : why,
                                  source);
            throw EngineError(kEngineSourceUnreadable, why.empty() ? "could not be opened as a scan" : why, source);
        }
        double a[3] = {0, 0, 0}, c[3] = {0, 0, 0};
        uint64_t count = 0;
        int32_t flags = 0;
        try {
            reader.getInfo(a, c, count, flags);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            throw EngineError(kEngineSourceUnreadable, e.what(), source);
        } catch (...) {
            throw EngineError(kEngineSourceUnreadable, "its header could not be read", source);
        }
        for (int k = 0; k < 3; ++k) {
            const double lo = a[k] < c[k] ? a[k] : c[k];
            const double hi = a[k] < c[k] ? c[k] : a[k];
            if (lo < b.boxMin[k]) b.boxMin[k] = lo;
            if (hi > b.boxMax[k]) b.boxMax[k] = hi;
        }
        b.totalPoints += count;
        b.sourceAttributes |= flags;
        b.readerAttributes.push_back(flags);
    }
    if (b.boxMin[0] == b.boxMax[0] && b.boxMin[1] == b.boxMax[1] && b.boxMin[2] == b.boxMax[2])
        for (double& v : b.boxMax) v += 1.0;
}

// Says how many points of each source were left out as withheld; true when any.
bool reportWithheld(PCGIndexBuilder& b) {
    bool any = false;
    for (size_t i = 0; i < b.withheldPoints.size() && i < b.sourcePaths.size(); ++i) {
        const uint64_t n = b.withheldPoints[i];
        if (n == 0) continue;
        any = true;
        b.report.warnings.push_back(
            utf8(b.sourcePaths[i]) + ": " + Platform::groupedCount(n) +
            (n == 1 ? " point marked withheld is left out" : " points marked withheld are left out"));
    }
    return any;
}

// Everything from the header pass to the written file; throws the status.
void build(PCGIndexBuilder& b, const char16_t* destinationPath, Platform::NameClaimPtr& claim,
           Platform::OutputFilePtr& destination, LasCoordinateSystem& crs) {
    // The file id comes from the generator before it is seeded.
    const auto r1 = static_cast<int64_t>(b.random.next()), r2 = static_cast<int64_t>(b.random.next()),
               r3 = static_cast<int64_t>(b.random.next()), r4 = static_cast<int64_t>(b.random.next());
    b.fileId = (r1 << 48) + (r2 << 32) + (r3 << 16) + r4;
    b.unitFactor = commonUnitFactor(b);

    readHeaders(b);
    if (b.totalPoints == 0)
        throw EngineError(kEngineReadError,
                          b.readerList.size() == 1 ? "the file holds no points" : "the sources hold no points");
    // Sources of different coordinate systems cannot share one file.
    if (!commonCoordinateSystem(b.readerList, crs)) throw EngineError(kEngineInvalidArgument, mixedSystems(b));
    if (!crs.empty()) warnOfSourcesWithoutSystem(b, crs);

    Platform::Platform& platform = Platform::Platform::current();
    // One import at a time writes a name and its sidecar, to the end.
    bool held = false;
    claim = platform.claimName(Platform::wideView(destinationPath), held);
    if (!claim) {
        throw EngineError(
            kEngineCannotCreateOutput,
            utf8(destinationPath) + (held ? " is being written by another import" : " cannot be created"));
    }
    settlePendingSrsSidecar(destinationPath);
    // The file takes the destination's name only once it is complete: until
    // then an existing file of that name stays exactly as it was.
    destination = platform.createOutput(Platform::wideView(destinationPath));
    if (!destination) {
        const bool open = platform.fileInUse(Platform::wideView(destinationPath));
        throw EngineError(kEngineCannotCreateOutput, open ? "another process has " + utf8(destinationPath) + " open"
                                                          : utf8(destinationPath) + " cannot be created");
    }
    b.random.seed(static_cast<uint32_t>(platform.currentTimeSeconds()));
    b.memory.keepCellData(platform.temporaryDataMemory(), b.totalPoints);
    b.cellGrid.keepInMemory(b.memory.cellData);

    const uint32_t maxCellCount = buildGrid(b);
    const bool withheld = reportWithheld(b);
    // Headers that promise points the sources do not hold make no file.
    if (maxCellCount == 0) {
        const bool one = b.readerList.size() == 1;
        const std::string why = withheld ? std::string() : whyPointsCannotBePlaced(b);
        throw EngineError(
            kEngineReadError,
            withheld
                ? (one ? "every point of the file is marked withheld" : "every point of the sources is marked withheld")
                : (one ? "the file holds no readable points" : "the sources hold no readable points") +
                      (why.empty() ? "" : ": " + why));
    }
    flushCells(b);
    // The binners' many small cell buffers are gone; what their threads'
    // arenas kept of them is not left beside the writer's buffers.
    Platform::returnFreeHeapPages();
    writePCG(b, *destination, maxCellCount);
}

}  // namespace

int32_t buildFromInputs(PCGIndexBuilder& b, const char16_t* const* sourcePaths, const char16_t* destinationPath,
                        IReader* const* readers, int32_t inputCount, IPointCloudEngineProgress* progress) {
    if (!sourcePaths || !destinationPath || !readers || inputCount < 1) return kEngineInvalidArgument;
    for (int32_t i = 0; i < inputCount; ++i)
        if (!readers[i] || !sourcePaths[i]) return kEngineInvalidArgument;

    int32_t result = kEngineOk;
    Platform::NameClaimPtr claim;
    Platform::OutputFilePtr destination;
    LasCoordinateSystem crs;
    try {
        b.allowedAttributes = kAllSourceAttributes;
        b.readerList.assign(readers, readers + inputCount);
        b.sourcePaths.assign(sourcePaths, sourcePaths + inputCount);
        b.progressSink = progress;
        b.formatVersion = kPcgWrittenVersion;
        b.minorVersion = 0;
        build(b, destinationPath, claim, destination, crs);
    } catch (const EngineError& error) {
        result = error.status();
        b.report.failure = causeText(b, error);
    } catch (PointCloudEngineStatus status) {
        result = status;
    } catch (const std::bad_alloc&) {
        result = kEngineOutOfMemory;
    } catch (...) {
        // Deliberately also kEngineOutOfMemory: the conversion throws only
        // statuses, so anything else comes from the standard library running
        // out of a resource (std::length_error, a std::system_error when a
        // thread cannot be started), and there is no other status for that.
        result = kEngineOutOfMemory;
    }

    b.cellGrid.destroy();
    releaseTables(b);
    try {
        collectWarnings(b);
    } catch (...) {
        // Warnings are not worth a failed conversion.
    }
    for (IReader* reader : b.readerList) {
        try {
            reader->close();
        } catch (...) {
        }
    }
    if (destination) {
        const PhaseTimer flushing(b.phases, ImportPhase::kFlush);
        // The file reaches the disk first; then a cancel that came meanwhile
        // (the last blocks are written within moments of the last check) still
        // ends the conversion, and the commit only names the file.
        if (result == kEngineOk && !destination->sync()) result = kEngineWriteError;
        if (result == kEngineOk && progress && progress->isCancelled()) result = kEngineCancelled;
        // Kept only when complete, with its sidecar; otherwise discarded,
        // which leaves nothing under the destination's name (or its
        // sidecar's) that was not there before.
        if (result == kEngineOk) {
            try {
                result = commitWithSrsSidecar(destinationPath, std::move(destination), crs, b.report.failure);
            } catch (...) {
                result = kEngineOutOfMemory;  // only its texts allocate
            }
        }
        destination.reset();
    }
    claim.reset();
    return result;
}

}  // namespace Norvik::PointCloudEngine
