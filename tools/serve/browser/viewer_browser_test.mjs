// The viewer in a real browser: headless Chromium against `tamber serve` on
// loopback, on a scan this test synthesises and imports as two tiles (its
// west and east halves, two PCG files in one scene). It checks that the
// first frames show points of both tiles (not a blank canvas) under one
// shared budget, that orbiting with the mouse makes new reads of both and
// changes the image, that the colour modes, the box clip, the class toggles
// (their counts against the scan's own) and the measurements work, that the
// points shown never pass the budget set on the page's slider, in any frame,
// that a pinch zooms and the fly mode's W moves the eye, and that the named
// views, the orthographic camera, fitting the scene and the camera in the
// page's address work.
//
// Every wait polls for what it waits for, with generous limits: the test
// runs beside builds and other tests on a shared machine.
//
//   node viewer_browser_test.mjs PATH/TO/tamber
// Exits 77 (skipped) when no Chromium is found ($TAMBER_CHROMIUM or PATH).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Browser, findChromium } from './chromium.mjs';
import { decodePng } from './png.mjs';
import { startServe, viewerPage } from './viewer_page.mjs';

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

// Polls `probe` until it returns something truthy; throws after `seconds`.
async function until(probe, seconds, what) {
    const end = Date.now() + seconds * 1000;
    for (;;) {
        const value = await probe();
        if (value) return value;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await sleep(100);
    }
}

const run = (...args) => execFileSync(tamber, ['-q', ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });

// A scan of 400,000 points cut in two tiles at the middle of its x extent.
function makeTiles(work) {
    const las = path.join(work, 'scan.las'), pcg = path.join(work, 'scan.pcg');
    run('synth', las, '--points', '400000', '--seed', '3');
    run('import', las, pcg);
    const { extents } = JSON.parse(run('info', '--json', pcg));
    const middle = (extents.min[0] + extents.max[0]) / 2;
    const tiles = [[extents.min[0] - 1, middle], [middle, extents.max[0] + 1]].map(([x0, x1], i) => {
        const part = path.join(work, `tile${i}.las`), tile = path.join(work, `tile${i}.pcg`);
        // Half-open in x, so that no point is in both tiles.
        const clip = [x0, extents.min[1] - 1, extents.min[2] - 1, i === 0 ? x1 - 1e-4 : x1, extents.max[1] + 1, extents.max[2] + 1];
        run('stream', pcg, part, '--clip', clip.join(','));
        run('import', part, tile);
        // In feet, the unit the measurements must name.
        writeFileSync(`${tile}.srs.json`, JSON.stringify({ epsg: 2992 }));
        return tile;
    });
    return { scan: pcg, tiles, extents };
}

// The points of `pcg` within `r` of `p` in every axis.
function pointsNear(pcg, p, r) {
    const clip = [...p.map((v) => v - r), ...p.map((v) => v + r)];
    return run('stream', pcg, '-', '--format', 'xyz', '--clip', clip.join(','))
        .split('\n').filter((line) => line.trim()).map((line) => line.trim().split(/\s+/).slice(0, 3).map(Number));
}

async function startServer(files) {
    // Parts of 40,000 points: the 150,000-point views come in parts at once
    // (two per tile: six connections shared by two requests), the
    // 30,000-point ones in one.
    return startServe(tamber, [...files, '--budget', '150000', '--max-budget', '1000000', '--part-points', '40000',
                               '--max-parts', '4']);
}

async function main() {
    const work = mkdtempSync(path.join(tmpdir(), 'tamber-viewer-'));
    let server = null, browser = null;
    try {
        const { scan, tiles, extents } = makeTiles(work);
        const started = await startServer(tiles);
        server = started.server;
        browser = await Browser.launch(chromium, { width: 800, height: 500 });
        await browser.page('Page.navigate', { url: started.url });

        const page = viewerPage(browser);
        const { report, settle } = page;
        const shot = async () => decodePng(await page.shot());

        let r = await settle('first view');
        console.log('renderer:', await browser.evaluate(
            `(() => { const gl = document.createElement('canvas').getContext('webgl2'); if (!gl) return 'none';
            const info = gl.getExtension('WEBGL_debug_renderer_info');
            return gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER); })()`));
        const first = await shot();
        const lit = litFraction(first);
        check(r.shown > 0 && lit > 0.03, `first view shows points: ${r.shown} shown, ${(lit * 100).toFixed(1)} % of the canvas lit`);
        check(r.selected <= 150000 && r.shown <= r.budget, `first view within the budget: ${r.selected} selected, ${r.shown} shown of ${r.budget}`);
        // Both tiles read and shown, each under its share, the shares adding up to the budget.
        const shares = r.files.reduce((sum, f) => sum + f.share, 0);
        check(r.files.length === 2 && r.files.every((f) => f.reads > 0 && f.shown > 0 && f.selected <= f.share) &&
              shares === r.budget,
              `both tiles read under one budget: ${JSON.stringify(r.files)}`);
        const readsPerFile = r.files.map((f) => f.reads);

        // The status line: points shown, selected by the engine, the budget,
        // the frame rate and the files' coordinate system.
        const status = await until(async () => {
            const s = await report();
            const text = await browser.evaluate(`document.getElementById('status').textContent`);
            const n = (v) => v.toLocaleString('en-US');
            const fps = Number(/(\d+) fps/.exec(text)?.[1]);
            return text.includes(`${n(s.shown)} points shown`) && text.includes(`${n(s.selected)} selected by the engine`) &&
                   text.includes(`budget ${n(s.budget)}`) && fps > 0 && text.includes('EPSG:2992') ? text : null;
        }, 30, 'the status line').catch(() => null);
        check(status, `the status line names points, budget, frame rate and system: ${status}`);



        // The panel's colour modes and box clip, step by step from the first
        // view: every colour mode changes the picture and names itself in the
        // legend, RGB again gives back the first picture (the same points), a
        // clip box around a tenth of the scan is read by the engine (fewer
        // points selected than the budget, not just hidden by the page), one
        // over most of the west tile gives it the whole budget, and without
        // it the whole budget is read again.
        const litFirst = litFraction(first);
        const setColour = (mode) => `(() => { const s = document.getElementById('colour'); s.value = '${mode}';
            s.dispatchEvent(new Event('change')); return true; })()`;
        // A clip box over the given fraction of the scene's x extent from its west end (0: off).
        const setClip = (fraction) => `(() => {
            const x0 = document.getElementById('clip-x0'), x1 = document.getElementById('clip-x1');
            if (window.clipX1 === undefined) window.clipX1 = x1.value;
            x1.value = ${fraction} ? String(Number(x0.value) + (Number(window.clipX1) - Number(x0.value)) * ${fraction}) : window.clipX1;
            const box = document.getElementById('clip'); box.checked = ${fraction > 0}; box.dispatchEvent(new Event('change'));
            return true; })()`;
        const legend = () => browser.evaluate(`document.querySelector('#legend .title').textContent`);
        // The clip box starts around every point of the scene.
        const startBox = await browser.evaluate(`['x0', 'y0', 'z0', 'x1', 'y1', 'z1'].map((id) => Number(document.getElementById('clip-' + id).value))`);
        const files = await browser.evaluate('tamberViewer.files');
        const around = [0, 1, 2].every((i) => files.every((f) => startBox[i] <= f.min[i] && startBox[i + 3] >= f.max[i]));
        check(around, `the clip box starts around the scene: ${startBox} for ${JSON.stringify(files.map((f) => [f.min, f.max]))}`);
        const steps = [
            { what: 'intensity', run: setColour('intensity'), legend: 'intensity' },
            { what: 'classification', run: setColour('class'), legend: 'class' },
            { what: 'height', run: setColour('height'), legend: 'height' },
            { what: 'RGB again', run: setColour('rgb'), legend: 'RGB', same: true },
            { what: 'a clip box of a tenth', run: setClip(0.1), clipped: true },
            { what: 'a clip box over the west tile', run: setClip(0.48), westTile: true },
            { what: 'no clip box', run: setClip(0), whole: true },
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
            } else if (step.westTile) {
                // The east tile, outside the clip box, gets no share of the budget: the west one reads all of it.
                const [west, east] = s.files;
                check(west.share === s.budget && west.selected >= 0.9 * s.budget && east.share === 0 && east.shown === 0,
                      `${step.what}: the budget goes to the tile in the clip box: ${JSON.stringify(s.files)}`);
            } else if (step.whole) {
                const shares = s.files.reduce((sum, f) => sum + f.share, 0);
                check(s.selected === shares && shares === s.budget,
                      `${step.what}: the whole budget read again (${s.selected} of ${s.budget})`);
            } else {
                check(changed > 0.02, `${step.what}: the picture changed (${(changed * 100).toFixed(1)} % of the pixels)`);
            }
            before = png;
            r = s;  // the orbit below must make reads of its own
        }

        // The class toggles: with a budget above the scan's points, each
        // class's count on the page is the scan's own (as info --stats counts
        // them); a class turned off is read no more, the others keep their
        // counts, and a budget below what they hold is filled by them alone.
        const source = JSON.parse(run('info', '--json', '--stats', scan)).stats.classes;
        const pageCounts = () => browser.evaluate(`Object.fromEntries([...document.querySelectorAll('#class-toggles .count')]
            .map((e) => [e.dataset.class, Number(e.textContent.replace(/,/g, ''))]))`);
        const setBudget = (n) => browser.evaluate(`(tamberViewer.setBudget(${n}), true)`);
        const toggle = (c, on) => browser.evaluate(`(() => { const b = document.querySelector('#class-toggles input[data-class="${c}"]');
            b.checked = ${on}; b.dispatchEvent(new Event('change')); return true; })()`);
        const largest = Object.keys(source).reduce((a, b) => (source[a] >= source[b] ? a : b));
        const total = Object.values(source).reduce((a, b) => a + b, 0);
        await setBudget(1000000);
        let s = await settle('every point');
        let counts = await pageCounts();
        check(s.shown === total && JSON.stringify(counts) === JSON.stringify(source),
              `the page's class counts are the scan's: ${JSON.stringify(counts)} against ${JSON.stringify(source)} (${s.shown} shown)`);
        await toggle(largest, false);
        s = await settle('a class turned off');
        counts = await pageCounts();
        const others = Object.fromEntries(Object.entries(source).map(([c, n]) => [c, c === largest ? 0 : n]));
        check(JSON.stringify(counts) === JSON.stringify(others) && s.shown === total - source[largest],
              `class ${largest} off: ${JSON.stringify(counts)} (${s.shown} shown)`);
        const fill = Math.floor((total - source[largest]) * 0.75);
        await setBudget(fill);
        s = await settle('a budget below the kept points');
        counts = await pageCounts();
        check(s.shown === fill && counts[largest] === 0,
              `the other classes fill the budget of ${fill}: ${s.shown} shown, ${JSON.stringify(counts)}`);
        await toggle(largest, true);
        await setBudget(150000);
        r = await settle('every class again');

        // The measurements, through the page's own buttons and clicks on
        // points shown on the canvas (lit in the picture, not under the
        // panel): each picked point is a point of the scan and lies where it
        // was clicked, and each value listed is the one of the points picked,
        // in the files' unit (feet: the tiles are in EPSG:2992). A removed
        // measurement leaves the list.
        const click = async ([x, y]) => {
            for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
                await browser.page('Input.dispatchMouseEvent',
                    { type, x, y, button: type === 'mouseMoved' ? 'none' : 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount: 1 });
            }
        };
        const centreOf = (id) => browser.evaluate(`(() => { const b = document.getElementById('${id}').getBoundingClientRect();
            return [b.left + b.width / 2, b.top + b.height / 2]; })()`);
        const onCanvas = (x, y) => browser.evaluate(`document.elementFromPoint(${x}, ${y}) === document.getElementById('view')`);
        // The lit pixels of the picture whose neighbours are lit too.
        const pickable = (png) => {
            const found = [];
            for (let y = 2; y < png.height - 2; y += 3) {
                for (let x = 2; x < png.width - 2; x += 3) {
                    let all = true;
                    for (let dy = -1; dy <= 1 && all; ++dy) {
                        for (let dx = -1; dx <= 1 && all; ++dx) {
                            const i = (y + dy) * png.width + x + dx;
                            all = Math.max(...[0, 1, 2].map((k) => Math.abs(png.rgb[3 * i + k] - kBackground[k]))) > 24;
                        }
                    }
                    if (all) found.push([x, y]);
                }
            }
            return found;
        };
        const measureShot = await shot();
        const candidates = pickable(measureShot);
        // The corners of a quadrilateral right of the panel: for each, the
        // nearest candidate the canvas itself takes.
        const targets = [];
        for (const [fx, fy] of [[0.5, 0.3], [0.95, 0.3], [0.95, 0.8], [0.5, 0.8]]) {
            const spot = [fx * measureShot.width, fy * measureShot.height];
            candidates.sort((a, b) => Math.hypot(a[0] - spot[0], a[1] - spot[1]) - Math.hypot(b[0] - spot[0], b[1] - spot[1]));
            let chosen = null;
            for (const c of candidates.slice(0, 200)) if (await onCanvas(...c)) { chosen = c; break; }
            targets.push(chosen);
        }
        check(targets.every((t) => t), `four points to measure on the canvas: ${JSON.stringify(targets)}`);
        if (targets.every((t) => t)) {
            const diagonal = Math.hypot(...extents.max.map((v, i) => v - extents.min[i]));
            const f3 = (v) => v.toFixed(3);
            // What each kind must list, from the picked points alone.
            const tools = [
                { kind: 'point', clicks: [0], expect: ([p]) => [`point ${p.map(f3).join(', ')} ft`] },
                { kind: 'distance', clicks: [0, 2], expect: ([a, b]) => {
                    const d = b.map((v, i) => v - a[i]);
                    return [`distance ${f3(Math.hypot(...d))} ft`, `dx ${f3(d[0])}, dy ${f3(d[1])}, dz ${f3(d[2])} ft`];
                } },
                { kind: 'height', clicks: [1, 3], expect: ([a, b]) =>
                    [`height difference ${f3(b[2] - a[2])} ft`, `horizontal ${f3(Math.hypot(b[0] - a[0], b[1] - a[1]))} ft`] },
                { kind: 'area', clicks: [0, 1, 2, 3], close: true, expect: (ps) => {
                    let twice = 0, perimeter = 0;
                    ps.forEach((p, i) => {
                        const q = ps[(i + 1) % ps.length];
                        twice += (p[0] - ps[0][0]) * (q[1] - ps[0][1]) - (q[0] - ps[0][0]) * (p[1] - ps[0][1]);
                        perimeter += Math.hypot(q[0] - p[0], q[1] - p[1]);
                    });
                    return [`area ${f3(Math.abs(twice) / 2)} ft²`, `4 points, perimeter ${f3(perimeter)} ft`];
                } },
            ];
            for (const tool of tools) {
                const before = (await report()).measurements.done.length;
                await click(await centreOf('measure-' + tool.kind));
                for (const i of tool.clicks) await click(targets[i]);
                if (tool.close) await click(await centreOf('measure-' + tool.kind));
                const m = await until(async () => {
                    const s = await report();
                    return s.measurements.done.length > before ? s : null;
                }, 60, `the ${tool.kind} measurement`);
                const done = m.measurements.done.at(-1);
                const listed = await browser.evaluate(`[...document.querySelectorAll('#measurements li')].map((li) => li.textContent)`);
                const wanted = tool.expect(done.points);
                check(done.kind === tool.kind && done.points.length === tool.clicks.length &&
                      wanted.every((w) => done.text.includes(w)) && listed.some((t) => t.includes(done.text)),
                      `${tool.kind}: "${done.text}" holds ${JSON.stringify(wanted)}`);
                // Where each mark falls on the screen, by the page's camera.
                const onScreen = await browser.evaluate(`(() => { const v = tamberViewer;
                    return ${JSON.stringify(done.points)}.map((p) => { const q = v.camera.position.clone().set(...p.map((c, i) => c - v.origin[i])).project(v.camera);
                        return [(q.x + 1) / 2 * innerWidth, (1 - q.y) / 2 * innerHeight]; }); })()`);
                const off = onScreen.map((p, i) => Math.hypot(p[0] - targets[tool.clicks[i]][0], p[1] - targets[tool.clicks[i]][1]));
                const near = done.points.map((p) => Math.min(Infinity, ...pointsNear(scan, p, 0.01).map((q) => Math.hypot(...q.map((v, i) => v - p[i])))));
                check(off.every((d) => d <= 13) && near.every((d) => d <= 0.002),
                      `${tool.kind}: each mark lies where it was clicked (${off.map((d) => d.toFixed(1)).join(', ')} pixels off) ` +
                      `and is a point of the scan (${near.map((d) => d.toFixed(4)).join(', ')} from the nearest)`);
                if (tool.kind === 'distance') {
                    check(done.values.distance > 0.05 * diagonal, `the distance is one across the scan: ${f3(done.values.distance)} of a ${f3(diagonal)} diagonal`);
                }
            }
            // Removing the second measurement (the distance) leaves the others.
            const all = (await report()).measurements.done;
            await browser.evaluate(`(document.querySelector('#measurements li[data-id="${all[1].id}"] .remove').click(), true)`);
            const left = await report();
            const items = await browser.evaluate(`document.querySelectorAll('#measurements li').length`);
            check(left.measurements.done.map((d) => d.kind).join() === 'point,height,area' && items === 3 && left.measurements.kind === null,
                  `removing the distance leaves ${left.measurements.done.map((d) => d.kind)} (${items} listed)`);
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
        check(r.files.every((f, i) => f.reads > readsPerFile[i]), `both tiles read again since the first view: ${readsPerFile} -> ${r.files.map((f) => f.reads)}`);

        // Touch: two fingers apart zoom in. Fly: F, then W held moves the eye forward.
        const camera = () => browser.evaluate('(() => { const c = tamberViewer.controls; return { distance: c.distance, eye: c.eye.toArray(), forward: c.direction().toArray() }; })()');
        const touch = (type, points) => browser.page('Input.dispatchTouchEvent',
            { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
        const key = (type, k) => browser.page('Input.dispatchKeyEvent',
            { type, key: k, code: 'Key' + k.toUpperCase(), windowsVirtualKeyCode: k.toUpperCase().charCodeAt(0) });
        await browser.page('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 2 });
        const beforePinch = await camera();
        // Right of the panel, on the canvas alone.
        await touch('touchStart', [[500, 300], [600, 300]]);
        for (let i = 1; i <= 5; ++i) await touch('touchMove', [[500 - i * 15, 300], [600 + i * 15, 300]]);
        await touch('touchEnd', []);
        const afterPinch = await camera();
        check(afterPinch.distance < beforePinch.distance * 0.8, `a pinch zooms in: distance ${beforePinch.distance.toFixed(1)} -> ${afterPinch.distance.toFixed(1)}`);
        await key('keyDown', 'f');
        await key('keyUp', 'f');
        // W held until the eye has moved (frames may be slow to come on a busy machine).
        const forwardBy = (c) => c.eye.reduce((sum, v, i) => sum + (v - afterPinch.eye[i]) * afterPinch.forward[i], 0);
        await key('keyDown', 'w');
        await until(async () => forwardBy(await camera()) > 1, 120, 'W to move the eye').catch(() => {});
        await key('keyUp', 'w');
        const moved = forwardBy(await camera());
        check(await browser.evaluate('tamberViewer.controls.fly') && moved > 0, `fly mode: W moves the eye forward (${moved.toFixed(2)})`);
        r = await settle('after flying');
        check(r.shown <= r.budget && r.errors === 0, 'flying keeps the budget and fails no request');

        await checkMeasureFormats(browser);
        await checkAddressParsing(browser);
        await checkBandPlanning(browser);
        await checkViews(browser, { report, settle, shot, started });
        await checkCollection(browser, work, { report, settle });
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

// The two tiles as a collection of two parts, one of them gone: the page
// shows the overview and the part that is there, and its status line names
// the one that is not.
async function checkCollection(browser, work, { report, settle }) {
    const folder = path.join(work, 'collection');
    const plan = path.join(folder, 'plan.json');
    execFileSync('mkdir', ['-p', folder]);
    run('plan', path.join(work, 'tile0.las'), path.join(work, 'tile1.las'), '--parts', '2', '-o', plan);
    for (const part of ['0', '1']) run('import', '--plan', plan, '--part', part);
    run('collect', plan, '--overview-points', '20000');
    rmSync(path.join(folder, 'part-001.pcg'));
    const { server, url } = await startServer([path.join(folder, 'collection.json')]);
    try {
        await browser.page('Page.navigate', { url });
        const r = await settle('the collection');
        const status = await until(async () => {
            const text = await browser.evaluate(`document.getElementById('status').textContent`);
            return text.includes('part 1 (part-001.pcg) is missing') && text.includes('1 of 2 parts in detail') ? text : null;
        }, 30, 'the status line to name the missing part').catch(() => null);
        check(r.shown > 0 && r.errors === 0 && status,
              `a collection with a part gone: ${r.shown} points shown, the status line says ${status}`);
    } finally {
        server.kill('SIGTERM');
    }
}

// The measurements' values and units on fixed points, through the page's
// own module: lengths and areas in the unit named, and in a geographic
// system positions in degrees to eight decimals and lengths on the ground
// in metres. The references for degrees are the usual series for the
// length of a degree of latitude and of longitude at 45 degrees north.
async function checkMeasureFormats(browser) {
    const latitudeDegree = 111132.954 - 1.175;             // 559.822 cos 90° is 0
    const longitudeDegree = (111412.84 + 93.5 - 0.118) * Math.SQRT1_2;  // cos 135° and cos 225° are -cos 45°
    const cases = [
        { kind: 'point', points: [[-123.123456789, 45, 100.25]], unit: 'deg',
          text: ['point -123.12345679, 45.00000000 deg, z 100.250'] },
        { kind: 'point', points: [[1000.5, 2000.25, 30]], unit: 'US ft', text: ['point 1000.500, 2000.250, 30.000 US ft'] },
        { kind: 'distance', points: [[0, 0, 0], [3, 4, 12]], unit: 'm', distance: 13,
          text: ['distance 13.000 m', 'dx 3.000, dy 4.000, dz 12.000 m'] },
        { kind: 'distance', points: [[10, 10, 1], [7, 6, 1]], unit: '', distance: 5, text: ['distance 5.000 (dx -3.000, dy -4.000, dz 0.000)'] },
        { kind: 'distance', points: [[-123, 44.9995, 0], [-123, 45.0005, 0]], unit: 'deg', distance: latitudeDegree * 0.001,
          text: ['dx 0.00000000 deg, dy 0.00100000 deg'] },
        { kind: 'distance', points: [[-123.0005, 45, 0], [-122.9995, 45, 0]], unit: 'deg', distance: longitudeDegree * 0.001,
          text: [' m (dx 0.00100000 deg'] },
        { kind: 'height', points: [[0, 0, 5], [3, 4, 2.5]], unit: 'ft', text: ['height difference -2.500 ft (horizontal 5.000 ft)'] },
        { kind: 'area', points: [[0, 0, 0], [2, 0, 1], [2, 3, 5], [0, 3, 0]], unit: 'm', area: 6,
          text: ['area 6.000 m² in plan (4 points, perimeter 10.000 m)'] },
        { kind: 'area', points: [[5, 5, 0], [5, 9, 0], [8, 5, 0]], unit: 'US ft', area: 6, text: ['area 6.000 US ft²', 'perimeter 12.000 US ft'] },
        { kind: 'area', points: [[-123.0005, 44.9995, 0], [-122.9995, 44.9995, 0], [-122.9995, 45.0005, 0], [-123.0005, 45.0005, 0]],
          unit: 'deg', area: latitudeDegree * longitudeDegree * 1e-6, text: [' m² in plan'] },
    ];
    const results = await browser.evaluate(`import('./measure.js').then((m) =>
        ${JSON.stringify(cases)}.map((c) => m.measure(c.kind, c.points, c.unit)))`);
    cases.forEach((c, i) => {
        const { text, values } = results[i];
        const close = (got, want) => want === undefined || Math.abs(got - want) <= 1e-3 + 1e-5 * want;
        check(c.text.every((t) => text.includes(t)) && close(values.distance, c.distance) && close(values.area, c.area),
              `${c.kind} in "${c.unit}": "${text}" ${JSON.stringify(values)}`);
    });
}

// The page's address, read and written through the page's own module: a
// well-formed camera, budget and projection are taken, anything else is
// left alone, and what the page writes it reads back.
async function checkAddressParsing(browser) {
    const none = { eye: null, target: null, budget: null };
    const cases = [
        ['#eye=1,2,3&target=4.5,-5,6e2&budget=100', { eye: [1, 2, 3], target: [4.5, -5, 600], budget: 100 }],
        ['eye=1,2,3&target=4,5,6&projection=ortho', { eye: [1, 2, 3], target: [4, 5, 6], budget: null, orthographic: true }],
        ['#projection=perspective&budget=7', { ...none, budget: 7, orthographic: false }],
        ['#eye=1,2,3&target=1,2,3&budget=5', { ...none, budget: 5 }],  // eye at the target
        ['#eye=1,2&target=4,5,6', none],
        ['#eye=1,2,3,4&target=4,5,6', none],
        ['#eye=1,,3&target=4,5,6', none],
        ['#eye=nan,2,3&target=4,5,6', none],
        ['#eye=1,2,3&target=4,Infinity,6', none],
        ['#eye=1,2,3', none],  // no target
        ['#budget=0', none],
        ['#budget=-5', none],
        ['#budget=1e5', none],
        ['#budget=12.5', none],
        ['#projection=fisheye', none],
        ['', none],
    ];
    const results = await browser.evaluate(`import('./views.js').then((v) =>
        ${JSON.stringify(cases.map((c) => c[0]))}.map((hash) => v.parseAddress(hash)))`);
    cases.forEach(([hash, want], i) => {
        const got = results[i];
        const same = ['eye', 'target', 'budget', 'orthographic'].every((k) => JSON.stringify(got[k]) === JSON.stringify(want[k]));
        check(same, `the address "${hash}" reads as ${JSON.stringify(got)}`);
    });
    const camera = { eye: [500112.123456, -0.5, 12], target: [1e6 + 0.25, 2, -3.75], budget: 123456, orthographic: true };
    const back = await browser.evaluate(`import('./views.js').then((v) => v.parseAddress(v.formatAddress(${JSON.stringify(camera)}, 4)))`);
    check(JSON.stringify(back) === JSON.stringify({ ...camera, eye: [500112.1235, -0.5, 12] }),
          `a written address reads back: ${JSON.stringify(back)}`);
}

// The page's distance bands and spacing, through its own module, on
// fixed scenes: the ground seen from 60 m looking 2 km ahead is cut in three
// nested bands whose budgets add up, nearest largest, none above what it
// holds while another can take more; views without depth to share are read
// whole; a wall's spacing on screen is its points' spacing, half by half.
async function checkBandPlanning(browser) {
    const results = await browser.evaluate(`import('./bands.js').then((b) => {
        const sub = (a, c) => a.map((v, i) => v - c[i]), dot = (a, c) => a.reduce((s, v, i) => s + v * c[i], 0);
        const unit = (a) => a.map((v) => v / Math.hypot(...a));
        const cross = (a, c) => [a[1] * c[2] - a[2] * c[1], a[2] * c[0] - a[0] * c[2], a[0] * c[1] - a[1] * c[0]];
        // A camera of 55 degrees at an aspect of 1.6 (orthographic: 500 high), up along z.
        const view = (eye, target, orthographic = false) => {
            const forward = unit(sub(target, eye)), right = unit(cross(forward, [0, 0, 1])), up = cross(right, forward);
            const t = Math.tan(55 * Math.PI / 360);
            return { eye, forward, near: 1, far: 6000, orthographic, inside: (x, y, z) => {
                const d = [x - eye[0], y - eye[1], z - eye[2]], depth = dot(d, forward);
                const half = orthographic ? 250 : depth * t;
                return depth > 0 && Math.abs(dot(d, right)) <= half * 1.6 && Math.abs(dot(d, up)) <= half;
            } };
        };
        const ground = [];
        for (let x = 0; x <= 5000; x += 25) for (let y = -3000; y <= 3000; y += 25) ground.push(x, y, 0);
        const wall = [];
        for (let x = -40; x <= 40; x += 2) for (let z = -20; z <= 20; z += 2) wall.push(x, 0, z);
        const ahead = view([0, 0, 60], [2000, 0, 0]);
        const cases = {
            ground: b.planBands(ahead, ground, 1000, 200000, 3),
            nearCapped: b.planBands(ahead, ground, 20, 200000, 3),
            allCapped: b.planBands(ahead, ground, 2, 200000, 3),
            orthographic: b.planBands(view([0, 0, 60], [2000, 0, 0], true), ground, 1000, 12345, 3),
            few: b.planBands(ahead, ground.slice(0, 60), 1000, 12345, 3),
            wall: b.planBands(view([0, -100, 0], [0, 0, 0]), wall, 10, 12345, 3),
            one: b.planBands(ahead, ground, 1000, 12345, 1),
        };
        cases.less = b.shareBands(cases.ground, 50000);
        // A wall 100 m ahead seen straight on, 400 x 400 px (3.46 px a metre): 1 m apart left, 0.5 m right.
        const perUnit = 200 / Math.tan(Math.PI / 6);
        const project = (x, y, z) => {
            const depth = y + 100, px = 200 + x * perUnit / depth, py = 200 - z * perUnit / depth;
            return px >= 0 && px < 400 && py >= 0 && py < 400 ? [px, py, depth] : null;
        };
        const map = new b.SpacingMap(400, 400, project, (d) => perUnit / d, (add) => {
            for (let x = -40; x <= 0; x += 1) for (let z = -40; z <= 40; z += 1) add(x, 0, z, 1);
            for (let x = 0.25; x <= 40; x += 0.5) for (let z = -40; z <= 40; z += 0.5) add(x, 0, z, 1);
        });
        const empty = new b.SpacingMap(400, 400, () => null, (d) => perUnit / d, (add) => add(0, 0, 0, 1));
        return { cases, left: map.at(100, 200), right: map.at(300, 200), above: map.at(100, 5), median: map.median,
                 empty: empty.median };
    })`);
    const { cases } = results;
    const sum = (bands) => bands.reduce((s, band) => s + band.budget, 0);
    const g = cases.ground;
    check(g.length === 3 && g[0].near === 1 && g[2].far === 6000 && g[0].far === g[1].near && g[1].far === g[2].near &&
          sum(g) === 200000 && g[0].budget > g[1].budget && g[1].budget > g[2].budget && g.every((b) => b.budget <= b.capacity),
          `the ground ahead in three nested bands, nearest largest: ${JSON.stringify(g.map((b) => [Math.round(b.far), b.budget]))}`);
    const n = cases.nearCapped, a = cases.allCapped;
    check(n.length === 3 && n[0].budget === n[0].capacity && sum(n) === 200000 && sum(a) === 200000 &&
          a.every((b) => b.budget >= b.capacity),
          `a band takes no more than it holds while others can: ${JSON.stringify(n.map((b) => [b.budget, b.capacity]))}, ` +
          `${JSON.stringify(a.map((b) => [b.budget, b.capacity]))}`);
    for (const name of ['orthographic', 'few', 'wall', 'one']) {
        const c = cases[name];
        check(c.length === 1 && c[0].near === 1 && c[0].far === 6000 && c[0].budget === 12345,
              `${name}: read whole (${JSON.stringify(c)})`);
    }
    check(sum(cases.less) === 50000 && cases.less.every((b, i) => b.budget <= g[i].budget),
          `the same bands under a smaller budget: ${JSON.stringify(cases.less.map((b) => b.budget))}`);
    const near = (v, want) => Math.abs(v - want) <= want * 0.25;
    check(near(results.left, 1) && near(results.right, 0.5) && results.above === results.median && results.empty === 0,
          `the spacing where the points fall: ${results.left.toFixed(3)} and ${results.right.toFixed(3)} m, ` +
          `${results.above.toFixed(3)} (the median) where none fall, ${results.empty} with none in view`);
}

// The named views, by button and by key: each looks along its axis at the
// middle of the scene with all of the scene's box on the canvas; the
// orthographic camera is read by the server and shows the scene; "fit"
// brings a scene zoomed into and turned away back whole. Then the address:
// it follows the camera, a fresh page opened at it shows the same picture,
// and changing it moves the camera.
async function checkViews(browser, { report, settle, shot, started }) {
    const press = async (k) => {
        const code = /[0-9]/.test(k) ? 'Digit' + k : 'Key' + k.toUpperCase();
        for (const type of ['keyDown', 'keyUp']) {
            await browser.page('Input.dispatchKeyEvent', { type, key: k, code, windowsVirtualKeyCode: k.toUpperCase().charCodeAt(0) });
        }
    };
    const clickButton = (id) => browser.evaluate(`(document.getElementById('${id}').click(), true)`);
    // The scene box's corners on the canvas, in pixels, by the page's
    // camera once a frame has placed it.
    const corners = () => browser.evaluate(`new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))).then(() => {
        const v = tamberViewer, out = [];
        for (let i = 0; i < 8; ++i) {
            const p = new v.camera.position.constructor(i & 1 ? v.box.max.x : v.box.min.x, i & 2 ? v.box.max.y : v.box.min.y,
                                                        i & 4 ? v.box.max.z : v.box.min.z).project(v.camera);
            out.push([(p.x + 1) / 2 * innerWidth, (1 - p.y) / 2 * innerHeight]);
        }
        return out; })`);
    const framed = async () => {
        const c = await corners();
        const xs = c.map((p) => p[0]), ys = c.map((p) => p[1]);
        const inside = c.every(([x, y]) => x >= -1 && x <= 801 && y >= -1 && y <= 501);
        const fill = Math.max((Math.max(...xs) - Math.min(...xs)) / 800, (Math.max(...ys) - Math.min(...ys)) / 500);
        return { inside, fill };
    };
    const centre = await browser.evaluate('tamberViewer.centre.toArray().map((v, i) => v + tamberViewer.origin[i])');
    const views = [
        { name: 'top', key: '1', forward: [0, 0, -1] },
        { name: 'front', key: '2', forward: [0, 1, 0] },
        { name: 'side', key: '3', forward: [-1, 0, 0] },
        { name: 'back', key: '4', forward: [0, -1, 0] },
    ];
    const along = (camera, v) => camera.forward.reduce((sum, c, i) => sum + c * v.forward[i], 0);
    for (const v of views) {
        await clickButton('view-' + v.name);
        const r = await settle(`the ${v.name} view`);
        const off = Math.hypot(...r.camera.target.map((c, i) => c - centre[i]));
        const f = await framed();
        const lit = litFraction(await shot());
        check(along(r.camera, v) > 0.999 && off < 1e-6 && f.inside && f.fill > 0.5 && lit > 0.01,
              `the ${v.name} button: looking along ${r.camera.forward.map((c) => c.toFixed(3))} at the middle, ` +
              `the scene on the canvas (${f.inside}, ${(f.fill * 100).toFixed(0)} % across), ${(lit * 100).toFixed(1)} % lit`);
    }
    for (const v of [...views].reverse()) {
        await press(v.key);
        const r = await report();
        check(along(r.camera, v) > 0.999, `key ${v.key}: the ${v.name} view (${r.camera.forward.map((c) => c.toFixed(3))})`);
    }

    // Orthographic, from the top: the server reads its box-shaped view.
    await clickButton('view-top');
    const perspectiveShot = await shot();
    await press('p');
    let r = await settle('the orthographic top view');
    const orthoShot = await shot();
    const f = await framed();
    check(r.camera.orthographic && r.errors === 0 && r.selected > 0.9 * r.budget && f.inside && litFraction(orthoShot) > 0.03 &&
          changedFraction(perspectiveShot, orthoShot) > 0.02,
          `orthographic: ${r.selected} of ${r.budget} read, the scene on the canvas (${(f.fill * 100).toFixed(0)} % across), ` +
          `${(changedFraction(perspectiveShot, orthoShot) * 100).toFixed(1)} % changed from perspective`);
    await clickButton('projection');
    check(!(await report()).camera.orthographic, 'the projection button goes back to perspective');

    // Zoomed in and turned away, then fit by its button and by Z.
    for (const fit of [() => clickButton('fit'), () => press('z')]) {
        await browser.drag([400, 250], [480, 200], 6);
        await browser.evaluate('(tamberViewer.controls.zoom(0.1), true)');
        const away = await framed();
        await fit();
        r = await settle('after fitting');
        const back = await framed();
        check(!away.inside && back.inside && back.fill > 0.5,
              `fit to the scene: zoomed in the box was off the canvas (${away.inside}), fit it is on it, ${(back.fill * 100).toFixed(0)} % across`);
    }

    // The address follows the camera (it is written a little after a move).
    const parse = (hash) => {
        const p = new URLSearchParams(hash.replace(/^#/, ''));
        return { eye: (p.get('eye') || '').split(',').map(Number), target: (p.get('target') || '').split(',').map(Number),
                 budget: Number(p.get('budget')), ortho: p.get('projection') === 'ortho' };
    };
    const near = (a, b, tolerance) => a.length === b.length && a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
    await browser.drag([400, 250], [450, 270], 5);
    r = await until(async () => {
        const s = await report();
        const a = parse(s.camera.address);
        return near(a.eye, s.camera.eye, 1e-3) && near(a.target, s.camera.target, 1e-3) && a.budget === s.budget ? s : null;
    }, 30, 'the address to follow the camera');
    check(true, `the address follows the camera: ${r.camera.address}`);

    // A fresh page opened at that address shows the same picture.
    r = await settle('before sharing the view');
    const shared = r.camera.address;
    const sharedShot = await shot();
    await browser.page('Page.navigate', { url: 'about:blank' });
    await until(() => browser.evaluate('location.href === "about:blank"'), 30, 'the blank page');
    await browser.page('Page.navigate', { url: started.url + shared });
    r = await settle('the shared view');
    const a = parse(shared);
    const same = changedFraction(sharedShot, await shot());
    check(near(r.camera.eye, a.eye, 1e-3) && near(r.camera.target, a.target, 1e-3) && r.budget === a.budget && same < 0.02,
          `a page opened at ${shared} shows the same view (${(same * 100).toFixed(2)} % of the pixels differ)`);

    // Changing the address moves the camera, sets the budget and the projection.
    const eye = centre.map((v, i) => v + [150, -120, 90][i]);
    const wanted = `#eye=${eye.join(',')}&target=${centre.join(',')}&budget=40000&projection=ortho`;
    await browser.evaluate(`(location.hash = ${JSON.stringify(wanted)}, true)`);
    r = await settle('the changed address');
    check(near(r.camera.eye, eye, 1e-6) && near(r.camera.target, centre, 1e-6) && r.budget === 40000 && r.camera.orthographic &&
          r.selected <= 40000 && r.shown > 0,
          `the changed address moved the camera: eye ${r.camera.eye.map((v) => v.toFixed(2))}, budget ${r.budget}, ${r.selected} selected`);
}

main().then(
    () => process.exit(failures ? 1 : 0),
    (error) => {
        console.log('FAIL', error.message || error);
        process.exit(1);
    });
