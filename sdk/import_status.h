// ImportStatus: the status values a host sees from importers and stub workers,
// and the completion callback of an import.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

enum ImportStatus : int32_t {
    kImportOk = 0,
    kImportFailed = 1,
    kImportCannotCreateOutput = 5,
    kImportCannotOpenSource = 6,
    kImportWriteError = 8,
    kImportUnsupportedFormat = 9,
    kImportAborted = 13,
};

// Called once when a started import has ended: the percent reached and the
// final status.
using ImportCompletionCallback = void (*)(float percent, int32_t status);

}  // namespace Norvik::PointCloudEngine
