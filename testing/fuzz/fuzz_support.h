// Shared by the fuzz targets: a process-wide in-memory platform that holds the
// input under a fixed name, so targets never touch the disk.
#pragma once

#include <cstdint>
#include <vector>

#include "testing/memory_platform.h"

namespace Norvik::Testing {

// The in-memory platform, installed for the whole process on first use.
MemoryPlatform& fuzzPlatform();

// Puts the input bytes under `name` and returns the name.
const char16_t* putFuzzInput(const char16_t* name, const uint8_t* data, size_t size);

}  // namespace Norvik::Testing
