// Scene: the synthetic landscape the scan synthesiser samples points from.
//
// Rolling ground, box buildings with flat or gabled roofs, trees (trunk and
// ellipsoid crown) and low shrubs, laid out once from a seed in a square of a
// given side. The layout is small (hundreds of objects) and fixed; points are
// then drawn one at a time, so that any number of points costs no memory.
// Coordinates are local to the square's corner, in metres, Z up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/scan/scene_random.h"

namespace Tamber {

// ASPRS classes the scene uses.
enum SceneClass : uint8_t {
    kClassGround = 2,
    kClassLowVegetation = 3,
    kClassHighVegetation = 5,
    kClassBuilding = 6,
};

struct ScenePoint {
    double x = 0, y = 0, z = 0;
    uint8_t red = 0, green = 0, blue = 0;
    double reflectance = 0;  // 0..1, becomes the intensity
    uint8_t classification = 0;
    uint8_t returnNumber = 1;
    uint8_t numberOfReturns = 1;
};

class Scene {
public:
    Scene(uint64_t seed, double side);

    // One point of the scene's surfaces, drawn with `random`.
    ScenePoint sample(SceneRandom& random) const;

    double side() const { return side_; }
    double groundHeight(double x, double y) const;
    size_t buildingCount() const { return buildings_.size(); }
    size_t treeCount() const { return trees_.size(); }

private:
    struct Building {
        double x0, y0, x1, y1;  // footprint
        double base, height;    // wall foot and eaves height above the base
        double ridge;           // gable height above the eaves; 0 for a flat roof
        uint8_t roof[3], wall[3];
        double reflectance;
    };
    struct Tree {
        double x, y, base;
        double trunkHeight, trunkRadius;
        double crownRadius, crownHeight;
        uint8_t leaves[3];
    };

    void layOut(SceneRandom& random);
    void indexFootprints();
    size_t footprintCell(double x, double y) const;
    bool insideBuilding(double x, double y, double margin) const;
    ScenePoint sampleGround(SceneRandom& random) const;
    ScenePoint sampleBuilding(SceneRandom& random) const;
    ScenePoint sampleTree(SceneRandom& random) const;
    ScenePoint sampleShrub(SceneRandom& random) const;

    double side_;
    double relief_[4][4];  // amplitude, wavelength x, wavelength y, phase per wave
    std::vector<Building> buildings_;
    std::vector<double> buildingWeights_;  // cumulative surface weights
    std::vector<Tree> trees_;
    // Buildings by square cell of the scene (footprints grown by the largest
    // margin asked for), so that a point is tested against a few buildings only.
    static constexpr int kFootprintGrid = 64;
    static constexpr double kMaxMargin = 3.0;
    std::vector<std::vector<uint32_t>> footprintCells_;
};

}  // namespace Tamber
