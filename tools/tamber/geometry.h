// Small vector and box types of the host's own geometry (camera, clip boxes,
// rendering). World coordinates are doubles throughout.
#pragma once

#include <array>
#include <cmath>

namespace Tamber {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(Vec3 a) { return std::sqrt(dot(a, a)); }

// An axis-aligned box; `min` is at most `max` on every axis once normalised.
struct Box {
    Vec3 min, max;
    Vec3 centre() const { return (min + max) * 0.5; }
    Vec3 size() const { return max - min; }
    // The same box with each axis ordered.
    Box normalised() const;
    // Inclusive of the faces; for a normalised box.
    bool contains(const Vec3& p) const {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
    }
};

// The eight corners of a frustum description (x y z each, P0..P7).
using FrustumCorners = std::array<double, 24>;

inline Vec3 corner(const FrustumCorners& c, int i) { return {c[3 * i], c[3 * i + 1], c[3 * i + 2]}; }

// The corners of a box laid out as the engine's box regions lay them out:
// P0..P3 the bottom face (z = min), P4..P7 the top face, wound so that every
// plane faces inward.
FrustumCorners boxCorners(const Box& box);

}  // namespace Tamber
