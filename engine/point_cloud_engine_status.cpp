/*
 * Translates an engine result code into an import status with one stateless switch.
 */
#include "engine/point_cloud_engine_status.h"

namespace Norvik::PointCloudEngine {

int32_t toImportStatus(int32_t status) {
    // The parameter is a plain int32_t, so values outside the enumeration can arrive and end in
    // the default branch.
    switch (status) {
        case kEngineOk: return kImportOk;
        case kEngineCancelled: return kImportAborted;
        case kEngineSourceUnreadable: return kImportCannotOpenSource;
        case kEngineCannotCreateOutput: return kImportCannotCreateOutput;
        case kEngineWriteError: return kImportWriteError;
        case kEngineUnsupportedFormat: return kImportUnsupportedFormat;
        default: return kImportFailed;
    }
}

}  // namespace Norvik::PointCloudEngine
