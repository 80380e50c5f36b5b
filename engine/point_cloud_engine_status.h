// PointCloudEngineStatus: the result codes of a conversion, and their one
// mapping to the host's ImportStatus.
//
// Inside a conversion a failure is thrown where it is found, as an EngineError
// that carries the value and the cause in words (or, where there is nothing to
// add to the value, as the enumeration value itself), and caught at the
// conversion's entry, which returns the value and keeps the words for the host.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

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

// What a status says when nothing more is known, e.g. "the PCG file could not
// be written" for kEngineWriteError.
std::string describeStatus(int32_t status);

// A conversion's failure with its cause: what, where, what was expected
// ("LAZ chunk 17 ends at byte 1,234,567, its table says 1,300,000"). `source`
// is the index of the source the cause concerns (-1: none); the conversion's
// entry puts that source's name in front.
class EngineError : public std::runtime_error {
public:
    EngineError(int32_t status, const std::string& cause, int32_t source = -1)
        : std::runtime_error(cause), status_(status), source_(source) {}
    int32_t status() const { return status_; }
    int32_t source() const { return source_; }

private:
    int32_t status_;
    int32_t source_;
};

}  // namespace Norvik::PointCloudEngine
