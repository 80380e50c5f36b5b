// E57Writer: writes E57 files (ASTM E2807), streaming, for tests and
// benchmarks.
//
// One or more point scans, each a data3D entry with its pose, bounds and
// limits and a compressed vector section of bit-packed fields: coordinates
// as scaled integers, single or double floats (cartesian or spherical), an
// invalid state, intensity (integer or float), colour, the intensity and
// colour invalid flags, and two fields a reader passes over (rowIndex,
// timeStamp). Values are packed into data packets as they come, so memory
// does not grow with the number of points; every page gets its CRC-32C, and
// the headers known only at the end (the file header, each section's
// header) are written into the pages kept for them.
//
// Options shape the packets the way other writers may: a small packet size
// (many packets, values straddling them), buffers cut in the middle of a
// value, empty packets and index packets between the data packets.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/scan/output_file.h"

namespace Tamber {

struct E57WriterOptions {
    std::string coordinateMetadata;  // written as given; empty: none
    uint32_t images = 0;             // images2D entries (empty ones) a reader skips
    bool extensionElement = true;    // a prefixed element of another namespace in each scan
};

struct E57ScanOptions {
    enum class Coordinates { kScaledInteger, kFloat, kDouble, kSphericalDouble };
    enum class Intensity { kNone, kInteger, kFloat };

    std::string name = "scan";
    Coordinates coordinates = Coordinates::kScaledInteger;
    double scale = 0.001;  // scaled integers
    // The range of each coordinate the scaled integers can hold.
    double low[3] = {-1000, -1000, -1000};
    double high[3] = {1000, 1000, 1000};
    Intensity intensity = Intensity::kInteger;
    int64_t intensityMaximum = 4095;  // integer intensity 0..this
    bool colour = true;               // 8-bit red, green, blue
    bool invalidState = false;        // cartesian or spherical invalid state 0..2
    bool invalidFlags = false;        // isIntensityInvalid, isColorInvalid
    bool extraFields = false;         // rowIndex and timeStamp
    // The scan's limits (low, high) as the XML gives them; none: readers
    // fall back to the fields' ranges.
    std::optional<std::array<double, 2>> intensityLimits = std::array<double, 2>{0, 4095};
    std::optional<std::array<int64_t, 2>> colourLimits = std::array<int64_t, 2>{0, 255};
    bool bounds = true;                 // cartesianBounds (or sphericalBounds) of the points written
    double rotation[4] = {1, 0, 0, 0};  // w x y z
    double translation[3] = {0, 0, 0};
    // Packets: data bytes per packet (at most about 64 KiB), an empty packet
    // after every this many data packets (0: none), an index packet after
    // the first data packet, buffers cut one to three bytes short.
    uint32_t packetBytes = 60000;
    uint32_t emptyPacketEvery = 0;
    bool indexPacket = false;
    bool cutBuffers = false;
};

struct E57WriterPoint {
    double coordinate[3] = {0, 0, 0};  // x y z, or range azimuth elevation
    double intensity = 0;              // 0..intensityMaximum, or 0..1 for float intensity
    uint8_t red = 0, green = 0, blue = 0;
    uint8_t invalidState = 0;  // 0 valid, 1 or 2 invalid
    bool intensityInvalid = false, colourInvalid = false;
};

class E57Writer {
public:
    E57Writer();
    ~E57Writer();
    E57Writer(const E57Writer&) = delete;
    E57Writer& operator=(const E57Writer&) = delete;

    bool open(const std::filesystem::path& path, const E57WriterOptions& options = {});
    // Starts a scan; false when one is already open or the options are invalid.
    bool beginScan(const E57ScanOptions& options);
    // False when a coordinate does not fit the scan's fields or a write failed.
    bool write(const E57WriterPoint& point);
    bool endScan();
    // Writes the XML and the headers and closes; true when the whole file was written.
    bool finish();

private:
    struct Field;
    struct Scan;

    void appendLogical(const uint8_t* bytes, size_t size);
    void flushPage();
    // Rewrites `size` logical bytes at `logical`, which lie in held pages or the current one.
    void patch(uint64_t logical, const uint8_t* bytes, size_t size);
    void hold(uint64_t logical, size_t size);
    void emitPacket(bool last);
    void emitFiller(uint8_t type, uint32_t length);

    OutputFile file_;
    E57WriterOptions options_;
    std::vector<uint8_t> page_;  // the page being filled (1020 data bytes)
    uint64_t logical_ = 0;       // logical bytes appended
    struct Held {
        uint64_t page;
        std::vector<uint8_t> data;
    };
    std::vector<std::pair<uint64_t, uint64_t>> holds_;  // logical ranges whose pages are kept
    std::vector<Held> held_;
    std::vector<std::string> scanXml_;
    std::unique_ptr<Scan> scan_;
    bool good_ = false;
};

}  // namespace Tamber
