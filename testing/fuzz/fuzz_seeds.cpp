// fuzz-seeds DIR: writes the seed corpus of every fuzz target into DIR/<target>/,
// made with the project's own builders: PCG files of every version, with and
// without extension and transform, and the broken files the builder knows.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "testing/pcg_builder.h"
#include "testing/ply_builder.h"
#include "testing/test_support.h"
#include "tools/scan/e57_writer.h"
#include "tools/scan/scan_synthesizer.h"

namespace fs = std::filesystem;
using namespace Norvik::Testing;

namespace {

void put(const fs::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
    for (PcgDefect defect : allPcgDefects())
        put(dir, std::string("broken-") + pcgDefectName(defect), pcgBytes(brokenPcg(defect)));
}

// Small synthetic scans: every LAS point format with its minimal and a longer
// record, 8- and 16-bit colour; binary XYZ with and without missing records.
void scanSeeds(const fs::path& las, const fs::path& xyb) {
    fs::create_directories(las);
    fs::create_directories(xyb);
    const uint16_t minimum[6] = {20, 28, 26, 34, 57, 63};
    int n = 0;
    for (uint8_t format = 0; format <= 5; ++format) {
        for (uint16_t extra : {0, 7}) {
            Tamber::SynthOptions o;
            o.lasPointFormat = format;
            o.colour16Bit = o.intensity16Bit = (n % 2) == 0;
            o.lasRecordLength = static_cast<uint16_t>(std::min(64, minimum[format] + extra));
            const std::string name = "scan" + std::to_string(n) + ".las";
            Tamber::synthesizeScan(las / name, 40, static_cast<uint64_t>(n), o);
            ++n;
        }
    }
    for (uint32_t missing : {0u, 3u}) {
        Tamber::SynthOptions o;
        o.xybMissingEvery = missing;
        Tamber::synthesizeScan(xyb / ("scan" + std::to_string(missing) + ".xyb"), 40, 7 + missing, o);
    }
}

// The conversion target reads a format byte (even LAS, odd binary XYZ) and
// then the file: the scan seeds with that byte in front.
void conversionSeeds(const fs::path& las, const fs::path& xyb, const fs::path& out) {
    fs::create_directories(out);
    for (const auto& [dir, tag] : {std::pair{las, uint8_t{0}}, std::pair{xyb, uint8_t{1}}}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> bytes{tag};
            bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            put(out, entry.path().filename().string(), bytes);
        }
    }
}

// Layered LAZ chunks (see laz_point14_fuzz.cpp): a one-point chunk of each
// item list, and the first chunks of the real layered scans when they are here.
void lazPoint14Seeds(const fs::path& dir) {
    for (uint8_t pick = 0; pick < 32; pick += 3) {
        const size_t record = 30 + ((pick >> 1) % 3 == 1 ? 6 : (pick >> 1) % 3 == 2 ? 8 : 0) + ((pick >> 3) & 3);
        const size_t layers = 9 + (pick >> 1) % 3 + ((pick >> 3) & 3);  // RGBNIR14 has two
        std::vector<uint8_t> bytes{pick, 1, 0};
        bytes.resize(3 + record + 4 + 4 * layers);
        bytes[3 + record] = 1;  // the chunk's point count
        put(dir, "one-point" + std::to_string(pick), bytes);
    }
    const fs::path laz = sharedLazDir();
    const std::pair<const char*, uint8_t> scans[] = {{"1.2-with-color.copc.laz", 2}, {"lone-star.copc.laz", 0}};
    for (const auto& [name, pick] : scans) {
        std::ifstream in(laz / name, std::ios::binary);
        const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (laz.empty() || file.size() < 100) continue;
        // The first chunk starts after the chunk table's offset and ends
        // where its layers do (all within 4 KiB in these two).
        uint32_t pointData;
        std::memcpy(&pointData, file.data() + 96, 4);
        const size_t start = pointData + 8, record = pick == 2 ? 36 : 30, layers = pick == 2 ? 10 : 9;
        if (start + 4096 > file.size()) continue;
        size_t end = start + record + 4 + 4 * layers;
        for (size_t i = 0; i < layers; ++i) {
            uint32_t layer;
            std::memcpy(&layer, file.data() + start + record + 4 + 4 * i, 4);
            end += layer;
        }
        if (end > start + 4096) continue;
        std::vector<uint8_t> bytes(3 + end - start);
        bytes[0] = pick;
        std::memcpy(bytes.data() + 3, file.data() + start, end - start);
        bytes[1] = bytes[3 + record];  // the count the chunk gives (below 4096 here)
        bytes[2] = bytes[4 + record];
        put(dir, name, bytes);
    }
}

// The small real LAZ files of the shared data (no LAZ writer here): point10
// items in versions 1 and 2, and layered items; each also cut short after
// its first chunk's start. Nothing when the shared data is absent.
void lazSeeds(const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path shared = sharedLazDir();
    if (shared.empty()) return;
    for (const char* name : {"simple.laz", "simple-laszip-compressor-version-1.2r0.laz", "1.2-with-color.copc.laz"}) {
        std::ifstream in(shared / name, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (bytes.empty()) continue;
        put(dir, name, bytes);
        put(dir, std::string("cut-") + name, std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 3));
    }
}

// PLY files in the three encodings with the elements and property kinds the
// reader knows (elements before and after the vertices, lists, colour,
// intensity, normals), and the shared data's PLY files where present.
void plySeeds(const fs::path& dir) {
    fs::create_directories(dir);
    const auto putText = [&](const std::string& name, const std::string& text) {
        put(dir, name, std::vector<uint8_t>(text.begin(), text.end()));
    };
    const PlyElementData before{"camera", {{"float", "k"}, {"uchar", "id", "uchar"}}, {{1.5, 2, 7, 8}, {2.5, 0}}};
    PlyElementData vertex{"vertex",
                          {{"float", "x"},
                           {"double", "y"},
                           {"int16", "z"},
                           {"ushort", "red"},
                           {"uchar", "green"},
                           {"float", "blue"},
                           {"float", "scalar_intensity"},
                           {"float", "nx"},
                           {"float", "ny"},
                           {"float", "nz"}},
                          {}};
    for (int i = 0; i < 12; ++i)
        vertex.rows.push_back({i * 0.5, 100.0 - i, double(i % 3), 257.0 * i, double(i), i / 12.0, i / 11.0, 0, 0, 1});
    PlyElementData listed{"vertex", {{"int", "x"}, {"uchar", "i", "uchar"}, {"int", "y"}, {"uint", "intensity"}}, {}};
    for (int i = 0; i < 9; ++i) {
        std::vector<double> row = {double(i), double(i % 3)};
        for (int k = 0; k < i % 3; ++k) row.push_back(k);
        row.push_back(-i);
        row.push_back(100.0 * i);
        listed.rows.push_back(row);
    }
    const PlyElementData face{"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 2}}};
    const char* names[] = {"ascii", "le", "be"};
    int n = 0;
    for (const PlyEncoding e : {PlyEncoding::kAscii, PlyEncoding::kLittleEndian, PlyEncoding::kBigEndian}) {
        const std::string name = names[n++];
        putText(name + "-full.ply", buildPly(e, {before, vertex, face}, {"comment seed", "obj_info seed"}));
        putText(name + "-lists.ply", buildPly(e, {listed, face}));
    }
    putText("ascii-lines.ply",
            "ply\r\nformat ascii 1.0\r\nelement vertex 3\r\nproperty float x\r\nproperty float y\r\n"
            "end_header\r\n\r\n1 2\r\n nan 3\r\n+4 -5e1\r\n");
    const fs::path shared = sharedDataDir("text-scans");
    if (shared.empty()) return;
    for (const auto& entry : fs::directory_iterator(shared)) {
        if (entry.path().extension() != ".ply") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        put(dir, entry.path().filename().string(),
            std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    }
}

// Text scans: a byte picking the format and the range size (see
// text_reader_fuzz.cpp), then the text; small ones written here and the
// shared PTX and PTS files when they are here.
void textSeeds(const fs::path& dir) {
    const std::string ptxHeader = "\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 2 0\n10 20 30 1\n";
    const std::pair<uint8_t, std::string> texts[] = {
        {0x00, "2\n2" + ptxHeader + "1 2 3 0.5 1 2 3\n0 0 0 0.5 0 0 0\n\n4 5 6 1\nbad\n1\n1" + ptxHeader + "7 8 9 0.1"},
        {0x0C, "3\n1 2 3 -2048\n4 5 6 2047 7 8 9\n7 8 9 0 1 2 3\n2\n1 1 1\n"},
        {0x21, "1 2 3\n4 5 6 12\n7 8 9 1 2 3\n1 2 3 4 5 6 7\n"},
        {0x02, "x,y,z,red,green,blue,intensity,class\n1.5,2.5,3.5,10,20,30,40,2\n4,5,6,50,60,70,80,6\n"},
        {0x16, "//X;Y;Z;Nx;Ny;Nz\r\n1,5;2,5;3;0;0;1\r\n-1e3;+2;3,25;0,6;0,8;0\r\n"},
        {0x42, "1 2 3 0.25 0.5 1\n7 8 9 65535 0 255\n"},
    };
    int n = 0;
    for (const auto& [pick, text] : texts) {
        std::vector<uint8_t> bytes(1 + text.size(), pick);
        std::copy(text.begin(), text.end(), bytes.begin() + 1);
        put(dir, "text" + std::to_string(n++), bytes);
    }
    const fs::path shared = sharedDataDir("text-scans");
    if (shared.empty()) return;
    const std::pair<const char*, uint8_t> scans[] = {{"complex-transform.ptx", 0x10},
                                                     {"multiple-and-transform.ptx", 0x28},
                                                     {"test.pts", 0x05},
                                                     {"bunny_8.pts", 0x31}};
    for (const auto& [name, pick] : scans) {
        std::ifstream in(shared / name, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<uint8_t> bytes(1 + text.size(), pick);
        std::copy(text.begin(), text.end(), bytes.begin() + 1);
        if (!text.empty()) put(dir, name, bytes);
    }
}

// E57 files of the project's writer (every kind of field, packet layout, pose
// and limit) and the small shared E57 files when they are here, each behind
// the byte that picks how the target reads it (see e57_reader_fuzz.cpp):
// checksums made right and a range size.
void e57Seeds(const fs::path& dir) {
    using Tamber::E57ScanOptions;
    fs::create_directories(dir);
    const auto withPick = [&](const std::string& name, uint8_t pick, const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes{pick};
        bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes.size() > 1) put(dir, name, bytes);
    };
    struct Seed {
        const char* name;
        uint8_t pick;
        void (*setup)(E57ScanOptions&);
    };
    const Seed seeds[] = {
        {"scaled", 0x01, [](E57ScanOptions&) {}},
        {"floats", 0x03,
         [](E57ScanOptions& o) {
             o.coordinates = E57ScanOptions::Coordinates::kFloat;
             o.intensity = E57ScanOptions::Intensity::kFloat;
         }},
        {"spherical-invalid", 0x05,
         [](E57ScanOptions& o) {
             o.coordinates = E57ScanOptions::Coordinates::kSphericalDouble;
             o.invalidState = o.invalidFlags = true;
         }},
        {"packets", 0x01,
         [](E57ScanOptions& o) {
             o.packetBytes = 60;
             o.cutBuffers = o.indexPacket = o.extraFields = true;
             o.emptyPacketEvery = 2;
         }},
        {"posed-unbounded", 0x07,
         [](E57ScanOptions& o) {
             o.rotation[0] = o.rotation[3] = 0.5;
             o.translation[0] = 10;
             o.bounds = false;
             o.intensityLimits.reset();
         }},
        {"unchecked", 0x00, [](E57ScanOptions&) {}},
    };
    const fs::path scratch = dir / "scratch.e57";
    for (const Seed& seed : seeds) {
        Tamber::E57Writer writer;
        Tamber::E57WriterOptions options;
        options.coordinateMetadata = "EPSG:25832";
        options.images = 1;
        if (!writer.open(scratch, options)) continue;
        for (int scan = 0; scan < 2; ++scan) {
            E57ScanOptions o;
            seed.setup(o);
            writer.beginScan(o);
            for (int i = 0; i < 40 + 30 * scan; ++i) {
                Tamber::E57WriterPoint p;
                p.coordinate[0] = 1 + i * 0.5, p.coordinate[1] = 0.1 * i, p.coordinate[2] = scan - 0.25 * i;
                p.intensity = i * 37 % 4096;
                p.red = static_cast<uint8_t>(i * 7), p.green = static_cast<uint8_t>(i * 11), p.blue = 200;
                p.invalidState = static_cast<uint8_t>(i % 9 == 4 ? 2 : 0);
                p.intensityInvalid = i % 5 == 1, p.colourInvalid = i % 7 == 3;
                writer.write(p);
            }
            writer.endScan();
        }
        if (writer.finish()) withPick(std::string(seed.name) + ".e57", seed.pick, scratch);
    }
    fs::remove(scratch);
    const fs::path shared = sharedDataDir("e57");
    if (shared.empty()) return;
    for (const char* name :
         {"pdal-A4.e57", "pdal-A_B_different_dims.e57", "pdal-A_moved_B.e57", "ColourRepresentation.e57",
          "InvalidCVHeader.e57", "ZeroPoints.e57", "bad-crc.e57", "PinholeImageWithDistortionParameters.e57"})
        withPick(name, 0x00, shared / name);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds DIR\n");
        return 2;
    }
    const fs::path root(argv[1]);
    pcgSeeds(root / "pcg_file_fuzz");
    scanSeeds(root / "las_reader_fuzz", root / "xyb_reader_fuzz");
    conversionSeeds(root / "las_reader_fuzz", root / "xyb_reader_fuzz", root / "conversion_fuzz");
    lazPoint14Seeds(root / "laz_point14_fuzz");
    lazSeeds(root / "laz_reader_fuzz");
    plySeeds(root / "ply_reader_fuzz");
    textSeeds(root / "text_reader_fuzz");
    e57Seeds(root / "e57_reader_fuzz");
    return 0;
}
