// Detail where it is seen, in both hosts. On a real scan laid out 7 x 7
// times (the shared data's autzen_trim.las: 5.39 million points over about
// 2.5 x 1.2 km, in feet), from 60 m above the ground looking 2 km ahead:
// - the lower third of the picture is at least 60 % covered at a budget of
//   200,000 points, in a `tamber view` PNG and in the page in headless
//   Chromium (one read of the whole view at a pixel or two a point covered
//   a few per cent);
// - at 5,000,000 points the middle third, the far field, keeps at least
//   half of the coverage that one read of the whole view gives there.
//
//   node near_field_test.mjs PATH/TO/tamber SHARED_DATA_DIR
// Exits 77 (skipped) without the shared scan; the page's part is left out
// (and said so) without Chromium.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Browser, findChromium } from './chromium.mjs';
import { decodePng } from './png.mjs';
import { writeTiledLas } from './tiled_las.mjs';
import { startServe, viewerPage } from './viewer_page.mjs';

const [tamber, shared] = process.argv.slice(2);
const source = path.join(shared || '', 'las', 'autzen_trim.las');
if (!shared || !existsSync(source)) {
    console.log(`no ${source}: skipped`);
    process.exit(77);
}

const kFeet = 1 / 0.3048;
let failures = 0;
function check(ok, what) {
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
    if (!ok) failures += 1;
}
const run = (...args) => execFileSync(tamber, ['-q', ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });

// The share of each third of the picture (top, middle, bottom) that is not
// `background`: any pixel a point covers differs from it, however dark the
// page's eye-dome light makes the edges of its splats.
function thirds(png, background) {
    const lit = [0, 0, 0];
    for (let y = 0; y < png.height; ++y) {
        for (let x = 0; x < png.width; ++x) {
            const i = y * png.width + x;
            const d = Math.max(...[0, 1, 2].map((k) => Math.abs(png.rgb[3 * i + k] - background[k])));
            if (d > 8) lit[Math.min(2, Math.floor((3 * y) / png.height))] += 1;
        }
    }
    return lit.map((n) => n / ((png.width * png.height) / 3));
}
const percent = (v) => `${(v * 100).toFixed(1)} %`;

async function main() {
    const work = mkdtempSync(path.join(tmpdir(), 'tamber-near-'));
    let server = null, browser = null, url = '';
    try {
        const las = path.join(work, 'tiles.las'), pcg = path.join(work, 'tiles.pcg');
        writeTiledLas(source, las, 7, 7);
        run('import', las, pcg);
        rmSync(las);
        const { extents } = JSON.parse(run('info', '--json', pcg));
        // 60 m above the ground (a little above the scan's lowest points),
        // 150 m in from its west edge, along the middle of a row of tiles,
        // looking east at the ground 2 km ahead.
        const ground = extents.min[2] + 10;
        const y = extents.min[1] + (extents.max[1] - extents.min[1]) * (3.5 / 7);
        const eye = [extents.min[0] + 150 * kFeet, y, ground + 60 * kFeet];
        const target = [eye[0] + 2000 * kFeet, y, ground];
        const width = 800, height = 500;

        // tamber view.
        const picture = (budget, ...extra) => {
            const png = path.join(work, `view-${budget}${extra.length ? '-before' : ''}.png`);
            run('view', pcg, '--png', png, '--width', String(width), '--height', String(height), '--budget', String(budget),
                '--eye', eye.join(','), '--target', target.join(','), '--fov', '55', '--no-legend', '--color', 'height', ...extra);
            return thirds(decodePng(readFileSync(png)), [0x16, 0x18, 0x1d]);
        };
        const near = picture(200000), nearBefore = picture(200000, '--bands', '1', '--point-size', '1');
        check(near[2] >= 0.6, `tamber view, 200,000 points: the lower third ${percent(near[2])} covered ` +
                              `(one read at 1 px: ${percent(nearBefore[2])})`);
        const far = picture(5000000), farBefore = picture(5000000, '--bands', '1', '--point-size', '1');
        check(far[1] >= 0.5 * farBefore[1], `tamber view, 5,000,000 points: the middle third ${percent(far[1])} covered ` +
                                            `(one read at 1 px: ${percent(farBefore[1])})`);

        // The page.
        const chromium = findChromium();
        if (!chromium) {
            console.log('no Chromium found (set TAMBER_CHROMIUM or put chromium on PATH): the page is left out');
            return;
        }
        ({ server, url } = await startServe(tamber, [pcg, '--budget', '200000', '--max-budget', '5000000']));
        browser = await Browser.launch(chromium, { width, height });
        await browser.page('Page.navigate', { url: `${url}#eye=${eye.join(',')}&target=${target.join(',')}&budget=200000` });
        const { settle, shot: screenshot } = viewerPage(browser, 300);
        let shots = 0;
        const shot = async () => {
            const bytes = await screenshot();
            if (process.env.TAMBER_KEEP) writeFileSync(path.join(work, `page-${++shots}.png`), bytes);
            return thirds(decodePng(bytes), [0x1b, 0x1e, 0x22]);
        };
        const page = async (budget, detail) => {
            await browser.evaluate(`(tamberViewer.setDetail(${JSON.stringify(detail)}), tamberViewer.setBudget(${budget}), true)`);
            const r = await settle(`${budget} points, ${JSON.stringify(detail)}`);
            return { r, lit: await shot() };
        };
        await settle('the first view');
        // Coloured by height: the scan's own colours are dark, some of them close to the background.
        await browser.evaluate(`(() => { const s = document.getElementById('colour'); s.value = 'height';
            s.dispatchEvent(new Event('change')); return true; })()`);
        const bands = { bands: 3, adaptive: true }, single = { bands: 1, adaptive: false };
        const pageNear = await page(200000, bands);
        const bandList = pageNear.r.files[0].bands.filter((b) => b.share > 0);
        check(bandList.length === 3 && pageNear.r.shown <= 200000 && pageNear.r.errors === 0,
              `the page reads 200,000 points in three bands: ${JSON.stringify(bandList)}`);
        const pageNearBefore = await page(200000, single);
        check(pageNear.lit[2] >= 0.6, `the page, 200,000 points: the lower third ${percent(pageNear.lit[2])} covered ` +
                                      `(one read at the point size: ${percent(pageNearBefore.lit[2])})`);
        const pageFar = await page(5000000, bands), pageFarBefore = await page(5000000, single);
        check(pageFar.r.shown <= 5000000 && pageFar.lit[1] >= 0.5 * pageFarBefore.lit[1],
              `the page, 5,000,000 points: the middle third ${percent(pageFar.lit[1])} covered ` +
              `(one read at the point size: ${percent(pageFarBefore.lit[1])}; ${pageFar.r.shown} points shown)`);
    } finally {
        if (browser) await browser.close();
        if (server) server.kill('SIGTERM');
        if (!process.env.TAMBER_KEEP) rmSync(work, { recursive: true, force: true });
        else console.log('kept', work);
    }
}

main().then(
    () => process.exit(failures ? 1 : 0),
    (error) => {
        console.log('FAIL', error.message || error);
        process.exit(1);
    });
