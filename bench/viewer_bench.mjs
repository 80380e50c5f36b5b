// The viewer page in headless Chromium on a large real scan: how soon the
// page shows its first picture after the address is opened, and its frame
// rate at rest with 2,000,000 points shown.
//
//   node bench/viewer_bench.mjs [TAMBER] [SIDE] [SHARED_DATA_DIR] [RUNS]
//
// The scan is the shared data's autzen_trim.las laid out SIDE x SIDE times
// (default 30: 99 million points, 3.4 GB of LAS, imported and then removed;
// the PCG file, about 2 GB, is removed at the end). `tamber serve` serves it
// with a budget of 2,000,000 points. Each of RUNS (default 5) fresh page
// loads (about:blank for 2 s, then the address) records the time from the
// navigation to the first frame that drew points (the page's own frame
// time) and to the full answer; then, at rest with the full budget shown,
// the frames drawn over 5 s, with the distance bands and their splats and
// with one read of the whole view at the point size. Headless Chromium
// draws with a software renderer here (its name is printed): the frame
// rates are that renderer's, not a graphics card's.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Browser, findChromium } from '../tools/serve/browser/chromium.mjs';
import { writeTiledLas } from '../tools/serve/browser/tiled_las.mjs';
import { startServe, viewerPage } from '../tools/serve/browser/viewer_page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [tamber = path.join(here, '..', 'build', 'tamber'), sideText = '30',
       shared = path.join(here, '..', '..', 'shared', 'data'), runsText = '5'] = process.argv.slice(2);
const side = Number(sideText), runs = Number(runsText);
const source = path.join(shared, 'las', 'autzen_trim.las');
const chromium = findChromium();
if (!chromium || !existsSync(source)) {
    console.log(`viewer_bench: needs Chromium (or $TAMBER_CHROMIUM) and ${source}; nothing to measure`);
    process.exit(0);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const budget = 2000000;

const work = mkdtempSync(path.join(tmpdir(), 'tamber-viewer-bench-'));
let server = null, browser = null;
try {
    const las = path.join(work, 'tiles.las'), pcg = path.join(work, 'tiles.pcg');
    const started = performance.now();
    const points = writeTiledLas(source, las, side, side);
    execFileSync(tamber, ['-q', 'import', las, pcg], { stdio: 'inherit' });
    rmSync(las);
    console.log(`autzen_trim.las tiled ${side} x ${side}: ${points.toLocaleString('en-US')} points, written and imported ` +
                `in ${((performance.now() - started) / 1000).toFixed(1)} s`);

    let url;
    ({ server, url } = await startServe(tamber, [pcg, '--budget', String(budget), '--max-budget', String(budget)]));
    browser = await Browser.launch(chromium, { width: 1280, height: 720 });
    const page = viewerPage(browser, 600);
    console.log('renderer:', await browser.evaluate(
        `(() => { const gl = document.createElement('canvas').getContext('webgl2'); if (!gl) return 'none';
        const info = gl.getExtension('WEBGL_debug_renderer_info');
        return gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER); })()`));

    // Fresh page loads: the first picture and the full answer.
    const firsts = [], fulls = [];
    for (let run = 0; run < runs; ++run) {
        await browser.page('Page.navigate', { url: 'about:blank' });
        while (!(await browser.evaluate('location.href === "about:blank"'))) await sleep(20);
        await sleep(2000);  // the page before is gone, its memory and graphics too
        await browser.page('Page.navigate', { url });
        let first = 0, sample = 0;
        for (let i = 0; i < 6000 && !first; ++i) {
            [first, sample] = await browser.evaluate('window.tamberViewer ? [tamberViewer.stats.firstPicture, tamberViewer.stats.sampleReady] : [0, 0]');
            if (!first) await sleep(10);
        }
        const r = await page.settle('the first view');
        // Where the time before the first picture goes: the page's files and its first requests.
        const loads = await browser.evaluate(`performance.getEntriesByType("resource").slice(0, 16).map((e) =>
            [e.name.replace(/^.*\\/\\/[^/]*\\//, '').replace(/eye=.*budget=/, '...budget=').slice(0, 48),
             Math.round(e.startTime), Math.round(e.responseEnd)])`);
        console.log(`    ${loads.filter(([name]) => !name.includes('favicon')).map(([name, from, to]) =>
            `${name.replace(/\\?.*budget=(\\d+).*/, ' $1')} ${from}-${to}`).join(', ')}`);
        // The full answer is in once the page has settled: the time is the page's own.
        fulls.push(await browser.evaluate('performance.now()'));
        firsts.push(first);
        console.log(`  load ${run + 1}: first picture ${first.toFixed(0)} ms after the navigation ` +
                    `(the bands' sample in by ${sample.toFixed(0)} ms), ` +
                    `${r.shown.toLocaleString('en-US')} points shown by ${fulls.at(-1).toFixed(0)} ms (settled, polled)`);
    }
    console.log(`first picture: median ${median(firsts).toFixed(0)} ms of ${runs} loads (aim 500 ms); ` +
                `full ${budget.toLocaleString('en-US')}-point view settled by ${median(fulls).toFixed(0)} ms`);

    // At rest with the full budget shown: frames over 5 s.
    for (const [what, detail] of [['distance bands, splats', { bands: 3, adaptive: true }],
                                  ['one read, point size', { bands: 1, adaptive: false }]]) {
        await browser.evaluate(`(tamberViewer.setDetail(${JSON.stringify(detail)}), true)`);
        const r = await page.settle(what);
        await sleep(1000);
        const frames = await browser.evaluate('tamberViewer.stats.frames');
        await sleep(5000);
        const fps = ((await browser.evaluate('tamberViewer.stats.frames')) - frames) / 5;
        console.log(`at rest, ${what}: ${r.shown.toLocaleString('en-US')} points shown, ${fps.toFixed(1)} frames/s`);
    }
} finally {
    if (browser) await browser.close();
    if (server) server.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
}
