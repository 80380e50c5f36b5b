// Camera controls of the viewer, z up. The camera is an eye, a heading
// (yaw), a pitch and a distance to the point it looks at (the target).
//  - orbit: drag turns around the target, right-drag or shift-drag pans,
//    the wheel zooms; one finger turns, two fingers pinch and pan;
//  - fly: drag looks around from the eye, W A S D move, Q E sink and rise,
//    shift moves faster; the wheel moves forward and back.
// Every change bumps `version`, which the viewer watches to ask for points.
import * as THREE from './three.module.js';

const kMaxPitch = Math.PI / 2 - 0.01;

export class ViewControls {
    constructor(element, sceneRadius) {
        this.element = element;
        this.radius = sceneRadius;
        this.eye = new THREE.Vector3();
        this.yaw = 0;
        this.pitch = 0;
        this.distance = 1;
        this.fly = false;
        this.version = 0;
        this.keys = new Set();
        this.pointers = new Map();
        this.enabled = true;
        this.attach();
    }

    // Look at `target` from `distance`, coming from the heading and pitch given.
    frame(target, distance, yaw, pitch) {
        this.yaw = yaw;
        this.pitch = Math.max(-kMaxPitch, Math.min(kMaxPitch, pitch));
        this.distance = distance;
        this.eye.copy(target).addScaledVector(this.direction(), -distance);
        this.changed();
    }

    // Look from `eye` at `target` (both vectors); false when they coincide.
    look(eye, target) {
        const view = target.clone().sub(eye);
        const distance = view.length();
        if (!(distance > 0)) return false;
        const horizontal = Math.hypot(view.x, view.y);
        if (horizontal > 0) this.yaw = Math.atan2(view.y, view.x);
        this.frame(target, distance, this.yaw, Math.atan2(view.z, horizontal));
        return true;
    }

    direction() {
        const c = Math.cos(this.pitch);
        return new THREE.Vector3(Math.cos(this.yaw) * c, Math.sin(this.yaw) * c, Math.sin(this.pitch));
    }

    target() {
        return this.eye.clone().addScaledVector(this.direction(), this.distance);
    }

    changed() {
        this.version += 1;
    }

    // Turns by pixel amounts: around the target (orbit) or around the eye (fly).
    turn(dx, dy) {
        const target = this.target();
        this.yaw -= dx * 0.005;
        this.pitch = Math.max(-kMaxPitch, Math.min(kMaxPitch, this.pitch - dy * 0.005));
        if (!this.fly) this.eye.copy(target).addScaledVector(this.direction(), -this.distance);
        this.changed();
    }

    pan(dx, dy) {
        const forward = this.direction();
        const right = new THREE.Vector3().crossVectors(forward, new THREE.Vector3(0, 0, 1)).normalize();
        const up = new THREE.Vector3().crossVectors(right, forward);
        const perPixel = (this.distance * 1.0) / Math.max(this.element.clientHeight, 1);
        this.eye.addScaledVector(right, -dx * perPixel).addScaledVector(up, dy * perPixel);
        this.changed();
    }

    zoom(factor) {
        if (this.fly) {
            this.eye.addScaledVector(this.direction(), this.radius * 0.05 * Math.log(1 / factor) * 4);
        } else {
            const target = this.target();
            this.distance = Math.max(this.radius * 1e-4, Math.min(this.radius * 20, this.distance * factor));
            this.eye.copy(target).addScaledVector(this.direction(), -this.distance);
        }
        this.changed();
    }

    // Called every frame: moves with the keys held, by the time passed.
    update(seconds) {
        if (!this.fly || this.keys.size === 0) return;
        const speed = this.radius * 0.25 * (this.keys.has('shift') ? 4 : 1) * Math.min(seconds, 0.1);
        const forward = this.direction();
        const right = new THREE.Vector3().crossVectors(forward, new THREE.Vector3(0, 0, 1)).normalize();
        const step = new THREE.Vector3();
        if (this.keys.has('w')) step.add(forward);
        if (this.keys.has('s')) step.sub(forward);
        if (this.keys.has('d')) step.add(right);
        if (this.keys.has('a')) step.sub(right);
        if (this.keys.has('e')) step.z += 1;
        if (this.keys.has('q')) step.z -= 1;
        if (step.lengthSq() === 0) return;
        this.eye.addScaledVector(step.normalize(), speed);
        this.changed();
    }

    attach() {
        const el = this.element;
        el.style.touchAction = 'none';
        el.addEventListener('contextmenu', (e) => e.preventDefault());
        el.addEventListener('pointerdown', (e) => {
            if (!this.enabled) return;
            el.setPointerCapture(e.pointerId);
            this.pointers.set(e.pointerId, { x: e.clientX, y: e.clientY, button: e.button, shift: e.shiftKey });
        });
        el.addEventListener('pointermove', (e) => {
            const p = this.pointers.get(e.pointerId);
            if (!p) return;
            const dx = e.clientX - p.x, dy = e.clientY - p.y;
            if (this.pointers.size === 1) {
                if (p.button === 2 || p.button === 1 || p.shift) this.pan(dx, dy);
                else this.turn(dx, dy);
            } else if (this.pointers.size === 2) {
                const [a, b] = [...this.pointers.values()];
                const other = a === p ? b : a;
                const before = Math.hypot(p.x - other.x, p.y - other.y);
                const after = Math.hypot(e.clientX - other.x, e.clientY - other.y);
                if (before > 0 && after > 0) this.zoom(before / after);
                this.pan(dx / 2, dy / 2);
            }
            p.x = e.clientX;
            p.y = e.clientY;
        });
        const release = (e) => this.pointers.delete(e.pointerId);
        el.addEventListener('pointerup', release);
        el.addEventListener('pointercancel', release);
        el.addEventListener('wheel', (e) => {
            e.preventDefault();
            this.zoom(Math.exp(Math.sign(e.deltaY) * Math.min(Math.abs(e.deltaY), 200) * 0.002));
        }, { passive: false });
        const key = (e) => (e.key.length === 1 ? e.key.toLowerCase() : e.key.toLowerCase());
        window.addEventListener('keydown', (e) => {
            if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
            this.keys.add(key(e));
            if (e.shiftKey) this.keys.add('shift');
        });
        window.addEventListener('keyup', (e) => {
            this.keys.delete(key(e));
            if (!e.shiftKey) this.keys.delete('shift');
        });
        window.addEventListener('blur', () => this.keys.clear());
    }
}
