// zkrxGetApiVersion keeps one running value for the process. A call made while
// it is zero starts it from the caller's value, the handshake value and
// kApiVersion and returns kApiVersion; later calls fold the caller's value in
// and return the new running value; a call with 0 resets it afterwards.
//
// The exported entry begins with a two-byte jump over kApiVersion stored as a
// 32-bit little-endian value, so a host may read the version from the first
// bytes of the function without calling it.

#include "host/api_version.h"

#include "host/zk_tamber_engine_tqm_app.h"
#include "sdk/module_exports.h"

namespace Norvik::PointCloudEngine {

namespace {
uint32_t gRunningValue = 0;

// FNV-1a over the UTF-16 code units of a text.
uint32_t fold(uint32_t hash, const char16_t* text) {
    for (; *text; ++text) {
        hash ^= static_cast<uint32_t>(*text & 0xFF);
        hash *= 16777619u;
        hash ^= static_cast<uint32_t>(*text >> 8);
        hash *= 16777619u;
    }
    return hash;
}
}  // namespace

uint32_t moduleHandshakeValue() {
    uint32_t hash = 2166136261u;
    hash = fold(hash, kModuleFileName);
    hash = fold(hash, kModuleServiceName);
    hash = fold(hash, kEngineName);
    return hash;
}

int32_t apiVersionStep(int32_t value) {
    uint32_t result;
    if (gRunningValue == 0) {
        gRunningValue = static_cast<uint32_t>(value);
        gRunningValue ^= moduleHandshakeValue();
        gRunningValue ^= static_cast<uint32_t>(kApiVersion);
        result = static_cast<uint32_t>(kApiVersion);
    } else {
        gRunningValue ^= static_cast<uint32_t>(value);
        result = gRunningValue;
    }
    if (value == 0) gRunningValue = 0;
    return static_cast<int32_t>(result);
}

}  // namespace Norvik::PointCloudEngine

extern "C" __attribute__((visibility("hidden"))) int32_t tamberApiVersionStep(int32_t value) {
    return Norvik::PointCloudEngine::apiVersionStep(value);
}

// zkrxGetApiVersion: jmp +4 over the version word, then a tail jump to the C++ step.
asm(R"(
    .text
    .globl zkrxGetApiVersion
    .type zkrxGetApiVersion, @function
    .p2align 4
zkrxGetApiVersion:
    .cfi_startproc
    .byte 0xEB, 0x04
    .long 0x150000
    jmp tamberApiVersionStep
    .cfi_endproc
    .size zkrxGetApiVersion, .-zkrxGetApiVersion
)");
