// The named views of the viewer (top, front, side, back), framing the scene
// from any direction, and the camera written into the page's address
// (#eye=x,y,z&target=x,y,z&budget=N[&projection=ortho], world coordinates)
// so that a view can be bookmarked and shared.
import * as THREE from './three.module.js';

// Heading and pitch of each named view, z up. The top view looks straight
// down with north (+y) up the screen; front looks north from the south,
// side looks west from the east, back looks south from the north.
export const kViews = {
    top: { yaw: Math.PI / 2, pitch: -Math.PI / 2 },
    front: { yaw: Math.PI / 2, pitch: 0 },
    side: { yaw: Math.PI, pitch: 0 },
    back: { yaw: -Math.PI / 2, pitch: 0 },
};

export function viewAxes(yaw, pitch) {
    const c = Math.cos(pitch);
    const forward = new THREE.Vector3(Math.cos(yaw) * c, Math.sin(yaw) * c, Math.sin(pitch));
    // Looking straight down or up, "right" follows the heading alone.
    const right = new THREE.Vector3(Math.sin(yaw), -Math.cos(yaw), 0);
    const up = new THREE.Vector3().crossVectors(right, forward);
    return { forward, right, up };
}

// The distance from the box's centre at which a camera of this heading and
// pitch shows all of the box: perspective with a vertical field of view of
// `fovDegrees`, or orthographic with a half height of distance times
// tan(fov / 2) (the viewer's rule, so the picture keeps its size when the
// projection changes).
export function fitDistance(box, yaw, pitch, fovDegrees, aspect, orthographic) {
    const { forward, right, up } = viewAxes(yaw, pitch);
    const centre = box.getCenter(new THREE.Vector3());
    let halfWidth = 0, halfHeight = 0, depth = 0;
    for (let i = 0; i < 8; ++i) {
        const corner = new THREE.Vector3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                                         i & 4 ? box.max.z : box.min.z).sub(centre);
        halfWidth = Math.max(halfWidth, Math.abs(corner.dot(right)));
        halfHeight = Math.max(halfHeight, Math.abs(corner.dot(up)));
        depth = Math.max(depth, -corner.dot(forward));
    }
    const needed = Math.max(halfHeight, halfWidth / Math.max(aspect, 1e-3), 1e-3) * 1.05;
    const tan = Math.tan((fovDegrees * Math.PI) / 360);
    return orthographic ? needed / tan : needed / tan + depth;
}

function triple(text) {
    if (typeof text !== 'string') return null;
    const parts = text.split(',');
    if (parts.length !== 3 || parts.some((p) => p.trim() === '')) return null;
    const values = parts.map(Number);
    return values.every(Number.isFinite) ? values : null;
}

// The camera of an address's fragment: { eye, target, budget, orthographic },
// each null (orthographic: undefined) when absent or not well formed; eye
// and target only as a pair of different points.
export function parseAddress(hash) {
    const params = new URLSearchParams(String(hash || '').replace(/^#/, ''));
    let eye = triple(params.get('eye')), target = triple(params.get('target'));
    if (!eye || !target || eye.every((v, i) => v === target[i])) eye = target = null;
    const budgetText = params.get('budget');
    const budget = budgetText !== null && /^[0-9]+$/.test(budgetText) && Number(budgetText) >= 1 ? Number(budgetText) : null;
    const projection = params.get('projection');
    const orthographic = projection === 'ortho' ? true : projection === 'perspective' ? false : undefined;
    return { eye, target, budget, orthographic };
}

// The fragment for a camera; coordinates rounded to `decimals`.
export function formatAddress({ eye, target, budget, orthographic }, decimals) {
    const f = (v) => v.map((x) => String(Number(x.toFixed(decimals)))).join(',');
    return `#eye=${f(eye)}&target=${f(target)}&budget=${Math.round(budget)}${orthographic ? '&projection=ortho' : ''}`;
}

// Writes the camera into the address as it changes, at most every
// `seconds` and once more when it comes to rest, without adding to the
// browser's history.
export class AddressWriter {
    constructor(seconds = 0.3) {
        this.seconds = seconds;
        this.written = location.hash;
        this.at = -Infinity;
    }

    // An address someone else set is left for the page to take first.
    update(now, hash) {
        if (hash === this.written || now - this.at < this.seconds || this.foreign()) return;
        history.replaceState(null, '', hash);
        this.written = hash;
        this.at = now;
    }

    // True when the address was changed by someone else (the user, a link).
    foreign() {
        return location.hash !== this.written;
    }

    adopt() {
        this.written = location.hash;
    }
}
