// Fuzz target: arbitrary bytes read as a LAS file.
#include "readers/las/las_reader.h"
#include "testing/fuzz/reader_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Norvik::PointCloudEngine::LasReader reader;
    Norvik::Testing::fuzzReader(reader, u"input.las", data, size);
    return 0;
}
