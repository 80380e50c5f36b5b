// NormalDirectionTable: construction of the 4096 directions and the nearest-
// direction encoding. The module's table is built during static
// initialisation, in the module's fixed object order, and read-only after.
#include "pcg/normal_direction_table.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/static_init_order.h"

namespace Norvik::PointCloudEngine {

namespace {

constexpr double kStep = 0.05609986881410345;  // pi / 56
constexpr double kTwoPi = 6.283185307179586;
constexpr int kLastRing = NormalDirectionTable::kRings - 1;
constexpr uint16_t kSouthPole = 4094;

const NormalDirectionTable gNormalDirectionTable TAMBER_MODULE_OBJECT(TAMBER_INIT_ORDER_NORMAL_TABLE);

// Rings whose size differs from the sine rule.
int32_t fixedRingSize(int ring) {
    switch (ring) {
        case 1: return 12;
        case 2: return 20;
        case 28: return 116;
        case 54: return 19;
        case 55: return 12;
        default: return 0;
    }
}

}  // namespace

const NormalDirectionTable& NormalDirectionTable::instance() { return gNormalDirectionTable; }

NormalDirectionTable::NormalDirectionTable() {
    for (int i = 0; i < kRings; ++i) ringCos_[i] = std::cos(double(i) * kStep);
    ringSize_[0] = ringSize_[kLastRing] = 0;
    for (int j = 1; j < kLastRing; ++j) {
        const int32_t fixed = fixedRingSize(j);
        ringSize_[j] = fixed ? fixed : 2 - int32_t(std::trunc(std::sin(double(j) * kStep) * (-kTwoPi) / kStep));
    }
    entries_[0] = {0.0, 0.0, 1.0};
    ringFirst_[0] = 0;
    int m = 1;
    for (int j = 1; j < kLastRing; ++j) {
        ringFirst_[j] = m;
        const double theta = double(j) * kStep;
        const double c = std::cos(theta), t = std::sin(theta);
        const double step = kTwoPi / double(ringSize_[j]);
        for (int k = 0; k < ringSize_[j]; ++k, ++m) {
            const double phi = double(k) * step;
            entries_[m] = {std::cos(phi) * t, std::sin(phi) * t, c};
        }
    }
    ringFirst_[kLastRing] = kSouthPole;
    entries_[kSouthPole] = {0.0, 0.0, -1.0};
    entries_[kNoDirection] = {0.0, 0.0, 0.0};
}

uint16_t NormalDirectionTable::encodeNormal(double x, double y, double z) const {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return kNoDirection;
    // Very long vectors are scaled first so that neither the squares nor the
    // narrowing of the length to float can overflow; the direction is kept.
    const double largest = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
    if (largest > 1e30) x /= largest, y /= largest, z /= largest;
    const double length = double(float(std::sqrt(x * x + y * y + z * z)));
    if (length > -1e-6 && length < 1e-6) return kNoDirection;
    const double ux = x / length, uy = y / length, uz = z / length;

    int lo = 0, hi = kLastRing;
    while (lo + 1 < hi) {
        const int mid = (lo + hi) / 2;
        if (ringCos_[mid] >= uz)
            lo = mid;
        else
            hi = mid;
    }
    // The ring with the nearer cosine (height) wins; a tie takes hi.
    const int ring = (uz - ringCos_[hi]) > (ringCos_[lo] - uz) ? lo : hi;
    if (ring == 0) return 0;
    if (ring == kLastRing) return kSouthPole;

    const int n = ringSize_[ring];
    double q = ux / std::sqrt(1.0 - uz * uz);
    q = std::isnan(q) ? 1.0 : std::clamp(q, -1.0, 1.0);
    const double alpha = uy >= 0 ? std::acos(q) : kTwoPi - std::acos(q);
    const double w = kTwoPi / double(n);
    const int k = int(std::floor((w * 0.5 + alpha) / w)) % n;
    return uint16_t(ringFirst_[ring] + k);
}

}  // namespace Norvik::PointCloudEngine
