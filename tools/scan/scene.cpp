// Layout and point sampling of the synthetic scene.
#include "tools/scan/scene.h"

#include <algorithm>
#include <cmath>

namespace Tamber {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Clamps before the cast, because converting a double outside 0..255 to uint8_t is undefined: 250
// + 12 gives 255.
uint8_t shade(uint8_t base, double delta) {
    return static_cast<uint8_t>(std::clamp(static_cast<double>(base) + delta, 0.0, 255.0));
}

void setColour(ScenePoint& p, const uint8_t rgb[3], SceneRandom& random, double spread) {
    // One shift for all three channels varies the brightness and keeps the tint: (150, 60, 45)
    // with 5 becomes (155, 65, 50).
    const double d = random.range(-spread, spread);
    p.red = shade(rgb[0], d);
    p.green = shade(rgb[1], d);
    p.blue = shade(rgb[2], d);
}

}  // namespace

Scene::Scene(uint64_t seed, double side) : side_(side) {
    // The altered seed gives the layout its own random sequence, apart from the one that
    // synthesizeScan() draws points from with the plain seed.
    SceneRandom random(seed ^ 0x5CE7E5CE7E5CE7EULL);
    layOut(random);
}

void Scene::layOut(SceneRandom& random) {
    // Two broad waves give hills, two short ones give rough ground.
    const double amplitude[4] = {std::min(0.03 * side_, 25.0), std::min(0.01 * side_, 8.0),
                                 std::min(0.002 * side_, 1.0), 0.15};
    // A 100 m side gives waves of about 77, 32, 6 and 4 m. The 6 m floor keeps the third from
    // shrinking further in small scenes.
    const double wavelength[4] = {side_ / 1.3, side_ / 3.1, std::max(side_ / 17.0, 6.0), 4.0};
    // From here on the order and number of random draws are part of the result: one draw added or
    // moved changes everything laid out after it for the same seed.
    for (int w = 0; w < 4; ++w) {
        relief_[w][0] = amplitude[w] * random.range(0.6, 1.0);
        relief_[w][1] = wavelength[w] * random.range(0.8, 1.2);
        relief_[w][2] = wavelength[w] * random.range(0.8, 1.2);
        relief_[w][3] = random.range(0.0, kTwoPi);
    }

    const double area = side_ * side_;
    // One building per 3000 m²: a side of 100 m gives 3.
    const size_t buildingTarget = std::clamp<size_t>(static_cast<size_t>(area / 3000.0), 1, 500);
    const double maxSize = std::clamp(side_ / 4.0, 4.0, 30.0);
    double weight = 0;
    // The limit of 20 tries per building ends the loop in a crowded scene, which then has fewer
    // buildings. The first try cannot clash, so there is at least one.
    for (size_t attempt = 0; attempt < buildingTarget * 20 && buildings_.size() < buildingTarget; ++attempt) {
        const double w = random.range(maxSize * 0.3, maxSize);
        const double d = random.range(maxSize * 0.3, maxSize);
        // Subtracting the width keeps the whole footprint inside the middle 90% of the scene.
        const double x0 = random.range(0.05 * side_, 0.95 * side_ - w);
        const double y0 = random.range(0.05 * side_, 0.95 * side_ - d);
        bool clear = true;
        for (const auto& b : buildings_) {
            // Footprints clash when they are less than 4 m apart on both axes: a building ending
            // at x = 20 rules out one starting at 23 if their y ranges also meet.
            if (x0 < b.x1 + 4 && x0 + w + 4 > b.x0 && y0 < b.y1 + 4 && y0 + d + 4 > b.y0) clear = false;
        }
        if (!clear) continue;
        Building b{};
        b.x0 = x0;
        b.y0 = y0;
        b.x1 = x0 + w;
        b.y1 = y0 + d;
        // The base is level, 0.3 m below the ground at the centre of the footprint.
        b.base = groundHeight(x0 + w / 2, y0 + d / 2) - 0.3;
        b.height = random.range(3.5, 20.0);
        // A ridge of 0 marks a flat roof; sampleBuilding() tests for it.
        b.ridge = random.unit() < 0.5 ? random.range(1.5, 5.0) : 0.0;
        const bool tiled = random.unit() < 0.6;
        const uint8_t roofTiled[3] = {150, 60, 45}, roofFlat[3] = {90, 90, 95};
        std::copy_n(tiled ? roofTiled : roofFlat, 3, b.roof);
        const uint8_t tone = static_cast<uint8_t>(random.range(170, 230));
        // The tone is at least 170, so taking off 30 cannot wrap around.
        const uint8_t wall[3] = {tone, static_cast<uint8_t>(tone - 10), static_cast<uint8_t>(tone - 30)};
        std::copy_n(wall, 3, b.wall);
        b.reflectance = tiled ? 0.3 : 0.2;
        buildings_.push_back(b);
        // Running total of roof area plus half the wall area, one entry per building in the same
        // order, for the search in sampleBuilding(). A 10 by 20 m building 6 m high adds 200 + 180
        // = 380. The formula must match roofArea and wallArea there.
        weight += w * d + 0.5 * 2 * (w + d) * b.height;  // walls are seen less from above
        buildingWeights_.push_back(weight);
    }

    // Must follow the last building and precede the trees, whose placing asks insideBuilding().
    indexFootprints();

    const size_t treeTarget = std::clamp<size_t>(static_cast<size_t>(area / 300.0), 1, 5000);
    for (size_t attempt = 0; attempt < treeTarget * 10 && trees_.size() < treeTarget; ++attempt) {
        Tree t{};
        t.x = random.range(0.0, side_);
        t.y = random.range(0.0, side_);
        // Keeps trunks 3 m from walls. A rejected place uses up a try, so a densely built scene
        // may get fewer trees.
        if (insideBuilding(t.x, t.y, 3.0)) continue;
        t.base = groundHeight(t.x, t.y);
        t.trunkHeight = random.range(1.0, 5.0);
        t.trunkRadius = random.range(0.1, 0.4);
        t.crownRadius = random.range(1.5, 5.0);
        t.crownHeight = random.range(2.0, 9.0);
        t.leaves[0] = static_cast<uint8_t>(random.range(30, 80));
        t.leaves[1] = static_cast<uint8_t>(random.range(90, 150));
        t.leaves[2] = static_cast<uint8_t>(random.range(20, 60));
        trees_.push_back(t);
    }
}

// Sum of the four waves, which may be negative. Buildings, trees and ground points all take their
// height from here, so they share one surface.
double Scene::groundHeight(double x, double y) const {
    double z = 0;
    for (const auto& w : relief_) {
        z += w[0] * std::sin(kTwoPi * x / w[1] + w[3]) * std::cos(kTwoPi * y / w[2] - w[3]);
    }
    return z;
}

size_t Scene::footprintCell(double x, double y) const {
    const auto axis = [this](double v) {
        const double cell = std::floor(v / side_ * kFootprintGrid);
        // Places outside the scene fall into the border cells, so widened footprints and points on
        // the far edge still get a valid index.
        return static_cast<size_t>(std::clamp(cell, 0.0, kFootprintGrid - 1.0));
    };
    return axis(y) * kFootprintGrid + axis(x);
}

void Scene::indexFootprints() {
    footprintCells_.assign(size_t{kFootprintGrid} * kFootprintGrid, {});
    for (uint32_t i = 0; i < buildings_.size(); ++i) {
        const Building& b = buildings_[i];
        // A building is listed in every cell its footprint touches once widened by kMaxMargin.
        // insideBuilding() can then look at the single cell of its point, even when the building
        // itself lies in the next cell.
        const size_t low = footprintCell(b.x0 - kMaxMargin, b.y0 - kMaxMargin);
        const size_t high = footprintCell(b.x1 + kMaxMargin, b.y1 + kMaxMargin);
        for (size_t row = low / kFootprintGrid; row <= high / kFootprintGrid; ++row) {
            for (size_t col = low % kFootprintGrid; col <= high % kFootprintGrid; ++col) {
                footprintCells_[row * kFootprintGrid + col].push_back(i);
            }
        }
    }
}

bool Scene::insideBuilding(double x, double y, double margin) const {
    // The index covers margins up to kMaxMargin only; with a larger one, buildings in nearby cells
    // would be missed.
    margin = std::min(margin, kMaxMargin);
    for (uint32_t i : footprintCells_[footprintCell(x, y)]) {
        const Building& b = buildings_[i];
        if (x > b.x0 - margin && x < b.x1 + margin && y > b.y0 - margin && y < b.y1 + margin) return true;
    }
    return false;
}

ScenePoint Scene::sample(SceneRandom& random) const {
    // Shares are 30% buildings, 17% trees, 3% shrubs and 50% ground. An empty list passes its
    // share on: without trees, a pick of 0.4 gives a shrub.
    const double pick = random.unit();
    if (pick < 0.30 && !buildings_.empty()) return sampleBuilding(random);
    if (pick < 0.47 && !trees_.empty()) return sampleTree(random);
    if (pick < 0.50) return sampleShrub(random);
    return sampleGround(random);
}

ScenePoint Scene::sampleGround(SceneRandom& random) const {
    ScenePoint p;
    // Ground under a roof cannot be seen; a few tries find open ground.
    for (int attempt = 0; attempt < 8; ++attempt) {
        p.x = random.range(0.0, side_);
        p.y = random.range(0.0, side_);
        // If all eight tries land under roofs, the last one is kept, so the loop stays bounded.
        if (!insideBuilding(p.x, p.y, 0.0)) break;
    }
    p.z = groundHeight(p.x, p.y) + random.range(-0.02, 0.02);
    // Grass and bare soil in patches.
    const double grass = 0.5 + 0.5 * std::sin(p.x / 13.0 + relief_[0][3]) * std::cos(p.y / 17.0);
    // grass runs from 0 to 1 and blends bare soil (120, 95, 70) into grass (70, 110, 50).
    const uint8_t colour[3] = {static_cast<uint8_t>(120 - 50 * grass), static_cast<uint8_t>(95 + 15 * grass),
                               static_cast<uint8_t>(70 - 20 * grass)};
    setColour(p, colour, random, 12);
    p.reflectance = 0.25 + 0.2 * (1 - grass) + random.range(-0.05, 0.05);
    p.classification = kClassGround;
    return p;
}

ScenePoint Scene::sampleShrub(SceneRandom& random) const {
    // Takes place and height from a ground point, then replaces its colour, reflectance and class.
    ScenePoint p = sampleGround(random);
    p.z += random.range(0.1, 0.8);
    const uint8_t colour[3] = {60, 100, 40};
    setColour(p, colour, random, 15);
    p.reflectance = random.range(0.1, 0.25);
    p.classification = kClassLowVegetation;
    return p;
}

ScenePoint Scene::sampleBuilding(SceneRandom& random) const {
    const double w = random.range(0.0, buildingWeights_.back());
    // Finds the first running total above w, so a building is chosen in proportion to its area:
    // with totals 380 and 900, w = 400 gives index 1. If w equals the last total the index is one
    // too far, which the min() below corrects.
    const size_t index = static_cast<size_t>(std::upper_bound(buildingWeights_.begin(), buildingWeights_.end(), w) -
                                             buildingWeights_.begin());
    const Building& b = buildings_[std::min(index, buildings_.size() - 1)];
    const double dx = b.x1 - b.x0, dy = b.y1 - b.y0;
    const double roofArea = dx * dy, wallArea = 0.5 * 2 * (dx + dy) * b.height;
    ScenePoint p;
    p.classification = kClassBuilding;
    p.reflectance = b.reflectance + random.range(-0.04, 0.04);
    if (random.range(0.0, roofArea + wallArea) < roofArea) {
        p.x = random.range(b.x0, b.x1);
        p.y = random.range(b.y0, b.y1);
        p.z = b.base + b.height;
        if (b.ridge > 0) {
            // The ridge runs along the longer side.
            const double across = dx >= dy ? std::abs(p.y - (b.y0 + b.y1) / 2) / (dy / 2)
                                           : std::abs(p.x - (b.x0 + b.x1) / 2) / (dx / 2);
            // across is 0 at the ridge and 1 at the eaves. With dy = 10 and a ridge of 2 m, a
            // point 2.5 m from the middle has across 0.5 and rises 1 m.
            p.z += b.ridge * (1.0 - across);
        }
        setColour(p, b.roof, random, 10);
        return p;
    }
    // A wall: walk the perimeter.
    double along = random.range(0.0, 2 * (dx + dy));
    if (along < dx) {
        p.x = b.x0 + along, p.y = b.y0;
    } else if ((along -= dx) < dy) {
        p.x = b.x1, p.y = b.y0 + along;
    } else if ((along -= dy) < dx) {
        p.x = b.x1 - along, p.y = b.y1;
    } else {
        p.x = b.x0, p.y = b.y1 - (along - dx);
    }
    p.z = b.base + random.range(0.0, b.height);
    setColour(p, b.wall, random, 8);
    return p;
}

ScenePoint Scene::sampleTree(SceneRandom& random) const {
    // Needs at least one tree, which sample() checks before calling.
    const Tree& t = trees_[random.below(static_cast<uint32_t>(trees_.size()))];
    ScenePoint p;
    p.classification = kClassHighVegetation;
    if (random.unit() < 0.08) {
        const double angle = random.range(0.0, kTwoPi);
        p.x = t.x + t.trunkRadius * std::cos(angle);
        p.y = t.y + t.trunkRadius * std::sin(angle);
        p.z = t.base + random.range(0.0, t.trunkHeight);
        const uint8_t bark[3] = {90, 70, 50};
        setColour(p, bark, random, 10);
        p.reflectance = 0.2;
        return p;
    }
    // A direction on the unit sphere, pushed mostly towards the crown's skin.
    const double cz = random.range(-1.0, 1.0);
    const double angle = random.range(0.0, kTwoPi);
    const double ring = std::sqrt(1.0 - cz * cz);
    // Between 0.7 and 1 of the radius, so the core of the crown stays empty.
    const double depth = 0.7 + 0.3 * random.unit();
    p.x = t.x + t.crownRadius * depth * ring * std::cos(angle);
    p.y = t.y + t.crownRadius * depth * ring * std::sin(angle);
    // At full depth the crown reaches from the top of the trunk (cz = -1) to crownHeight above it
    // (cz = 1).
    p.z = t.base + t.trunkHeight + t.crownHeight * 0.5 * (1.0 + depth * cz);
    setColour(p, t.leaves, random, 20);
    p.reflectance = random.range(0.05, 0.3);
    p.numberOfReturns = static_cast<uint8_t>(1 + random.below(3));
    // Drawn from 1 to numberOfReturns, so it cannot exceed the total. Each point draws its own
    // pair; points are not grouped into pulses.
    p.returnNumber = static_cast<uint8_t>(1 + random.below(p.numberOfReturns));
    return p;
}

}  // namespace Tamber
