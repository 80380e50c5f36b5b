// The viewer in a real browser: headless Chromium against `tamber serve` on
// loopback, on a scan this test synthesises and imports. It checks that the
// first frames show points (not a blank canvas), that orbiting with the mouse
// makes new reads and changes the image, that the colour modes and the box
// clip work, that the points shown never pass the budget set on the page's
// slider, in any frame, and that a pinch zooms and the fly mode's W moves
// the eye.
//
//   node viewer_browser_test.mjs PATH/TO/tamber
// Exits 77 (skipped) when no Chromium is found ($TAMBER_CHROMIUM or PATH).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Browser, findChromium } from './chromium.mjs';
import { decodePng } from './png.mjs';

const tamber = process.argv[2];
const chromium = findChromium();
if (!chromium) {
    console.log('no Chromium found (set TAMBER_CHROMIUM or put chromium on PATH): skipped');
    process.exit(77);
}

const kBackground = [0x1b, 0x1e, 0x22];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let failures = 0;
function check(ok, what) {
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
    if (!ok) failures += 1;
}

// Fraction of pixels that are not the page's background.
function litFraction(png) {
    let lit = 0;
    for (let i = 0; i < png.width * png.height; ++i) {
        const d = Math.max(...[0, 1, 2].map((k) => Math.abs(png.rgb[3 * i + k] - kBackground[k])));
        if (d > 24) lit += 1;
    }
    return lit / (png.width * png.height);
}

function changedFraction(a, b) {
    let changed = 0;
    for (let i = 0; i < a.width * a.height; ++i) {
        const d = Math.max(...[0, 1, 2].map((k) => Math.abs(a.rgb[3 * i + k] - b.rgb[3 * i + k])));
        if (d > 24) changed += 1;
    }
    return changed / (a.width * a.height);
}

async function startServer(file) {
    // Parts of 40,000 points: the 150,000-point views come in four parts at
    // once, the 30,000-point ones in one.
    const server = spawn(tamber, ['serve', file, '--port', '0', '--budget', '150000', '--max-budget', '1000000',
                                  '--part-points', '40000', '--max-parts', '4'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    server.stdout.on('data', (d) => (out += d));
    server.stderr.on('data', (d) => (out += d));
    for (let i = 0; i < 600 && !/serving at (\S+)/.test(out); ++i) {
        if (server.exitCode !== null) throw new Error('tamber serve ended: ' + out);
        await sleep(50);
    }
    const found = /serving at (\S+)/.exec(out);
    if (!found) throw new Error('tamber serve printed no address: ' + out);
    return { server, url: found[1] };
}

async function main() {
    const work = mkdtempSync(path.join(tmpdir(), 'tamber-viewer-'));
    let server = null, browser = null;
    try {
        const las = path.join(work, 'scan.las'), pcg = path.join(work, 'scan.pcg');
        execFileSync(tamber, ['synth', las, '--points', '400000', '--seed', '3'], { stdio: 'ignore' });
        execFileSync(tamber, ['import', las, pcg], { stdio: 'ignore' });
        const started = await startServer(pcg);
        server = started.server;
        browser = await Browser.launch(chromium, { width: 800, height: 500 });
        await browser.page('Page.navigate', { url: started.url });

        const report = () => browser.evaluate('window.tamberViewer ? tamberViewer.report() : { failed: window.tamberViewerError || null }');
        const settle = async (what) => {
            for (let i = 0; i < 1200; ++i) {
                const r = await report();
                if (r.failed) throw new Error('the page did not start: ' + r.failed);
                if (r.settled && r.frames > 2) return r;
                await sleep(100);
            }
            throw new Error(`the view did not settle (${what}): ${JSON.stringify(await report())}`);
        };
        // The canvas alone, without the panel, legend and status over it.
        const shot = async () => {
            await browser.evaluate('document.body.classList.add("bare"); new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
            const png = decodePng(await browser.screenshot());
            await browser.evaluate('document.body.classList.remove("bare")');
            return png;
        };

        let r = await settle('first view');
        console.log('renderer:', await browser.evaluate(
            `(() => { const gl = document.createElement('canvas').getContext('webgl2'); if (!gl) return 'none';
            const info = gl.getExtension('WEBGL_debug_renderer_info');
            return gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER); })()`));
        const first = await shot();
        const lit = litFraction(first);
        check(r.shown > 0 && lit > 0.03, `first view shows points: ${r.shown} shown, ${(lit * 100).toFixed(1)} % of the canvas lit`);
        check(r.selected <= 150000 && r.shown <= r.budget, `first view within the budget: ${r.selected} selected, ${r.shown} shown of ${r.budget}`);

        // The panel's colour modes and box clip, step by step from the first
        // view: every colour mode changes the picture and names itself in the
        // legend, RGB again gives back the first picture (the same points), a
        // clip box around a tenth of the scan is read by the engine (fewer
        // points selected than the budget, not just hidden by the page), and
        // without it the whole budget is read again.
        const litFirst = litFraction(first);
        const setColour = (mode) => `(() => { const s = document.getElementById('colour'); s.value = '${mode}';
            s.dispatchEvent(new Event('change')); return true; })()`;
        const setClip = (on) => `(() => {
            const x0 = document.getElementById('clip-x0'), x1 = document.getElementById('clip-x1');
            if (${on}) { window.clipX1 = x1.value; x1.value = String(Number(x0.value) + (Number(x1.value) - Number(x0.value)) / 10); }
            else x1.value = window.clipX1;
            const box = document.getElementById('clip'); box.checked = ${on}; box.dispatchEvent(new Event('change'));
            return true; })()`;
        const legend = () => browser.evaluate(`document.querySelector('#legend .title').textContent`);
        const steps = [
            { what: 'intensity', run: setColour('intensity'), legend: 'intensity' },
            { what: 'classification', run: setColour('class'), legend: 'class' },
            { what: 'height', run: setColour('height'), legend: 'height' },
            { what: 'RGB again', run: setColour('rgb'), legend: 'RGB', same: true },
            { what: 'a clip box of a tenth', run: setClip(true), clipped: true },
            { what: 'no clip box', run: setClip(false), whole: true },
        ];
        let before = first;
        for (const step of steps) {
            await browser.evaluate(step.run);
            const s = await settle(step.what);
            const png = await shot();
            const changed = changedFraction(before, png);
            if (step.legend) {
                const title = await legend();
                check(title.includes(step.legend), `${step.what}: the legend says "${title}"`);
            }
            if (step.same) {
                const back = changedFraction(first, png);
                check(back < 0.01, `${step.what}: the first picture again (${(back * 100).toFixed(2)} % differ)`);
            } else if (step.clipped) {
                const lit = litFraction(png);
                check(s.selected > 0 && s.selected < 0.6 * s.budget && lit < 0.8 * litFirst,
                      `${step.what}: ${s.selected} of ${s.budget} selected, ${(lit * 100).toFixed(1)} % lit (was ${(litFirst * 100).toFixed(1)})`);
            } else if (step.whole) {
                check(s.selected === s.budget, `${step.what}: the whole budget read again (${s.selected} of ${s.budget})`);
            } else {
                check(changed > 0.02, `${step.what}: the picture changed (${(changed * 100).toFixed(1)} % of the pixels)`);
            }
            before = png;
            r = s;  // the orbit below must make reads of its own
        }

        // From here every frame checks the points shown against the budget.
        await browser.evaluate(`window.worstOver = -Infinity; (function watch() {
            const s = tamberViewer.report(); window.worstOver = Math.max(window.worstOver, s.shown - s.budget);
            requestAnimationFrame(watch); })(); true`);

        const readsBefore = r.reads;
        await browser.drag([400, 250], [560, 280], 12);
        r = await settle('after the orbit');
        const orbited = await shot();
        const changed = changedFraction(first, orbited);
        check(r.reads > readsBefore, `orbiting made new reads: ${readsBefore} -> ${r.reads}`);
        check(changed > 0.02, `orbiting changed the image: ${(changed * 100).toFixed(1)} % of the pixels`);
        check(litFraction(orbited) > 0.03, 'the orbited view shows points');

        // The budget slider down to about 30,000 points, then another orbit.
        const slider = Math.round((Math.log(30000 / 1e4) / Math.log(1000000 / 1e4)) * 1000);
        await browser.evaluate(`(() => { const s = document.getElementById('budget'); s.value = '${slider}';
            s.dispatchEvent(new Event('input')); return true; })()`);
        await browser.drag([400, 250], [300, 240], 8);
        r = await settle('after the budget change');
        check(Math.abs(r.budget - 30000) < 2000, `the slider set the budget: ${r.budget}`);
        check(r.selected <= r.budget && r.shown <= r.budget && r.shown > 0,
              `reads under the new budget: ${r.selected} selected, ${r.shown} shown`);
        const worst = await browser.evaluate('window.worstOver');
        check(worst <= 0, `no frame showed more points than the budget (worst: ${worst} over)`);
        check(r.errors === 0, `no request failed (${r.errors}${r.lastError ? ': ' + r.lastError : ''})`);

        // Touch: two fingers apart zoom in. Fly: F, then W held moves the eye forward.
        const camera = () => browser.evaluate('(() => { const c = tamberViewer.controls; return { distance: c.distance, eye: c.eye.toArray(), forward: c.direction().toArray() }; })()');
        const touch = (type, points) => browser.page('Input.dispatchTouchEvent',
            { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
        const key = (type, k) => browser.page('Input.dispatchKeyEvent',
            { type, key: k, code: 'Key' + k.toUpperCase(), windowsVirtualKeyCode: k.toUpperCase().charCodeAt(0) });
        await browser.page('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 2 });
        const beforePinch = await camera();
        await touch('touchStart', [[350, 250], [450, 250]]);
        for (let i = 1; i <= 5; ++i) await touch('touchMove', [[350 - i * 15, 250], [450 + i * 15, 250]]);
        await touch('touchEnd', []);
        const afterPinch = await camera();
        check(afterPinch.distance < beforePinch.distance * 0.8, `a pinch zooms in: distance ${beforePinch.distance.toFixed(1)} -> ${afterPinch.distance.toFixed(1)}`);
        await key('keyDown', 'f');
        await key('keyUp', 'f');
        await key('keyDown', 'w');
        await sleep(800);
        await key('keyUp', 'w');
        const flown = await camera();
        const moved = flown.eye.reduce((sum, v, i) => sum + (v - afterPinch.eye[i]) * afterPinch.forward[i], 0);
        check(await browser.evaluate('tamberViewer.controls.fly') && moved > 0, `fly mode: W moves the eye forward (${moved.toFixed(2)})`);
        r = await settle('after flying');
        check(r.shown <= r.budget && r.errors === 0, 'flying keeps the budget and fails no request');
    } finally {
        if (browser) await browser.close();
        if (server) {
            server.kill('SIGTERM');
            const code = await new Promise((res) => (server.exitCode !== null ? res(server.exitCode) : server.on('exit', res)));
            check(code === 0, `tamber serve stopped cleanly on SIGTERM (exit ${code})`);
        }
        rmSync(work, { recursive: true, force: true });
    }
}

main().then(
    () => process.exit(failures ? 1 : 0),
    (error) => {
        console.log('FAIL', error.message || error);
        process.exit(1);
    });
