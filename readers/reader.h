// IReader and IReader2: how the indexer reads a source scan.
//
// open, getInfo (two opposite corners of the source's box, the point count and
// the attribute mask), then a first-point call that rewinds and reads the first
// point and next-point calls until one returns false, then close. IReader2
// adds intensity, normal and custom attribute per point. The destructor does
// not close; owners call close first.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

// Reader attribute mask bits (getInfo) and indexer attribute bits.
constexpr int32_t kAttrColour = 1;
constexpr int32_t kAttrIntensity = 2;
constexpr int32_t kAttrNormal = 4;
constexpr int32_t kAttrCustom = 8;
constexpr int32_t kAttrTransform = 16;

class IReader {
public:
    virtual ~IReader() = default;                 // 0
    virtual bool open(const char16_t* path) = 0;  // 1
    virtual void close() = 0;                     // 2
    virtual bool getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount,
                         int32_t& attributeMask) = 0;  // 3
    virtual bool readFirstPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green,
                                uint8_t& blue) = 0;  // 4
    virtual bool readNextPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green,
                               uint8_t& blue) = 0;  // 5
    virtual double getUnitFactor() = 0;             // 6
};

class IReader2 : public IReader {
public:
    virtual bool readFirstPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue,
                                  uint8_t& intensity, float& normalX, float& normalY, float& normalZ,
                                  uint8_t& custom) = 0;  // 7
    virtual bool readNextPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue,
                                 uint8_t& intensity, float& normalX, float& normalY, float& normalZ,
                                 uint8_t& custom) = 0;  // 8
};

}  // namespace Norvik::PointCloudEngine
