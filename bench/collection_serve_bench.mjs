// `tamber serve` of a collection of many small parts: how soon the page
// shows its first picture, and the server's memory as views visit every
// part, at two bounds on the parts open at once.
//
//   node bench/collection_serve_bench.mjs [TAMBER] [PARTS] [POINTS_A_PART]
//
// Writes PARTS LAS tiles of 100 m x 100 m side by side (POINTS_A_PART each,
// default 1,000 x 3,000), builds them as a collection of one part a tile
// (plan, the parts' imports six at a time, collect with its default
// overview), then for each bound: starts `tamber serve`, opens the page in
// headless Chromium and times it from the navigation to the first points
// shown and to the full answer; then asks for a close view above every
// part in turn, twice over (straight over HTTP), and reads the server's
// resident size (VmRSS) and its peak (VmHWM) after the first tenth of the
// parts and after each pass. Last, for comparison, the server's size with
// the part files named one by one, every one open. The folder is removed at
// the end (about 0.2 GB at the defaults).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Browser, findChromium } from '../tools/serve/browser/chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [tamber = path.join(here, '..', 'build', 'tamber'), partsText = '1000', pointsText = '3000'] =
    process.argv.slice(2);
const parts = Number(partsText), perPart = Number(pointsText);
const chromium = findChromium();
if (!chromium) {
    console.log('collection_serve_bench: no Chromium (set $TAMBER_CHROMIUM); nothing to measure');
    process.exit(0);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const kTile = 100;

// A LAS 1.2 tile of point format 2: a rolling ground, its colour by tile.
function writeTile(file, column, row, points, seed) {
    const header = 227, record = 26;
    const bytes = Buffer.alloc(header + points * record);
    const x0 = 500000 + column * kTile, y0 = 5400000 + row * kTile;
    let s = seed >>> 0;
    const random = () => ((s = (s * 1664525 + 1013904223) >>> 0) / 4294967296);
    const ground = (x, y) => 100 + 8 * Math.sin(x / 170) + 6 * Math.cos(y / 230);
    bytes.write('LASF', 0, 'latin1');
    bytes.writeUInt8(1, 24), bytes.writeUInt8(2, 25);
    bytes.writeUInt16LE(header, 94), bytes.writeUInt32LE(header, 96), bytes.writeUInt32LE(0, 100);
    bytes.writeUInt8(2, 104), bytes.writeUInt16LE(record, 105), bytes.writeUInt32LE(points, 107);
    bytes.writeUInt32LE(points, 111);
    for (const [i, v] of [0.01, 0.01, 0.01, x0, y0, 0].entries()) bytes.writeDoubleLE(v, 131 + 8 * i);
    let zMin = Infinity, zMax = -Infinity;
    for (let i = 0; i < points; ++i) {
        const x = x0 + random() * kTile, y = y0 + random() * kTile, z = ground(x, y) + random() * 0.5;
        zMin = Math.min(zMin, z), zMax = Math.max(zMax, z);
        const at = header + i * record;
        bytes.writeInt32LE(Math.round((x - x0) * 100), at);
        bytes.writeInt32LE(Math.round((y - y0) * 100), at + 4);
        bytes.writeInt32LE(Math.round(z * 100), at + 8);
        bytes.writeUInt16LE(1000, at + 12);
        bytes.writeUInt8(0x09, at + 14), bytes.writeUInt8(2, at + 15);
        bytes.writeUInt16LE(((column * 37) % 256) << 8, at + 20);
        bytes.writeUInt16LE(((row * 59) % 256) << 8, at + 22);
        bytes.writeUInt16LE(160 << 8, at + 24);
    }
    for (const [i, v] of [x0 + kTile, x0, y0 + kTile, y0, zMax, zMin].entries()) bytes.writeDoubleLE(v, 179 + 8 * i);
    writeFileSync(file, bytes);
}

function run(args) {
    const r = spawnSync(tamber, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
    if (r.status !== 0) throw new Error(`tamber ${args.slice(0, 3).join(' ')} failed: ${r.stderr}`);
    return r.stdout;
}

// Runs `jobs` (argument lists) `width` at a time.
async function runAll(jobs, width) {
    let next = 0;
    const one = async () => {
        while (next < jobs.length) {
            const args = jobs[next++];
            await new Promise((resolve, reject) => {
                const child = spawn(tamber, args, { stdio: ['ignore', 'ignore', 'pipe'] });
                let err = '';
                child.stderr.on('data', (d) => (err += d));
                child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`${args.join(' ')}: ${err}`))));
            });
        }
    };
    await Promise.all(Array.from({ length: width }, one));
}

function memory(pid) {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kb = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)[1]);
    return { rss: kb('VmRSS') / 1024, peak: kb('VmHWM') / 1024 };
}

async function serveAndMeasure(collectionPath, collection, openParts) {
    const server = spawn(tamber, ['serve', collectionPath, '--port', '0', '--open-parts', String(openParts)],
                         { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    server.stdout.on('data', (d) => (out += d));
    server.stderr.on('data', () => {});
    let browser = null;
    try {
        const started = performance.now();
        while (!/serving at (\S+)/.test(out)) {
            if (server.exitCode !== null) throw new Error('tamber serve ended: ' + out);
            await sleep(5);
        }
        const serving = performance.now() - started;
        const url = /serving at (\S+)/.exec(out)[1];
        const atStart = memory(server.pid);
        browser = await Browser.launch(chromium, { width: 1200, height: 800 });
        const navigated = performance.now();
        await browser.page('Page.navigate', { url });
        let first = 0, settled = 0, r = null;
        for (;;) {
            r = await browser.evaluate('window.tamberViewer ? tamberViewer.report() : { failed: window.tamberViewerError || "" }');
            if (r.failed) throw new Error('the page did not start: ' + r.failed);
            const now = performance.now() - navigated;
            if (!first && r.shown > 0) first = now;
            if (r.settled && r.shown > 0) {
                settled = now;
                break;
            }
            await sleep(10);
        }
        const shownFirst = r.shown;
        await browser.close();
        browser = null;
        const afterPage = memory(server.pid);

        // A close view above every part in turn.
        const sweep = [];
        const views = collection.parts.map((p) => {
            const cx = (p.bounds.min[0] + p.bounds.max[0]) / 2, cy = (p.bounds.min[1] + p.bounds.max[1]) / 2;
            const z = p.bounds.max[2];
            return `${url}api/points?file=0&eye=${cx},${cy - 60},${z + 150}&target=${cx},${cy},${z}&up=0,0,1` +
                   `&fov=55&aspect=1.5&near=1&far=2000&budget=2000000`;
        });
        let answers = 0;
        const swept = performance.now();
        for (let pass = 0; pass < 2; ++pass) {
            for (let i = 0; i < views.length; ++i) {
                const response = await fetch(views[i]);
                if (!response.ok) throw new Error(`view ${i}: ${response.status} ${await response.text()}`);
                await response.arrayBuffer();
                answers += 1;
                if (answers === Math.ceil(views.length / 10) || answers % views.length === 0)
                    sweep.push({ after: answers, ...memory(server.pid) });
            }
        }
        const sweepSeconds = (performance.now() - swept) / 1000;
        const listing = await (await fetch(`${url}api/files`)).json();
        return { serving, first, settled, shownFirst, atStart, afterPage, sweep, sweepSeconds, answers,
                 open: listing.files[0].collection.open };
    } finally {
        if (browser) await browser.close();
        server.kill('SIGTERM');
    }
}

const folder = mkdtempSync(path.join(process.env.TMPDIR || tmpdir(), 'tamber-collection-bench-'));
try {
    const columns = Math.ceil(Math.sqrt(parts));
    const tiles = [];
    const built = performance.now();
    for (let i = 0; i < parts; ++i) {
        const file = path.join(folder, `t${String(i).padStart(5, '0')}.las`);
        writeTile(file, i % columns, Math.floor(i / columns), perPart, i + 1);
        tiles.push(file);
    }
    const plan = path.join(folder, 'plan.json');
    run(['plan', ...tiles, '--parts', String(parts), '-o', plan, '-q']);
    await runAll(Array.from({ length: parts }, (_, i) => ['import', '--plan', plan, '--part', String(i), '--threads', '1', '-q']), 6);
    run(['collect', plan, '-q']);
    const collectionPath = path.join(folder, 'collection.json');
    const collection = JSON.parse(readFileSync(collectionPath, 'utf8'));
    console.log(`${parts} parts of ${perPart} points (${collection.points} in all, overview ` +
                `${collection.overview.points}) built in ${((performance.now() - built) / 1000).toFixed(1)} s`);
    for (const openParts of [8, 64]) {
        const m = await serveAndMeasure(collectionPath, collection, openParts);
        const mb = (v) => v.toFixed(0);
        console.log(`--open-parts ${openParts}: serving ${m.serving.toFixed(0)} ms after start (RSS ${mb(m.atStart.rss)} MB); ` +
                    `page: first points ${m.first.toFixed(0)} ms after the navigation, full answer ` +
                    `(${m.shownFirst} points) ${m.settled.toFixed(0)} ms; RSS ${mb(m.afterPage.rss)} MB`);
        for (const s of m.sweep) {
            console.log(`    after ${s.after} close views (one above each part in turn): RSS ${mb(s.rss)} MB, ` +
                        `peak ${mb(s.peak)} MB`);
        }
        console.log(`    ${m.answers} views in ${m.sweepSeconds.toFixed(1)} s; ${m.open} parts open at the end`);
    }
    // Beside it, the parts named one by one, every one of them open.
    const files = collection.parts.map((p) => path.join(folder, p.file));
    const server = spawn(tamber, ['serve', ...files, '--port', '0'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    server.stdout.on('data', (d) => (out += d));
    const started = performance.now();
    while (!/serving at/.test(out) && server.exitCode === null) await sleep(5);
    const ready = performance.now() - started;
    const m = memory(server.pid);
    server.kill('SIGTERM');
    console.log(`the ${parts} part files named one by one: serving ${ready.toFixed(0)} ms after start, ` +
                `RSS ${m.rss.toFixed(0)} MB with every file open`);
} finally {
    rmSync(folder, { recursive: true, force: true });
}
