/*
 * Keeps one in-memory platform per process and stores each fuzz input in it.
 */
#include "testing/fuzz/fuzz_support.h"

namespace Norvik::Testing {

MemoryPlatform& fuzzPlatform() {
    static MemoryPlatform platform;
    // Constructed after platform, so it is destroyed first.
    static ::Norvik::Platform::ScopedPlatform installed(platform);  // for the life of the process
    return platform;
}

const char16_t* putFuzzInput(const char16_t* name, const uint8_t* data, size_t size) {
    fuzzPlatform().putFile(name, std::vector<uint8_t>(data, data + size));
    return name;
}

}  // namespace Norvik::Testing
