// fuzz-seeds DIR: writes the seed corpus of every fuzz target into DIR/<target>/,
// made with the project's own builders: PCG files of every version, with and
// without extension and transform, and the broken files the builder knows.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/pcg_builder.h"

namespace fs = std::filesystem;
using namespace Norvik::Testing;

namespace {

void put(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
}

void pcgSeeds(const fs::path& dir) {
    int n = 0;
    for (int32_t version : {2, 3, 4, 5}) {
        for (auto ext : {PcgExtension::kDefault, PcgExtension::kAbsent, PcgExtension::kWithTransform}) {
            PcgDescription d = pcgGrid(version, 2, 3, 2, 1.5);
            d.extension = ext;
            d.attributeFlags = 0x17;
            d.counts = {0, 5, 1, 0, 7, 2, 3, 0, 4, 9, 1, 2};
            put(dir, "grid" + std::to_string(n++), pcgBytes(d));
        }
    }
    PcgDescription one = pcgGrid(4, 1, 1, 1, 10.0);
    one.pointsPerCell = 40;
    put(dir, "single-cell", pcgBytes(one));
    for (PcgDefect defect : allPcgDefects()) put(dir, std::string("broken-") + pcgDefectName(defect), pcgBytes(brokenPcg(defect)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds DIR\n");
        return 2;
    }
    const fs::path root(argv[1]);
    pcgSeeds(root / "pcg_file_fuzz");
    return 0;
}
