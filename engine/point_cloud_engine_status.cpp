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

std::string describeStatus(int32_t status) {
    switch (status) {
        case kEngineOk: return "";
        case kEngineCancelled: return "cancelled";
        case kEngineOutOfMemory: return "out of memory";
        case kEngineSourceUnreadable: return "a source could not be opened or read as a scan";
        case kEngineCannotCreateOutput: return "the destination could not be created";
        case kEngineReadError: return "a source could not be read";
        case kEngineWriteError: return "the PCG file could not be written";
        case kEngineTempFileError: return "the temporary data could not be written or read";
        case kEngineUnsupportedFormat: return "no reader decodes this kind of file";
        case kEngineOutOfBounds: return "the points do not fit a grid";
        case kEngineInvalidArgument: return "the import was given something it cannot use";
        default: return "status " + std::to_string(status);
    }
}

}  // namespace Norvik::PointCloudEngine
