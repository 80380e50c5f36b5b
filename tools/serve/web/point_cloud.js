// The points of the served files on the GPU, file by file in distance
// bands (bands.js). Each band shows one complete answer (`current`) while
// the next one (`incoming`) streams in; the current one gives way point for
// point as the incoming one grows, so that together they never exceed the
// band's share of the budget. Answers are even thinnings block by block, so
// any leading part of one is too. A band draws only the points of its own
// depth range, each as a splat from the spacing of its answer.
import * as THREE from './three.module.js';

// ASPRS LAS classes 0-18; others get a colour of their own from their number.
const kClassColours = [
    [0.55, 0.55, 0.55], [0.75, 0.75, 0.75], [0.65, 0.45, 0.25], [0.55, 0.8, 0.35], [0.3, 0.65, 0.2],
    [0.1, 0.45, 0.15], [0.9, 0.35, 0.2], [0.9, 0.2, 0.8], [0.95, 0.9, 0.3], [0.2, 0.45, 0.95],
    [0.6, 0.4, 0.6], [0.35, 0.35, 0.38], [0.95, 0.75, 0.6], [0.7, 0.9, 0.95], [1.0, 0.85, 0.1],
    [0.45, 0.3, 0.1], [0.4, 0.95, 0.85], [0.6, 0.6, 0.95], [1.0, 0.2, 0.3],
];
export const kClassNames = [
    'never classified', 'unclassified', 'ground', 'low vegetation', 'medium vegetation', 'high vegetation',
    'building', 'low noise', 'key point', 'water', 'rail', 'road surface', 'overlap', 'wire guard',
    'wire conductor', 'transmission tower', 'wire connector', 'bridge deck', 'high noise',
];

export function classColour(c) {
    if (c < kClassColours.length) return kClassColours[c];
    const h = ((c * 0.618034) % 1.0) * 6;
    return new THREE.Color().setHSL(h / 6, 0.6, 0.55).toArray();
}

export const kColourModes = ['rgb', 'intensity', 'class', 'height'];

// The height ramp, the same in the shader and the legend.
export const kRamp = [[0.17, 0.05, 0.45], [0.1, 0.4, 0.8], [0.15, 0.7, 0.45], [0.9, 0.85, 0.2], [0.85, 0.2, 0.1]];

const vertexShader = `
attribute vec4 colour;
attribute float classification;
attribute float localSpacing;  // 0: the band's spacing
uniform float pointSize;
uniform int mode;
uniform float zMin;
uniform float zMax;
uniform vec3 classColours[32];
uniform vec3 ramp[5];
uniform vec4 clipMin;  // w > 0: points outside [clipMin, clipMax] are dropped
uniform vec3 clipMax;
// The band's: its depth range [slab.x, slab.y) along the view direction of
// the camera it was read for (depth = dot(slabPlane.xyz, world) +
// slabPlane.w; points of its cells beyond it are another band's), and the
// spacing of its points where a point has none of its own (0: the point size).
uniform vec4 slabPlane;
uniform vec2 slab;
uniform float spacing;
uniform float pixelsPerUnit;  // at depth 1; in an orthographic view at every depth
uniform float orthographic;
uniform float maxSize;
varying vec3 vColour;
void main() {
    vec4 world = modelMatrix * vec4(position, 1.0);
    float slabDepth = dot(slabPlane.xyz, world.xyz) + slabPlane.w;
    if ((clipMin.w > 0.0 && (any(lessThan(world.xyz, clipMin.xyz)) || any(greaterThan(world.xyz, clipMax)))) ||
        slabDepth < slab.x || slabDepth >= slab.y) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        gl_PointSize = 0.0;
        return;
    }
    vec4 eyeSpace = viewMatrix * world;
    gl_Position = projectionMatrix * eyeSpace;
    // Two spacings wide: the points of a scan are even only on average.
    float splat = 2.0 * (localSpacing > 0.0 ? localSpacing : spacing) * pixelsPerUnit / (orthographic > 0.5 ? 1.0 : max(-eyeSpace.z, 1e-6));
    gl_PointSize = clamp(splat, pointSize, max(maxSize, pointSize));
    if (mode == 0) {
        vColour = colour.rgb;
    } else if (mode == 1) {
        vColour = vec3(pow(colour.a, 0.75));
    } else if (mode == 2) {
        vColour = classColours[int(min(classification, 31.0))];
    } else {
        float t = clamp((world.z - zMin) / max(zMax - zMin, 1e-6), 0.0, 1.0) * 4.0;
        int i = int(min(floor(t), 3.0));
        vColour = mix(ramp[i], ramp[i + 1], t - float(i));
    }
}`;

const fragmentShader = `
varying vec3 vColour;
void main() {
    gl_FragColor = vec4(vColour, 1.0);
}`;

export function pointMaterial() {
    const classes = [];
    for (let c = 0; c < 32; ++c) classes.push(new THREE.Vector3(...classColour(c)));
    return new THREE.ShaderMaterial({
        vertexShader,
        fragmentShader,
        uniforms: {
            pointSize: { value: 2 },
            mode: { value: 0 },
            zMin: { value: 0 },
            zMax: { value: 1 },
            classColours: { value: classes },
            ramp: { value: kRamp.map((c) => new THREE.Vector3(...c)) },
            clipMin: { value: new THREE.Vector4(0, 0, 0, 0) },
            clipMax: { value: new THREE.Vector3() },
            pixelsPerUnit: { value: 1 },
            orthographic: { value: 0 },
            maxSize: { value: 24 },
            ...bandUniforms(),
        },
    });
}

// Beyond any depth: a band range open at that end.
export const kNoDepth = 1e30;

function bandUniforms() {
    return {
        slabPlane: { value: new THREE.Vector4(0, 0, 0, 0) },
        slab: { value: new THREE.Vector2(-kNoDepth, kNoDepth) },
        spacing: { value: 0 },
    };
}

// A band's material: the page's uniforms (the very objects, so that the
// panel's settings reach every band) and the band's own.
export function bandMaterial(base) {
    return new THREE.ShaderMaterial({
        vertexShader: base.vertexShader,
        fragmentShader: base.fragmentShader,
        uniforms: { ...base.uniforms, ...bandUniforms() },
    });
}

// One block of an answer: drawn straight from the memory its bytes arrived
// in (the attributes are views on it), so the page never copies a point.
class Piece {
    constructor(block, material, translation, offset) {
        this.count = block.count;
        this.translation = translation;
        this.offset = offset;  // of the positions in the scene
        this.material = material;
        this.positions = block.positions;
        this.classes = block.classes;
        const geometry = new THREE.BufferGeometry();
        geometry.setAttribute('position', new THREE.BufferAttribute(block.positions, 3));
        geometry.setAttribute('colour', new THREE.BufferAttribute(block.colours, 4, true));
        geometry.setAttribute('classification', new THREE.BufferAttribute(block.classes, 1));
        this.spacing = new Float32Array(block.count);
        geometry.setAttribute('localSpacing', new THREE.BufferAttribute(this.spacing, 1));
        geometry.setDrawRange(0, 0);
        this.geometry = geometry;
        this.points = new THREE.Points(geometry, material);
        this.points.frustumCulled = false;
        this.shown = 0;
    }

    show(n) {
        this.shown = n;
        this.geometry.setDrawRange(0, n);
    }

    // Whether point i lies in its band's depth range (as the shader decides:
    // points outside it are not drawn).
    drawn(i) {
        const u = this.material.uniforms, q = u.slabPlane.value, range = u.slab.value, p = this.positions, o = this.offset;
        const depth = q.x * (p[3 * i] + o[0]) + q.y * (p[3 * i + 1] + o[1]) + q.z * (p[3 * i + 2] + o[2]) + q.w;
        return depth >= range.x && depth < range.y;
    }

    // World position of point i (double precision from the translation).
    world(i) {
        const p = this.positions, t = this.translation;
        return [p[3 * i] + t[0], p[3 * i + 1] + t[1], p[3 * i + 2] + t[2]];
    }
}

// One answer's points: its blocks in the order they came, placed at the
// answer's translation. Showing n points shows the first n in that order.
class PointSet {
    constructor(header, origin, material) {
        this.count = 0;
        this.translation = header.translation;
        this.material = material;
        this.group = new THREE.Group();
        this.offset = header.translation.map((t, i) => t - origin[i]);
        this.group.position.set(...this.offset);
        this.group.updateMatrixWorld();
        this.pieces = [];
        this.shown = 0;
    }

    append(block) {
        const piece = new Piece(block, this.material, this.translation, this.offset);
        this.group.add(piece.points);
        piece.points.updateMatrixWorld();
        this.pieces.push(piece);
        this.count += block.count;
    }

    show(n) {
        this.shown = Math.max(0, Math.min(n, this.count));
        let left = this.shown;
        for (const piece of this.pieces) {
            const k = Math.min(left, piece.count);
            if (k !== piece.shown) piece.show(k);
            left -= k;
        }
    }

    dispose() {
        for (const piece of this.pieces) piece.geometry.dispose();
        this.material.dispose();
    }
}

// The points of one band of one served file: one complete answer
// (`current`) and the next one streaming in (`incoming`).
class BandCloud {
    constructor(origin, base, scene) {
        this.origin = origin;
        this.base = base;
        this.scene = scene;
        this.current = null;
        this.incoming = null;
        this.share = 0;      // the most points this band may show
        this.selected = 0;   // points in the last complete answer
        this.readSeconds = 0;
        this.receiveSeconds = 0;
        this.handleSeconds = 0;
        this.reads = 0;      // complete answers taken
    }

    // `slab`: { plane: [x, y, z, w], range: [near, far] } of the camera the
    // answer is for (see the shader). It is drawn at the spacing of the
    // answer before it until its own is known.
    begin(header, slab) {
        this.abort();
        const material = bandMaterial(this.base);
        material.uniforms.slabPlane.value.set(...slab.plane);
        material.uniforms.slab.value.set(...slab.range);
        if (this.current) material.uniforms.spacing.value = this.current.material.uniforms.spacing.value;
        this.incoming = new PointSet(header, this.origin, material);
        this.scene.add(this.incoming.group);
    }

    // Points of the complete answer drawn at the point size.
    clearSpacing() {
        if (!this.current) return;
        this.current.material.uniforms.spacing.value = 0;
        for (const piece of this.current.pieces) {
            piece.spacing.fill(0);
            piece.geometry.attributes.localSpacing.needsUpdate = true;
        }
    }

    // The spacing of the points of the complete answer (a SpacingMap of
    // bands.js, at the camera it was read for: `project` as the map's).
    setSpacing(map, project) {
        if (!this.current) return;
        this.current.material.uniforms.spacing.value = map.median;
        for (const piece of this.current.pieces) {
            const p = piece.positions, o = piece.offset, s = piece.spacing;
            for (let i = 0; i < piece.count; ++i) {
                const q = project(p[3 * i] + o[0], p[3 * i + 1] + o[1], p[3 * i + 2] + o[2]);
                s[i] = q ? map.at(q[0], q[1]) : map.median;
            }
            piece.geometry.attributes.localSpacing.needsUpdate = true;
        }
    }

    block(block) {
        this.incoming.append(block);
        this.fit();
    }

    finish(header) {
        if (this.current) this.drop(this.current);
        this.current = this.incoming;
        this.incoming = null;
        this.selected = header.points;
        this.readSeconds = header.readSeconds;
        this.receiveSeconds = header.receiveSeconds;
        this.handleSeconds = header.handleSeconds;
        this.reads += 1;
        this.fit();
    }

    abort() {
        if (this.incoming) this.drop(this.incoming);
        this.incoming = null;
        this.fit();
    }

    setShare(share) {
        this.share = share;
        if (share === 0 && this.current) {
            this.drop(this.current);
            this.current = null;
            this.selected = 0;
        }
        this.fit();
    }

    fit() {
        const incoming = this.incoming ? Math.min(this.incoming.count, this.share) : 0;
        if (this.incoming) this.incoming.show(incoming);
        if (this.current) this.current.show(this.share - incoming);
    }

    drop(set) {
        this.scene.remove(set.group);
        set.dispose();
    }

    shown() {
        return (this.current ? this.current.shown : 0) + (this.incoming ? this.incoming.shown : 0);
    }

    // The blocks shown or on their way, each with its points, shown count and translation.
    pieces() {
        return [this.current, this.incoming].filter((s) => s).flatMap((s) => s.pieces);
    }
}

// The points of one served file, in its distance bands (bands.js). The
// band shares add up to the file's share.
export class FileCloud {
    constructor(info, origin, base, scene, bands) {
        this.info = info;
        this.bands = Array.from({ length: bands }, () => new BandCloud(origin, base, scene));
    }

    get share() { return this.bands.reduce((sum, b) => sum + b.share, 0); }
    get selected() { return this.bands.reduce((sum, b) => sum + b.selected, 0); }
    get reads() { return this.bands.reduce((sum, b) => sum + b.reads, 0); }
    get readSeconds() { return this.bands.reduce((sum, b) => sum + b.readSeconds, 0); }
    get receiveSeconds() { return Math.max(...this.bands.map((b) => b.receiveSeconds)); }
    get handleSeconds() { return this.bands.reduce((sum, b) => sum + b.handleSeconds, 0); }

    // Shares per band; bands beyond the list get none.
    setShares(shares) {
        this.bands.forEach((b, i) => b.setShare(shares[i] || 0));
    }

    abort() {
        for (const b of this.bands) b.abort();
    }

    shown() {
        return this.bands.reduce((sum, b) => sum + b.shown(), 0);
    }

    // Whether an answer is streaming in.
    streaming() {
        return this.bands.some((b) => b.incoming);
    }

    pieces() {
        return this.bands.flatMap((b) => b.pieces());
    }
}
