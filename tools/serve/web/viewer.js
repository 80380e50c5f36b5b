// The viewer page of `tamber serve`: draws the served files with three.js
// (WebGL2) and keeps asking the server for the points the camera needs.
//
// Level of detail, live: every camera change starts a round of requests, one
// per visible file under its share of the budget. While the camera moves the
// rounds ask for a cheap budget; once it rests for a moment, one round asks
// for the full budget. A newer round aborts an older full one (the server
// drops it too, by its view number), and the frame loop never waits for any
// of it.
//
// Each file is asked for in distance bands (bands.js), planned from a small
// sample of the whole scene that the page reads once when it opens; until
// that is in, each file is read whole (so the first picture need not wait).
import * as THREE from './three.module.js';
import { ViewControls } from './controls.js';
import { EyeDomeLighting } from './edl.js';
import { FileCloud, pointMaterial, kClassNames, classColour, kRamp, kNoDepth } from './point_cloud.js';
import { kBands, planBands, shareBands, SpacingMap } from './bands.js';
import { HttpError, streamPoints } from './point_stream.js';
import { Measurements } from './measure.js';
import { AddressWriter, fitDistance, formatAddress, kViews, parseAddress } from './views.js';

const kCheapBudget = 200000;
// The sample of the whole scene that plans the bands, over all files.
const kSamplePoints = 20000;
// The most points of a band's answer its spacing is measured on (every
// n-th beyond that).
const kSpacingPoints = 200000;
const kMaxSplat = 24;
const kRestSeconds = 0.35;
// While an answer streams in and the camera rests, the picture is drawn at
// most this often: the page takes a stream's bytes in between frames, and
// slow frames (many points on a slow GPU) would otherwise hold the stream
// up, a little of it per frame.
const kStreamDrawSeconds = 0.2;
const kBackground = new THREE.Color(0x1b1e22);
const $ = (id) => document.getElementById(id);

function formatCount(n) {
    return Math.round(n).toLocaleString('en-US');
}

function clientId() {
    const bytes = new Uint8Array(8);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

class Viewer {
    constructor(listing) {
        this.files = listing.files;
        this.maxBudget = listing.maxBudget;
        this.partPoints = listing.partPoints || 0;
        this.maxParts = listing.maxParts || 1;
        this.budget = Math.min(listing.budget, this.maxBudget);
        this.client = clientId();
        this.origin = this.files[0].translation;
        this.stats = { frames: 0, reads: 0, requests: 0, errors: 0, lastError: '', fps: 0, firstPicture: 0, sampleReady: 0 };
        // Of a collection: what its last answer held (parts in detail, parts
        // the overview stood in for); until then the parts the server named
        // as not collected.
        this.notes = this.files.map((f) => (f.collection && f.collection.problems.length
            ? `${f.collection.problems.length} of ${f.collection.parts} parts not as collected: ` +
              f.collection.problems.join('; ')
            : ''));
        // Classes the page has had points of, and those turned off: the
        // server leaves those out, so the budget goes to the others.
        this.seenClasses = new Set();
        this.hiddenClasses = new Set();
        this.classFilter = listing.classFilter || '';

        // The scene's box in scene coordinates (world minus the origin).
        this.box = new THREE.Box3();
        for (const f of this.files) {
            this.box.expandByPoint(new THREE.Vector3(...f.min.map((v, i) => v - this.origin[i])));
            this.box.expandByPoint(new THREE.Vector3(...f.max.map((v, i) => v - this.origin[i])));
        }
        this.centre = this.box.getCenter(new THREE.Vector3());
        this.radius = Math.max(this.box.getSize(new THREE.Vector3()).length() / 2, 1e-3);

        const canvas = $('view');
        const context = canvas.getContext('webgl2', { antialias: false, alpha: false });
        if (!context) throw new Error('this browser offers no WebGL2');
        this.renderer = new THREE.WebGLRenderer({ canvas, context });
        this.renderer.setPixelRatio(window.devicePixelRatio || 1);
        this.scene = new THREE.Scene();
        this.overlay = new THREE.Scene();  // drawn after the eye-dome pass: clip box, measure marks
        this.perspective = new THREE.PerspectiveCamera(55, 1, 0.1, 1000);
        this.orthographic = new THREE.OrthographicCamera(-1, 1, 1, -1, 0.1, 1000);
        for (const c of [this.perspective, this.orthographic]) c.up.set(0, 0, 1);
        this.camera = this.perspective;
        this.aspect = 1;
        this.edl = new EyeDomeLighting();
        this.material = pointMaterial();
        this.material.uniforms.zMin.value = this.box.min.z;
        this.material.uniforms.zMax.value = this.box.max.z;
        this.clouds = this.files.map((f) => new FileCloud(f, this.origin, this.material, this.scene, kBands));
        this.sample = null;  // per file: { positions (scene, flat), classes, weight }, once read
        this.bandCount = kBands;
        this.adaptive = true;  // splats from the bands' spacing
        this.readSample();
        this.controls = new ViewControls(canvas, this.radius);
        this.resetView();
        this.address = new AddressWriter();
        const start = parseAddress(location.hash);
        if (start.budget) this.budget = Math.min(start.budget, this.maxBudget);

        this.view = 0;
        this.round = null;
        this.doneKey = '';
        this.seenVersion = -1;
        this.lastChange = 0;
        this.retryAt = 0;
        this.frameTimes = [];  // when the last second's pictures were drawn
        this.drawnVersion = -1;
        this.drawnAt = -Infinity;
        this.drawnEmpty = true;  // the last picture drawn held no point

        this.setUpPanel();
        this.setUpMeasure(canvas);
        this.setUpViews();
        window.addEventListener('resize', () => this.resize());
        this.resize();
        this.last = performance.now();
        requestAnimationFrame((t) => this.frame(t));
    }

    resetView() {
        this.controls.frame(this.centre, this.radius * 1.8, -Math.PI / 3, -0.6);
    }

    resize() {
        const w = window.innerWidth, h = window.innerHeight;
        this.renderer.setSize(w, h, false);
        const size = this.renderer.getDrawingBufferSize(new THREE.Vector2());
        this.edl.setSize(size.x, size.y);
        this.aspect = w / Math.max(h, 1);
        this.perspective.aspect = this.aspect;
        this.controls.changed();
    }

    // The camera from the controls, with near and far around the scene. The
    // orthographic one shows a half height of the distance times tan(fov /
    // 2) (the perspective picture's size at the target) and stands back far
    // enough to have the whole scene in front of it.
    placeCamera() {
        const c = this.controls;
        const target = c.target();
        const eye = c.eye.clone();
        if (this.camera === this.orthographic) {
            const direction = c.direction();
            const ahead = this.centre.clone().sub(target).dot(direction);
            const back = Math.max(c.distance, this.radius * 1.06 - ahead);
            eye.copy(target).addScaledVector(direction, -back);
            const half = c.distance * Math.tan((this.perspective.fov * Math.PI) / 360);
            Object.assign(this.orthographic, { top: half, bottom: -half, left: -half * this.aspect, right: half * this.aspect });
        }
        this.camera.position.copy(eye);
        this.camera.lookAt(target);
        const d = eye.distanceTo(this.centre);
        this.camera.far = d + this.radius * 1.05;
        this.camera.near = Math.max(this.camera.far * 2e-4, d - this.radius * 1.05);
        this.camera.updateProjectionMatrix();
        this.camera.updateMatrixWorld();
    }

    frame(now) {
        const seconds = (now - this.last) / 1000;
        this.last = now;
        this.controls.update(seconds);
        this.placeCamera();
        this.updateSplats();
        this.address.update(now / 1000, this.addressHash());
        this.schedule(now / 1000);
        const streaming = this.clouds.some((c) => c.streaming());
        // The first points are drawn at once, not after a streaming pause.
        const first = this.drawnEmpty && this.shown() > 0;
        if (!streaming || first || this.controls.version !== this.drawnVersion ||
            now - this.drawnAt >= kStreamDrawSeconds * 1000) {
            this.draw();
            this.drawnEmpty = this.shown() === 0;
            this.drawnVersion = this.controls.version;
            this.drawnAt = now;
            this.frameTimes.push(now);
            // When the first points were drawn, in milliseconds from the navigation (the frame's time).
            if (!this.stats.firstPicture && this.shown() > 0) this.stats.firstPicture = now;
        }
        this.stats.frames += 1;
        while (this.frameTimes.length && this.frameTimes[0] < now - 1000) this.frameTimes.shift();
        this.stats.fps = this.frameTimes.length;
        if (!this.statusAt || now - this.statusAt > 250) {
            this.statusAt = now;
            this.showStatus();
        }
        requestAnimationFrame((t) => this.frame(t));
    }

    // The scale the splats are sized by, in the drawing buffer's pixels.
    updateSplats() {
        const u = this.material.uniforms;
        const height = this.renderer.getDrawingBufferSize(new THREE.Vector2()).y;
        const ortho = this.camera === this.orthographic;
        u.orthographic.value = ortho ? 1 : 0;
        u.pixelsPerUnit.value = ortho ? height / (2 * this.orthographic.top)
                                      : height / (2 * Math.tan((this.perspective.fov * Math.PI) / 360));
        u.maxSize.value = kMaxSplat * (window.devicePixelRatio || 1);
    }

    // An even sample of every file, through a top view of the whole scene:
    // each point of a file's sample stands for the same number of its points.
    async readSample() {
        const size = this.box.getSize(new THREE.Vector3());
        const world = (v) => [v.x + this.origin[0], v.y + this.origin[1], v.z + this.origin[2]].join(',');
        const eye = this.centre.clone().add(new THREE.Vector3(0, 0, this.radius * 2));
        const half = Math.max(size.x, size.y, 1e-3) * 0.525;
        const camera = `eye=${world(eye)}&target=${world(this.centre)}&up=0,1,0&fov=50&aspect=1` +
                       `&near=${this.radius * 0.5}&far=${this.radius * 3.5}&ortho=${half}`;
        const total = this.files.reduce((sum, f) => sum + f.points, 0);
        this.sample = await Promise.all(this.files.map(async (f, i) => {
            const budget = Math.min(this.maxBudget, Math.max(64, Math.round(kSamplePoints * f.points / Math.max(total, 1))));
            const blocks = [];
            let translation = [0, 0, 0];
            try {
                await streamPoints(`api/points?file=${i}&${camera}&budget=${budget}`, new AbortController().signal,
                                   (h) => (translation = h.translation), (b) => blocks.push(b));
            } catch (error) {
                // Without a sample the file is read in one band.
                this.stats.lastError = `sample: ${error.message || error}`;
                return { positions: new Float32Array(0), classes: new Uint8Array(0), weight: 0 };
            }
            const n = blocks.reduce((sum, b) => sum + b.count, 0);
            const positions = new Float32Array(3 * n), classes = new Uint8Array(n);
            const offset = translation.map((t, k) => t - this.origin[k]);
            let j = 0;
            for (const b of blocks) {
                for (let k = 0; k < b.count; ++k, ++j) {
                    for (let a = 0; a < 3; ++a) positions[3 * j + a] = b.positions[3 * k + a] + offset[a];
                    classes[j] = b.classes[k];
                }
            }
            return { positions, classes, weight: n ? f.points / n : 0 };
        }));
        this.stats.sampleReady = performance.now();  // ms from the navigation
    }

    // The camera as the band planning and the spacing see it (scene coordinates).
    bandView() {
        const c = this.camera;
        const m = new THREE.Matrix4().multiplyMatrices(c.projectionMatrix, c.matrixWorldInverse).elements;
        const forward = c.getWorldDirection(new THREE.Vector3());
        const eye = c.position.clone();
        const size = this.renderer.getDrawingBufferSize(new THREE.Vector2());
        const ortho = c === this.orthographic;
        const perUnit = ortho ? size.y / (2 * c.top) : size.y / (2 * Math.tan((this.perspective.fov * Math.PI) / 360));
        const clip = (x, y, z) => {
            const w = m[3] * x + m[7] * y + m[11] * z + m[15];
            if (!(w > 0)) return null;
            const nx = (m[0] * x + m[4] * y + m[8] * z + m[12]) / w, ny = (m[1] * x + m[5] * y + m[9] * z + m[13]) / w;
            return nx >= -1 && nx <= 1 && ny >= -1 && ny <= 1 ? [nx, ny] : null;
        };
        return {
            eye: eye.toArray(), forward: forward.toArray(), near: c.near, far: c.far, orthographic: ortho,
            width: size.x, height: size.y,
            inside: (x, y, z) => clip(x, y, z) !== null,
            project: (x, y, z) => {
                const p = clip(x, y, z);
                if (!p) return null;
                const depth = (x - eye.x) * forward.x + (y - eye.y) * forward.y + (z - eye.z) * forward.z;
                if (depth < c.near || depth > c.far) return null;
                return [(p[0] + 1) * 0.5 * size.x, (1 - p[1]) * 0.5 * size.y, depth];
            },
            pixelsPerUnit: (depth) => (ortho ? perUnit : perUnit / Math.max(depth, 1e-9)),
        };
    }

    // File i's bands under `share`: one when the share holds the whole file
    // (or there is no sample); the sample leaves out the classes turned off.
    planFile(i, view, share) {
        const s = this.sample && this.sample[i];
        if (!s || !s.weight || share >= this.files[i].points) return [{ near: view.near, far: view.far, budget: share }];
        let positions = s.positions;
        if (this.hiddenClasses.size) {
            const kept = [];
            for (let k = 0; k < s.classes.length; ++k) {
                if (!this.hiddenClasses.has(s.classes[k])) kept.push(s.positions[3 * k], s.positions[3 * k + 1], s.positions[3 * k + 2]);
            }
            positions = Float32Array.from(kept);
        }
        return planBands(view, positions, s.weight, share, this.bandCount);
    }

    // The spacing of a band's shown points at the camera of its request.
    bandSpacing(band, view) {
        const set = band.current;
        const stride = Math.max(1, Math.floor((set ? set.shown : 0) / kSpacingPoints));
        return new SpacingMap(view.width, view.height, view.project, view.pixelsPerUnit, (add) => {
            if (!set) return;
            let left = set.shown;
            for (const piece of set.pieces) {
                const n = Math.min(left, piece.count), p = piece.positions, o = piece.offset;
                for (let i = 0; i < n; i += stride) {
                    if (piece.drawn(i)) add(p[3 * i] + o[0], p[3 * i + 1] + o[1], p[3 * i + 2] + o[2], stride);
                }
                left -= n;
            }
        });
    }

    draw() {
        if ($('edl').checked) {
            this.edl.render(this.renderer, this.scene, this.camera, kBackground, Number($('edl-strength').value));
        } else {
            this.renderer.setRenderTarget(null);
            this.renderer.setClearColor(kBackground, 1);
            this.renderer.clear();
            this.renderer.render(this.scene, this.camera);
        }
        this.renderer.autoClear = false;
        this.renderer.render(this.overlay, this.camera);
        this.renderer.autoClear = true;
    }

    clipBox() {
        if (!$('clip').checked) return null;
        const v = ['x0', 'y0', 'z0', 'x1', 'y1', 'z1'].map((id) => Number($('clip-' + id).value));
        if (v.some((x) => !Number.isFinite(x))) return null;
        return [Math.min(v[0], v[3]), Math.min(v[1], v[4]), Math.min(v[2], v[5]),
                Math.max(v[0], v[3]), Math.max(v[1], v[4]), Math.max(v[2], v[5])];
    }

    // The camera's parameters of a points request, with `near` and `far`
    // of a band when given.
    cameraParameters(near, far) {
        const eye = this.camera.position, target = this.controls.target();
        const world = (v) => [v.x + this.origin[0], v.y + this.origin[1], v.z + this.origin[2]].join(',');
        const c = this.camera;
        const parts = [`eye=${world(eye)}`, `target=${world(target)}`, 'up=0,0,1', `fov=${this.perspective.fov}`,
                       `aspect=${this.aspect}`, `near=${near ?? c.near}`, `far=${far ?? c.far}`];
        if (c === this.orthographic) parts.push(`ortho=${c.top}`);
        const clip = this.clipBox();
        if (clip) parts.push(`clip=${clip.join(',')}`);
        if (this.hiddenClasses.size) parts.push(`exclude=${[...this.hiddenClasses].sort((a, b) => a - b).join(',')}`);
        return parts.join('&');
    }

    // Shares of `budget` for the files the camera sees, by the points each
    // has where it can be seen: with the clip box on, a file's points times
    // the part of its box inside the clip box, so a file the clip box misses
    // gets none (its read would come back empty). The shares add up to the
    // budget whenever any file is seen.
    shares(budget) {
        const frustum = new THREE.Frustum().setFromMatrix(
            new THREE.Matrix4().multiplyMatrices(this.camera.projectionMatrix, this.camera.matrixWorldInverse));
        const clip = this.clipBox();
        const scene = (v) => new THREE.Vector3(...v.map((c, i) => c - this.origin[i]));
        const weights = this.files.map((f) => {
            let min = f.min, max = f.max, inside = 1;
            if (clip) {
                min = f.min.map((v, i) => Math.max(v, clip[i]));
                max = f.max.map((v, i) => Math.min(v, clip[i + 3]));
                for (let i = 0; i < 3; ++i) {
                    if (min[i] > max[i]) return 0;
                    const extent = f.max[i] - f.min[i];
                    if (extent > 0) inside *= (max[i] - min[i]) / extent;  // a flat file is wholly inside along its flat axis
                }
            }
            return frustum.intersectsBox(new THREE.Box3(scene(min), scene(max))) ? Math.max(f.points, 1) * inside : 0;
        });
        const total = weights.reduce((sum, w) => sum + w, 0);
        const last = weights.findLastIndex((w) => w > 0);
        // Each file's share ends where the running total of the weights
        // ends, rounded down, and the last one's at the budget: no point lost
        // to rounding, none given twice.
        let running = 0, given = 0;
        return weights.map((w, i) => {
            if (!(w > 0)) return 0;
            running += w;
            const end = i === last ? budget : Math.min(budget, Math.floor(budget * running / total));
            const share = end - given;
            given = end;
            return share;
        });
    }

    // What a round reads: the camera, the budget and how it is cut in bands
    // (the first round, before the bands' sample is in, reads each file whole).
    roundKey(budget) {
        return `${this.cameraParameters()}|${budget}|${this.sample ? this.bandCount : 1}|${this.adaptive}`;
    }

    schedule(now) {
        if (this.controls.version !== this.seenVersion) {
            this.seenVersion = this.controls.version;
            this.lastChange = now;
        }
        const moving = now - this.lastChange < kRestSeconds;
        const budget = moving ? Math.min(this.budget, kCheapBudget) : this.budget;
        const key = this.roundKey(budget);
        if (key === this.doneKey) return;
        if (this.round) {
            if (this.round.key === key || this.round.cheap) return;  // a cheap round is let finish
            this.abortRound();
        }
        if (now < this.retryAt) return;
        this.startRound(key, budget, moving, now);
    }

    startRound(key, budget, cheap, now) {
        const view = ++this.view;
        const round = { key, cheap, controllers: [], view };
        this.round = round;
        const wanted = this.shares(budget);
        const shown = this.shares(this.budget);
        const camera = this.bandView();
        const plans = this.files.map((f, i) => this.planFile(i, camera, wanted[i]));
        this.plans = plans;
        const requests = plans.reduce((sum, bands) => sum + bands.filter((b) => b.budget >= 1).length, 0);
        const [fx, fy, fz] = camera.forward, [ex, ey, ez] = camera.eye;
        const plane = [fx, fy, fz, -(fx * ex + fy * ey + fz * ez)];
        const tasks = [];
        this.clouds.forEach((cloud, i) => {
            const bands = plans[i];
            cloud.setShares(shareBands(bands, shown[i]).map((b) => b.budget));
            bands.forEach((band, b) => {
                if (band.budget < 1) return;
                const target = cloud.bands[b];
                const controller = new AbortController();
                round.controllers.push(controller);
                const slab = { plane, range: [b === 0 ? -kNoDepth : band.near, b === bands.length - 1 ? kNoDepth : band.far] };
                const url = `api/points?file=${i}&${this.cameraParameters(band.near, band.far)}&budget=${band.budget}` +
                            `&client=${this.client}&view=${view}`;
                this.stats.requests += 1;
                tasks.push(streamPoints(url, controller.signal, (h) => target.begin(h, slab), (blk) => target.block(blk),
                                        this.partsFor(band.budget, requests))
                    .then((header) => {
                        if (this.round !== round) return true;
                        target.finish(header);
                        this.notes[i] = header.note || '';
                        if (this.adaptive) target.setSpacing(this.bandSpacing(target, camera), camera.project);
                        else target.clearSpacing();
                        this.stats.reads += 1;
                        return true;
                    })
                    .catch((error) => {
                        target.abort();
                        if (error.name === 'AbortError') return true;
                        // Superseded by a newer view; a changed file (with a Retry-After) is shown and tried again.
                        if (error instanceof HttpError && error.status === 409 && !error.retryAfter) return true;
                        this.stats.errors += 1;
                        this.stats.lastError = String(error.message || error);
                        return false;
                    }));
            });
        });
        Promise.all(tasks).then((results) => {
            if (this.round !== round) return;
            this.round = null;
            if (results.every((ok) => ok)) {
                this.doneKey = key;
                this.updateLegend();
                this.updateClassToggles();
            } else {
                this.retryAt = performance.now() / 1000 + 0.5;  // busy or failing: not at frame rate
            }
        });
        if (tasks.length === 0) {
            this.round = null;
            this.doneKey = key;
        }
        void now;
    }

    // A large answer comes in parts over connections of their own (one
    // connection carries far less); a browser keeps about six to a server,
    // shared by the files asked for at once. The same rule as the server's
    // ViewServer::partsFor.
    partsFor(budget, requests) {
        if (this.partPoints < 1) return 1;
        const wanted = Math.floor(budget / this.partPoints) + 1;
        return Math.max(1, Math.min(wanted, this.maxParts, Math.floor(6 / Math.max(requests, 1))));
    }

    abortRound() {
        for (const c of this.round.controllers) c.abort();
        for (const cloud of this.clouds) cloud.abort();
        this.round = null;
    }

    shown() {
        return this.clouds.reduce((sum, c) => sum + c.shown(), 0);
    }

    showStatus() {
        const selected = this.clouds.reduce((sum, c) => sum + c.selected, 0);
        const read = Math.max(0, ...this.clouds.map((c) => c.readSeconds));
        const received = Math.max(0, ...this.clouds.map((c) => c.receiveSeconds));
        const state = this.round ? (this.round.cheap ? 'moving' : 'refining') : 'at rest';
        let text = `${formatCount(this.shown())} points shown · ${formatCount(selected)} selected by the engine · ` +
                   `budget ${formatCount(this.budget)} · ${this.stats.fps} fps · ${this.systemText()} · ` +
                   `read ${(read * 1000).toFixed(1)} ms, received in ${(received * 1000).toFixed(0)} ms · ${state}`;
        this.notes.forEach((note, i) => {
            if (note) text += ` · ${this.files[i].name}: ${note}`;
        });
        if (this.stats.lastError) text += ` · last error: ${this.stats.lastError}`;
        $('status').textContent = text;
    }

    // The files' coordinate systems, each named once.
    systemText() {
        const names = [...new Set(this.files.map((f) => f.crs).filter((name) => name))];
        return names.length ? names.join('; ') : 'no coordinate system recorded';
    }

    setBudget(points) {
        this.budget = Math.max(1, Math.min(Math.round(points), this.maxBudget));
        const slider = $('budget');
        slider.value = String(Math.round(Math.log(this.budget / 1e4) / Math.log(this.maxBudget / 1e4) * 1000));
        $('budget-value').textContent = formatCount(this.budget);
        const shown = this.shares(this.budget);
        // Under the bands of the last round (a new round plans its own).
        this.clouds.forEach((cloud, i) => {
            const bands = this.plans && this.plans[i];
            cloud.setShares(bands ? shareBands(bands, shown[i]).map((b) => b.budget) : [shown[i]]);
        });
    }

    setUpPanel() {
        const slider = $('budget');
        slider.addEventListener('input', () => {
            const t = Number(slider.value) / 1000;
            this.setBudget(1e4 * Math.pow(this.maxBudget / 1e4, t));
        });
        this.setBudget(this.budget);

        const size = $('point-size');
        const setSize = () => {
            this.material.uniforms.pointSize.value = Number(size.value) * (window.devicePixelRatio || 1);
            $('point-size-value').textContent = size.value;
        };
        size.addEventListener('input', setSize);
        setSize();

        const colour = $('colour');
        if (!this.files.some((f) => f.attributes.includes('RGB'))) colour.value = 'height';
        const setMode = () => {
            this.material.uniforms.mode.value = ['rgb', 'intensity', 'class', 'height'].indexOf(colour.value);
            this.updateLegend();
        };
        colour.addEventListener('change', setMode);
        setMode();

        // The box starts as the whole scene, rounded outwards to the digits
        // shown: turned on as it is, it leaves out no point.
        const outwards = (v, down) => {
            const step = down ? -0.01 : 0.01;
            let text = ((down ? Math.floor : Math.ceil)(v * 100) / 100).toFixed(2);
            if (down ? Number(text) > v : Number(text) < v) text = (Number(text) + step).toFixed(2);
            return text;
        };
        const low = [0, 1, 2].map((i) => Math.min(...this.files.map((f) => f.min[i])));
        const high = [0, 1, 2].map((i) => Math.max(...this.files.map((f) => f.max[i])));
        const corners = [...low.map((v) => outwards(v, true)), ...high.map((v) => outwards(v, false))];
        ['x0', 'y0', 'z0', 'x1', 'y1', 'z1'].forEach((id, i) => {
            const input = $('clip-' + id);
            input.value = corners[i];
            input.addEventListener('change', () => this.updateClip());
        });
        $('clip').addEventListener('change', () => this.updateClip());
        this.clipHelper = new THREE.Box3Helper(new THREE.Box3(), 0xffaa33);
        this.clipHelper.visible = false;
        this.overlay.add(this.clipHelper);

        $('orbit').addEventListener('click', () => this.setFly(false));
        $('fly').addEventListener('click', () => this.setFly(true));
        $('reset').addEventListener('click', () => this.resetView());
        window.addEventListener('keydown', (e) => {
            if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
            if (e.key === 'f' || e.key === 'F') this.setFly(!this.controls.fly);
            if (e.key === 'r' || e.key === 'R') this.resetView();
        });
        this.setFly(false);
    }

    setFly(on) {
        this.controls.fly = on;
        $('orbit').classList.toggle('on', !on);
        $('fly').classList.toggle('on', on);
    }

    updateClip() {
        const box = this.clipBox();
        const u = this.material.uniforms;
        if (box) {
            const min = box.slice(0, 3).map((v, i) => v - this.origin[i]);
            const max = box.slice(3).map((v, i) => v - this.origin[i]);
            u.clipMin.value.set(...min, 1);
            u.clipMax.value.set(...max);
            this.clipHelper.box.set(new THREE.Vector3(...min), new THREE.Vector3(...max));
            this.clipHelper.visible = true;
        } else {
            u.clipMin.value.w = 0;
            this.clipHelper.visible = false;
        }
    }

    // Points of each class the page holds now.
    classCounts() {
        const counts = new Map();
        for (const cloud of this.clouds) {
            for (const piece of cloud.pieces()) {
                for (let i = 0; i < piece.shown; ++i) {
                    if (piece.drawn(i)) counts.set(piece.classes[i], (counts.get(piece.classes[i]) || 0) + 1);
                }
            }
        }
        return counts;
    }

    // One toggle per class the page has had points of, with its name and
    // the points of it the page holds; turning one off asks again without it.
    updateClassToggles() {
        const counts = this.classCounts();
        for (const c of counts.keys()) this.seenClasses.add(c);
        $('class-filter').textContent = this.classFilter ? `(server: ${this.classFilter})` : '';
        if (!this.seenClasses.size) return;
        const list = $('class-toggles');
        list.replaceChildren();
        for (const c of [...this.seenClasses].sort((a, b) => a - b)) {
            const row = document.createElement('label');
            const box = Object.assign(document.createElement('input'), { type: 'checkbox', checked: !this.hiddenClasses.has(c) });
            box.dataset.class = String(c);
            box.addEventListener('change', () => {
                // The class list is part of every request: the next frame asks again.
                if (box.checked) this.hiddenClasses.delete(c); else this.hiddenClasses.add(c);
            });
            const swatch = Object.assign(document.createElement('span'), { className: 'swatch' });
            swatch.style.background = `rgb(${classColour(c).map((v) => Math.round(v * 255)).join(',')})`;
            const count = Object.assign(document.createElement('span'), { className: 'count', textContent: formatCount(counts.get(c) || 0) });
            count.dataset.class = String(c);
            row.append(box, swatch, document.createTextNode(`${c} ${kClassNames[c] || ''}`), count);
            list.append(row);
        }
    }

    updateLegend() {
        const legend = $('legend');
        legend.replaceChildren();
        const mode = $('colour').value;
        const title = document.createElement('div');
        title.className = 'title';
        legend.append(title);
        const swatch = (rgb, text) => {
            const row = document.createElement('div');
            const box = document.createElement('span');
            box.className = 'swatch';
            box.style.background = `rgb(${rgb.map((c) => Math.round(c * 255)).join(',')})`;
            row.append(box, document.createTextNode(text));
            legend.append(row);
        };
        const gradient = (stops, low, high) => {
            const bar = document.createElement('div');
            bar.className = 'gradient';
            bar.style.background = `linear-gradient(to right, ${stops.map((c) => `rgb(${c.map((v) => Math.round(v * 255)).join(',')})`).join(',')})`;
            const labels = document.createElement('div');
            labels.className = 'ends';
            labels.append(Object.assign(document.createElement('span'), { textContent: low }),
                          Object.assign(document.createElement('span'), { textContent: high }));
            legend.append(bar, labels);
        };
        if (mode === 'rgb') {
            title.textContent = 'colour: the scan\'s RGB';
        } else if (mode === 'intensity') {
            title.textContent = 'colour: intensity';
            gradient([[0, 0, 0], [1, 1, 1]], '0', '255');
        } else if (mode === 'height') {
            title.textContent = 'colour: height (z)';
            gradient(kRamp, (this.box.min.z + this.origin[2]).toFixed(2), (this.box.max.z + this.origin[2]).toFixed(2));
        } else {
            title.textContent = 'colour: class';
            const counts = this.classCounts();
            for (const c of [...counts.keys()].sort((a, b) => a - b)) {
                swatch(classColour(c), `${c} ${kClassNames[c] || ''} (${formatCount(counts.get(c))})`);
            }
        }
    }

    setUpMeasure(canvas) {
        const unit = (this.files.find((f) => f.unit) || { unit: '' }).unit;
        this.measurements = new Measurements(this.overlay, this.origin, unit);
        let down = null;
        canvas.addEventListener('pointerdown', (e) => { down = [e.clientX, e.clientY]; });
        canvas.addEventListener('pointerup', (e) => {
            if (!this.measurements.active || !down || Math.hypot(e.clientX - down[0], e.clientY - down[1]) > 4) return;
            const picked = this.pick(e.clientX, e.clientY);
            if (picked) this.measurements.add(picked);
        });
    }

    // The shown point nearest to a pixel (within 12 pixels), in world coordinates.
    pick(x, y) {
        const rect = this.renderer.domElement.getBoundingClientRect();
        const w = rect.width, h = rect.height;
        let best = null, bestDistance = 144;
        const m = new THREE.Matrix4();
        for (const cloud of this.clouds) {
            for (const piece of cloud.pieces()) {
                m.multiplyMatrices(this.camera.projectionMatrix, this.camera.matrixWorldInverse).multiply(piece.points.matrixWorld);
                const e = m.elements, p = piece.positions;
                for (let i = 0; i < piece.shown; ++i) {
                    if (!piece.drawn(i)) continue;
                    const px = p[3 * i], py = p[3 * i + 1], pz = p[3 * i + 2];
                    const cw = e[3] * px + e[7] * py + e[11] * pz + e[15];
                    if (cw <= 0) continue;
                    const sx = ((e[0] * px + e[4] * py + e[8] * pz + e[12]) / cw + 1) * 0.5 * w;
                    const sy = (1 - (e[1] * px + e[5] * py + e[9] * pz + e[13]) / cw) * 0.5 * h;
                    const d = (sx - (x - rect.left)) ** 2 + (sy - (y - rect.top)) ** 2;
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = piece.world(i);
                    }
                }
            }
        }
        return best;
    }

    // The named views, fitting the scene, the projection and the camera in
    // the page's address (read once here, and again whenever someone else
    // changes it).
    setUpViews() {
        for (const name of Object.keys(kViews)) $('view-' + name).addEventListener('click', () => this.showView(name));
        $('fit').addEventListener('click', () => this.fitScene());
        $('projection').addEventListener('click', () => this.setProjection(this.camera !== this.orthographic));
        const keys = { 1: 'top', 2: 'front', 3: 'side', 4: 'back' };
        window.addEventListener('keydown', (e) => {
            if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
            if (e.ctrlKey || e.metaKey || e.altKey) return;
            if (keys[e.key]) this.showView(keys[e.key]);
            if (e.key === 'z' || e.key === 'Z') this.fitScene();
            if (e.key === 'p' || e.key === 'P') this.setProjection(this.camera !== this.orthographic);
        });
        this.setProjection(false);
        this.applyAddress(location.hash);
        window.addEventListener('hashchange', () => {
            if (!this.address.foreign()) return;
            this.applyAddress(location.hash);
            this.address.adopt();
        });
    }

    showView(name) {
        const { yaw, pitch } = kViews[name];
        this.setFly(false);
        this.controls.frame(this.centre, this.fitDistance(yaw, pitch), yaw, pitch);
    }

    fitScene() {
        const c = this.controls;
        c.frame(this.centre, this.fitDistance(c.yaw, c.pitch), c.yaw, c.pitch);
    }

    fitDistance(yaw, pitch) {
        return fitDistance(this.box, yaw, pitch, this.perspective.fov, this.aspect, this.camera === this.orthographic);
    }

    setProjection(orthographic) {
        this.camera = orthographic ? this.orthographic : this.perspective;
        $('projection').classList.toggle('on', orthographic);
        this.controls.changed();
    }

    applyAddress(hash) {
        const a = parseAddress(hash);
        if (a.orthographic !== undefined) this.setProjection(a.orthographic);
        if (a.budget) this.setBudget(a.budget);
        if (a.eye) {
            const scene = (v) => new THREE.Vector3(...v.map((c, i) => c - this.origin[i]));
            this.controls.look(scene(a.eye), scene(a.target));
        }
    }

    // The controls' camera in world coordinates: positions in degrees to
    // nine decimals, others to a tenth of a millimetre of a metre file.
    addressHash() {
        const world = (v) => [v.x + this.origin[0], v.y + this.origin[1], v.z + this.origin[2]];
        const decimals = this.files[0].unit === 'deg' ? 9 : 4;
        return formatAddress({ eye: world(this.controls.eye), target: world(this.controls.target()), budget: this.budget,
                               orthographic: this.camera === this.orthographic }, decimals);
    }

    // For tests and the console: how many distance bands the page asks for
    // (1: one read of the whole view) and whether the splats follow their
    // spacing (else every point is drawn at the point size). Asks again.
    setDetail({ bands = kBands, adaptive = true } = {}) {
        this.bandCount = Math.max(1, Math.min(Math.round(bands), kBands));
        this.adaptive = adaptive;
        if (this.round) this.abortRound();
    }

    // For tests and the console: what the page shows and has asked for.
    report() {
        return {
            ...this.stats,
            shown: this.shown(),
            budget: this.budget,
            selected: this.clouds.reduce((sum, c) => sum + c.selected, 0),
            notes: this.notes,
            files: this.clouds.map((c) => ({ reads: c.reads, shown: c.shown(), selected: c.selected, share: c.share,
                                             readSeconds: c.readSeconds, receiveSeconds: c.receiveSeconds,
                                             handleSeconds: c.handleSeconds,
                                             bands: c.bands.map((b) => ({ share: b.share, shown: b.shown(), selected: b.selected,
                                                                          spacing: b.current ? b.current.material.uniforms.spacing.value : 0,  // the median
                                                                          range: b.current ? b.current.material.uniforms.slab.value.toArray() : null })) })),
            measurements: this.measurements.report(),
            camera: { eye: this.controls.eye.toArray().map((v, i) => v + this.origin[i]),
                      target: this.controls.target().toArray().map((v, i) => v + this.origin[i]),
                      forward: this.controls.direction().toArray(), distance: this.controls.distance,
                      orthographic: this.camera === this.orthographic, address: location.hash },
            settled: !this.round && this.sample !== null && this.doneKey === this.roundKey(this.budget),
        };
    }
}

async function main() {
    try {
        const response = await fetch('api/files', { cache: 'no-store' });
        if (!response.ok) throw new Error(`the server answered ${response.status}`);
        window.tamberViewer = new Viewer(await response.json());
    } catch (error) {
        $('status').textContent = `cannot start the viewer: ${error.message || error}`;
        window.tamberViewerError = String(error.message || error);
    }
}

main();
