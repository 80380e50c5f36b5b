// The API version handshake of zkrxGetApiVersion.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

// The 32-bit handshake value, derived from the module's identity texts; the
// same on every call.
uint32_t moduleHandshakeValue();

// One step of the running value: the result of zkrxGetApiVersion(value).
int32_t apiVersionStep(int32_t value);

}  // namespace Norvik::PointCloudEngine
