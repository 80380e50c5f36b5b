// Fuzz target: arbitrary bytes read as a FARO binary XYZ file.
#include "readers/xyb/xyb_reader.h"
#include "testing/fuzz/reader_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Norvik::PointCloudEngine::XYBReader reader;
    Norvik::Testing::fuzzReader(reader, u"input.xyb", data, size);
    return 0;
}
