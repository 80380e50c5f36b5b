// The indexer's entry: picks the scan reader by extension and runs the build.
#include "indexer/convert_to_pcg.h"

#include <memory>
#include <new>
#include <vector>

#include "engine/point_cloud_engine_status.h"
#include "indexer/build_from_inputs.h"
#include "platform/text.h"
#include "readers/scan_formats.h"

namespace Norvik::PointCloudEngine {

namespace {

// The reader for a source path, or the status that ends the conversion.
int32_t createReaderFor(const char16_t* path, std::unique_ptr<IReader>& reader) {
    if (!path) return kEngineInvalidArgument;
    reader = createReaderForPath(Platform::wideView(path));
    return reader ? kEngineOk : kEngineUnsupportedFormat;
}

}  // namespace

int32_t convertToPCG(const char16_t* sourcePath, const char16_t* destinationPath, IPointCloudEngineProgress* progress) {
    return convertToPCG(sourcePath, destinationPath, progress, nullptr);
}

int32_t convertToPCG(const char16_t* sourcePath, const char16_t* destinationPath, IPointCloudEngineProgress* progress,
                     ImportPhases* phases) {
    const char16_t* paths[1] = {sourcePath};
    return convertSourcesToPCG(paths, 1, destinationPath, progress, phases);
}

int32_t convertSourcesToPCG(const char16_t* const* sourcePaths, int32_t count, const char16_t* destinationPath,
                            IPointCloudEngineProgress* progress, ImportPhases* phases, ConversionReport* report,
                            const ConversionOptions& options) {
    if (report) *report = ConversionReport();
    if (!sourcePaths || count < 1) return kEngineInvalidArgument;
    try {
        auto builder = std::make_unique<PCGIndexBuilder>();
        builder->phases = phases;
        builder->keepWithheld = options.keepWithheld;
        std::vector<std::unique_ptr<IReader>> owned(static_cast<size_t>(count));
        std::vector<IReader*> readers;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t chosen = createReaderFor(sourcePaths[i], owned[static_cast<size_t>(i)]);
            if (chosen != kEngineOk) {
                if (report && chosen == kEngineUnsupportedFormat) {
                    const std::u16string_view path = Platform::wideView(sourcePaths[i]);
                    report->failure = Platform::utf16ToUtf8(path, Platform::BadText::kSubstitute).value_or("") + ": " +
                                      describeNoReaderFor(path);
                }
                return chosen;
            }
            readers.push_back(owned[static_cast<size_t>(i)].get());
        }
        const int32_t result = buildFromInputs(*builder, sourcePaths, destinationPath, readers.data(), count, progress);
        if (report) *report = std::move(builder->report);
        return result;
    } catch (...) {
        // Deliberately any exception: what escapes the builder's own catch
        // can only be the allocation of the builder or the reader, or the
        // standard library out of another resource; all are reported as
        // kEngineOutOfMemory, the one status for running out.
        return kEngineOutOfMemory;
    }
}

}  // namespace Norvik::PointCloudEngine
