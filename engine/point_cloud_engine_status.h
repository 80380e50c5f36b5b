// PointCloudEngineStatus: the result codes of a conversion, and their one
// mapping to the host's ImportStatus.
//
// Inside a conversion a failure is thrown as the enumeration value itself and
// caught at the conversion's entry, which returns it.
#pragma once

#include <cstdint>

#include "sdk/import_status.h"

namespace Norvik::PointCloudEngine {

enum PointCloudEngineStatus : int32_t {
    kEngineOk = 0,
    kEngineCancelled = 1,
    kEngineOutOfMemory = 2,
    kEngineSourceUnreadable = 3,
    kEngineCannotCreateOutput = 4,
    kEngineReadError = 5,
    kEngineWriteError = 6,
    kEngineTempFileError = 7,
    kEngineUnsupportedFormat = 8,
    kEngineOutOfBounds = 9,
    kEngineInvalidArgument = 10,
};

// The ImportStatus the host sees for a conversion result; every value without
// an entry of its own (2, 5, 7, 9, 10, negative, above 10) is kImportFailed.
int32_t toImportStatus(int32_t status);

}  // namespace Norvik::PointCloudEngine
