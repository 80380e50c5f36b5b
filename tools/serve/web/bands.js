// Detail where it is seen. The engine shares a read's budget among the
// cells a frustum selects by their weights, wherever they are: looking
// along the ground, the few cells close to the eye get as few points as the
// many far away. So the page asks for a perspective view in nested distance
// bands (near, middle, far: the same camera with other near and far
// distances), each under a share of the file's budget from the screen area
// its part of the scene takes, and draws each band's points as large as
// their spacing there, shrinking with distance, so surfaces close up.
//
// The plan comes from a small even sample of the whole scene, read once
// when the page opens: each sample point stands for the same number of
// points, and one at depth d covers about 1 / d^2 of the screen. The band
// edges are geometric between the nearest and the farthest sample depths in
// view. The same rules as `tamber view` (tools/tamber/view_bands.h).

export const kBands = 3;
const kLeastSample = 32;
const kStrayPoints = 4;
const kLeastDepthRatio = 4;
const kBlock = 16;

// Budgets by area, capped at capacity while some band can take more; what
// all of them cannot take is shared by area again (capacities are estimates).
function shareBudget(bands, budget) {
    const capped = bands.map(() => false);
    let left = budget;
    for (let again = true; again;) {
        again = false;
        const area = bands.reduce((sum, b, i) => sum + (capped[i] ? 0 : b.area), 0);
        if (!(area > 0)) break;
        for (let i = 0; i < bands.length; ++i) {
            if (capped[i] || left * bands[i].area / area <= bands[i].capacity) continue;
            bands[i].budget = bands[i].capacity;
            left -= bands[i].capacity;
            capped[i] = again = true;
            break;
        }
    }
    const all = capped.every((c) => c);
    const open = bands.map((b, i) => (all || !capped[i]) && b.area > 0);
    const area = bands.reduce((sum, b, i) => sum + (open[i] ? b.area : 0), 0);
    const last = open.lastIndexOf(true);
    let running = 0, given = 0;
    bands.forEach((b, i) => {
        if (!open[i]) return;
        running += b.area;
        const end = i === last ? left : Math.floor(left * running / area);
        b.budget += end - given;
        given = end;
    });
}

// Depth along the view direction of sample points in view: `view` is
// { eye, forward, near, far, inside(x, y, z) } in the sample's coordinates.
function depthsInView(view, sample) {
    const depths = [];
    const [ex, ey, ez] = view.eye, [fx, fy, fz] = view.forward;
    for (let i = 0; i < sample.length; i += 3) {
        const x = sample[i], y = sample[i + 1], z = sample[i + 2];
        const d = (x - ex) * fx + (y - ey) * fy + (z - ez) * fz;
        if (d >= view.near && d <= view.far && view.inside(x, y, z)) depths.push(d);
    }
    return Float64Array.from(depths).sort();
}

// Bands [{ near, far, area, capacity, budget }] for `view` from `sample`
// (flat x, y, z triples, each point standing for `weight` points) with
// budgets adding up to `budget`. One band over the whole depth for an
// orthographic view, fewer than 32 sample points in view or a depth range
// of less than 1 : 4.
export function planBands(view, sample, weight, budget, count = kBands) {
    const depths = depthsInView(view, sample);
    const whole = [{ near: view.near, far: view.far, area: 1, capacity: Math.floor(depths.length * weight), budget }];
    if (view.orthographic || count < 2 || depths.length < kLeastSample) return whole;
    // The nearest points are few however much of the picture they fill: only
    // a handful of strays is left out at that end.
    const low = Math.max(depths[kStrayPoints], view.near);
    const high = depths[depths.length - 1 - Math.max(kStrayPoints, Math.floor(depths.length / 200))];
    if (!(high >= low * kLeastDepthRatio)) return whole;
    const bands = [];
    for (let b = 0; b < count; ++b) {
        bands.push({ near: b === 0 ? view.near : low * Math.pow(high / low, b / count),
                     far: b + 1 === count ? view.far : low * Math.pow(high / low, (b + 1) / count),
                     area: 0, capacity: 0, budget: 0 });
    }
    const counts = bands.map(() => 0);
    let b = 0;
    for (const d of depths) {
        while (b + 1 < bands.length && d >= bands[b].far) ++b;
        bands[b].area += 1 / (d * d);
        counts[b] += 1;
    }
    bands.forEach((band, i) => (band.capacity = Math.floor(counts[i] * weight)));
    shareBudget(bands, budget);
    return bands;
}

// The same bands under another budget.
export function shareBands(bands, budget) {
    const out = bands.map((b) => ({ ...b, budget: 0 }));
    if (out.length === 1) out[0].budget = budget;
    else shareBudget(out, budget);
    return out;
}

// The local spacing of points across the view, in world units, block by
// block on screen (16 x 16 pixels): a block's width at its points' mean
// depth over the square root of their count. A block is held within half
// and three times the median of the blocks (one at the edge of a surface,
// or a stray point, says little); one that no point falls in has the
// median. `visit` hands its callback the points (x, y, z in the scene, and
// how many points each stands for); `project(x, y, z)` gives [px, py,
// depth] or null outside the picture; `pixelsPerUnit(depth)` the scale
// there. Points further apart than a block measure about its width.
export class SpacingMap {
    constructor(width, height, project, pixelsPerUnit, visit) {
        this.columns = Math.ceil(width / kBlock);
        this.rows = Math.ceil(height / kBlock);
        const counts = new Float64Array(this.columns * this.rows), depths = new Float64Array(counts.length);
        visit((x, y, z, n) => {
            const p = project(x, y, z);
            if (!p) return;
            const at = this.block(p[0], p[1]);
            counts[at] += n;
            depths[at] += p[2] * n;
        });
        this.spacing = new Float32Array(counts.length);
        const seen = [];
        for (let at = 0; at < counts.length; ++at) {
            if (!counts[at]) continue;
            const perUnit = pixelsPerUnit(depths[at] / counts[at]);
            if (!(perUnit > 0)) continue;
            this.spacing[at] = kBlock / perUnit / Math.sqrt(counts[at]);
            seen.push(this.spacing[at]);
        }
        seen.sort((a, b) => a - b);
        this.median = seen.length ? seen[seen.length >> 1] : 0;
        const low = this.median * 0.5, high = this.median * 3;
        for (let at = 0; at < this.spacing.length; ++at) {
            const s = this.spacing[at];
            this.spacing[at] = s > 0 ? Math.min(Math.max(s, low), high) : this.median;
        }
    }

    block(px, py) {
        const x = Math.min(Math.max(Math.floor(px / kBlock), 0), this.columns - 1);
        const y = Math.min(Math.max(Math.floor(py / kBlock), 0), this.rows - 1);
        return y * this.columns + x;
    }

    // The spacing at a pixel (0 when no point fell in the picture).
    at(px, py) {
        return this.spacing[this.block(px, py)];
    }
}
