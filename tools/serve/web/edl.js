// Eye-dome lighting: the points are drawn into a colour and a depth texture,
// then every pixel is darkened by how far its neighbours stand in front of
// it (in log depth), so edges and relief read without any colour.
import * as THREE from './three.module.js';

const vertexShader = `
varying vec2 vUv;
void main() {
    vUv = uv;
    gl_Position = vec4(position.xy, 0.0, 1.0);
}`;

const fragmentShader = `
uniform sampler2D tColour;
uniform sampler2D tDepth;
uniform vec2 texel;
uniform float near;
uniform float far;
uniform float orthographic;  // 1: depth is linear from near to far
uniform float strength;
uniform float radius;
uniform vec3 background;
varying vec2 vUv;

float logDepth(vec2 uv) {
    float d = texture2D(tDepth, uv).x;
    if (d >= 1.0) return log2(far);
    if (orthographic > 0.5) return log2(near + d * (far - near));
    float z = d * 2.0 - 1.0;
    return log2(2.0 * near * far / (far + near - z * (far - near)));
}

void main() {
    if (texture2D(tDepth, vUv).x >= 1.0) {
        gl_FragColor = vec4(background, 1.0);
        return;
    }
    float centre = logDepth(vUv);
    float response = 0.0;
    for (int i = 0; i < 8; ++i) {
        float a = float(i) * 0.785398;
        // Steps of under 2 % in depth are one surface: the splats of the
        // ground, each flat at its own depth, would show as a mesh of edges.
        response += max(0.0, centre - logDepth(vUv + vec2(cos(a), sin(a)) * texel * radius) - 0.03);
    }
    float shade = exp(-response * 60.0 * strength);
    gl_FragColor = vec4(texture2D(tColour, vUv).rgb * shade, 1.0);
}`;

export class EyeDomeLighting {
    constructor() {
        this.target = new THREE.WebGLRenderTarget(1, 1, {
            minFilter: THREE.NearestFilter,
            magFilter: THREE.NearestFilter,
            format: THREE.RGBAFormat,
        });
        this.target.depthTexture = new THREE.DepthTexture(1, 1);
        this.target.depthTexture.type = THREE.UnsignedIntType;
        this.material = new THREE.ShaderMaterial({
            vertexShader,
            fragmentShader,
            depthTest: false,
            depthWrite: false,
            uniforms: {
                tColour: { value: this.target.texture },
                tDepth: { value: this.target.depthTexture },
                texel: { value: new THREE.Vector2(1, 1) },
                near: { value: 0.1 },
                far: { value: 1000 },
                orthographic: { value: 0 },
                strength: { value: 1 },
                radius: { value: 1.5 },
                background: { value: new THREE.Color() },
            },
        });
        this.quad = new THREE.Mesh(new THREE.PlaneBufferGeometry(2, 2), this.material);
        this.quad.frustumCulled = false;
        this.scene = new THREE.Scene();
        this.scene.add(this.quad);
        this.camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
    }

    setSize(width, height) {
        this.target.setSize(width, height);
        this.material.uniforms.texel.value.set(1 / width, 1 / height);
    }

    render(renderer, scene, camera, background, strength) {
        const u = this.material.uniforms;
        u.near.value = camera.near;
        u.far.value = camera.far;
        u.orthographic.value = camera.isOrthographicCamera ? 1 : 0;
        u.strength.value = strength;
        u.background.value.copy(background);
        renderer.setRenderTarget(this.target);
        renderer.setClearColor(background, 1);
        renderer.clear();
        renderer.render(scene, camera);
        renderer.setRenderTarget(null);
        renderer.render(this.scene, this.camera);
    }
}
