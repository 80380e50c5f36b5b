// Measurements of the viewer: a point's coordinates, a distance (with its
// dx, dy and dz), a height difference and a polygon's area, each in the
// unit of the files' coordinate system, drawn over the points and listed in
// the panel, each removable.
//
// In a geographic system (unit "deg") positions are shown in degrees to
// eight decimals (about a millimetre on the ground) and lengths and areas
// on the ground in metres, from the ellipsoid's radii of curvature at the
// middle latitude (close for the spans a scan covers); heights stay in the
// file's z.
import * as THREE from './three.module.js';

// The points each kind takes; the area takes as many as the user clicks, at least three.
export const kKinds = { point: 1, distance: 2, height: 2, area: Infinity };
const kMinimum = { point: 1, distance: 2, height: 2, area: 3 };

const kColour = 0xff3366;
const kWgs84A = 6378137, kWgs84E2 = 6.69437999014e-3;

// dx, dy of `b - a` as lengths: as they are, or in metres for degrees.
function ground(a, b, geographic, latitude) {
    const dx = b[0] - a[0], dy = b[1] - a[1];
    if (!geographic) return [dx, dy];
    const phi = (latitude * Math.PI) / 180, s = Math.sin(phi);
    const w = 1 - kWgs84E2 * s * s;
    const meridian = (kWgs84A * (1 - kWgs84E2)) / Math.pow(w, 1.5), normal = kWgs84A / Math.sqrt(w);
    return [(dx * Math.PI / 180) * normal * Math.cos(phi), (dy * Math.PI / 180) * meridian];
}

// The values of a measurement of `kind` on world `points` in `unit`, and
// the line that shows them.
export function measure(kind, points, unit) {
    const geographic = unit === 'deg';
    const lengthUnit = geographic ? 'm' : unit;
    const suffix = lengthUnit ? ` ${lengthUnit}` : '';
    const zSuffix = geographic ? '' : suffix;
    const len = (v) => v.toFixed(3);
    const latitude = points.reduce((sum, p) => sum + p[1], 0) / Math.max(points.length, 1);
    if (kind === 'point') {
        const [x, y, z] = points[0];
        const text = geographic ? `${x.toFixed(8)}, ${y.toFixed(8)} deg, z ${len(z)}` : `${len(x)}, ${len(y)}, ${len(z)}${suffix}`;
        return { values: { x, y, z }, text: `point ${text}` };
    }
    if (kind === 'distance' || kind === 'height') {
        const [a, b] = points;
        const dz = b[2] - a[2];
        const [gx, gy] = ground(a, b, geographic, latitude);
        const horizontal = Math.hypot(gx, gy);
        if (kind === 'height') {
            return { values: { dz, horizontal }, text: `height difference ${len(dz)}${zSuffix} (horizontal ${len(horizontal)}${suffix})` };
        }
        const distance = Math.hypot(gx, gy, dz);
        const dx = b[0] - a[0], dy = b[1] - a[1];
        const deltas = geographic
            ? `dx ${dx.toFixed(8)} deg, dy ${dy.toFixed(8)} deg, dz ${len(dz)}`
            : `dx ${len(dx)}, dy ${len(dy)}, dz ${len(dz)}${suffix}`;
        return { values: { distance, dx, dy, dz, horizontal }, text: `distance ${len(distance)}${suffix} (${deltas})` };
    }
    // The area in plan (on the x-y plane) by the shoelace formula, on
    // positions relative to the first point to keep their digits.
    const plan = points.map((p) => ground(points[0], p, geographic, latitude));
    let twice = 0, perimeter = 0;
    for (let i = 0; i < plan.length; ++i) {
        const p = plan[i], q = plan[(i + 1) % plan.length];
        twice += p[0] * q[1] - q[0] * p[1];
        perimeter += Math.hypot(q[0] - p[0], q[1] - p[1]);
    }
    const area = Math.abs(twice) / 2;
    return { values: { area, perimeter },
             text: `area ${len(area)}${lengthUnit ? ` ${lengthUnit}²` : ''} in plan (${points.length} points, perimeter ${len(perimeter)}${suffix})` };
}

// The marks and lines of one measurement over the scene.
function drawing(kind, points, origin, closed) {
    const scene = points.map((p) => new THREE.Vector3(...p.map((v, i) => v - origin[i])));
    const group = new THREE.Group();
    const dots = new THREE.BufferGeometry().setFromPoints(scene);
    group.add(new THREE.Points(dots, new THREE.PointsMaterial({ color: kColour, size: 9, sizeAttenuation: false, depthTest: false })));
    let path = scene;
    if (kind === 'height' && scene.length === 2) {
        // Up from the lower point, then across to the other one.
        const [a, b] = scene[0].z <= scene[1].z ? scene : [scene[1], scene[0]];
        path = [a, new THREE.Vector3(a.x, a.y, b.z), b];
    }
    if (path.length > 1) {
        const line = new THREE.BufferGeometry().setFromPoints(path);
        const material = new THREE.LineBasicMaterial({ color: kColour, depthTest: false });
        group.add(closed ? new THREE.LineLoop(line, material) : new THREE.Line(line, material));
    }
    group.traverse((o) => { o.frustumCulled = false; });
    return group;
}

function dispose(group) {
    group.traverse((o) => {
        if (o.geometry) o.geometry.dispose();
        if (o.material) o.material.dispose();
    });
}

// The measuring tools of the panel: a button per kind (#measure-KIND), a
// line of guidance (#measure-hint) and the list (#measurements).
export class Measurements {
    constructor(overlay, origin, unit, onChange = () => {}) {
        this.overlay = overlay;
        this.origin = origin;
        this.unit = unit;
        this.onChange = onChange;
        this.kind = null;       // the tool in use
        this.points = [];       // of the measurement being made
        this.progress = null;   // its drawing
        this.done = [];         // { id, kind, points, values, text, group }
        this.nextId = 1;
        for (const kind of Object.keys(kKinds)) {
            document.getElementById('measure-' + kind).addEventListener('click', () => this.toggle(kind));
        }
        window.addEventListener('keydown', (e) => {
            if (!this.kind || e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
            if (e.key === 'Enter') this.finish();
            if (e.key === 'Escape') this.use(null);
        });
        this.hint();
    }

    get active() {
        return this.kind !== null;
    }

    // A tool's button: starts it, or with it in use ends it (an area with
    // enough points is kept).
    toggle(kind) {
        if (this.kind !== kind) return this.use(kind);
        if (kind === 'area') this.finish();
        this.use(null);
    }

    use(kind) {
        this.kind = kind;
        this.points = [];
        this.redraw();
        for (const k of Object.keys(kKinds)) document.getElementById('measure-' + k).classList.toggle('on', k === kind);
        this.hint();
    }

    // A point picked on the canvas (world coordinates).
    add(point) {
        if (!this.kind) return;
        this.points.push([...point]);
        if (this.points.length >= kKinds[this.kind]) this.finish();
        else this.redraw();
        this.hint();
    }

    finish() {
        if (!this.kind || this.points.length < kMinimum[this.kind]) return;
        const { values, text } = measure(this.kind, this.points, this.unit);
        const group = drawing(this.kind, this.points, this.origin, this.kind === 'area');
        this.overlay.add(group);
        this.done.push({ id: this.nextId++, kind: this.kind, points: this.points, values, text, group });
        this.points = [];
        this.redraw();
        this.list();
        this.hint();
    }

    remove(id) {
        const i = this.done.findIndex((m) => m.id === id);
        if (i < 0) return;
        this.overlay.remove(this.done[i].group);
        dispose(this.done[i].group);
        this.done.splice(i, 1);
        this.list();
    }

    redraw() {
        if (this.progress) {
            this.overlay.remove(this.progress);
            dispose(this.progress);
            this.progress = null;
        }
        if (this.points.length) {
            this.progress = drawing(this.kind, this.points, this.origin, false);
            this.overlay.add(this.progress);
        }
        this.onChange();
    }

    hint() {
        const left = this.kind ? kMinimum[this.kind] - this.points.length : 0;
        let text = '';
        if (this.kind === 'area') {
            text = left > 0 ? `click ${left} more point${left > 1 ? 's' : ''} of the polygon`
                            : 'click more points; Enter or the area button closes the polygon';
        } else if (this.kind) {
            text = `click ${left} point${left > 1 ? 's' : ''}`;
        }
        document.getElementById('measure-hint').textContent = text;
    }

    list() {
        const list = document.getElementById('measurements');
        list.replaceChildren(...this.done.map((m) => {
            const item = document.createElement('li');
            item.dataset.id = String(m.id);
            const remove = document.createElement('button');
            remove.className = 'remove';
            remove.title = 'remove this measurement';
            remove.textContent = '×';
            remove.addEventListener('click', () => this.remove(m.id));
            item.append(Object.assign(document.createElement('span'), { textContent: m.text }), remove);
            return item;
        }));
        this.onChange();
    }

    report() {
        return {
            kind: this.kind,
            points: this.points.map((p) => [...p]),
            done: this.done.map(({ id, kind, points, values, text }) => ({ id, kind, points, values, text })),
        };
    }
}
