// How long the viewer takes to receive a full answer, by the page's own
// timings, in headless Chromium: `tamber serve FILE` at a fixed budget, then
// ROUNDS times a small orbit and the full answer that follows it at rest.
// Prints the medians of the engine's read, the time from the request to the
// last point, and of that the time spent on the page's thread taking the
// bytes in (headless Chromium draws with a software renderer, whose frames
// hold up the stream: the receive time there is mostly drawing).
//
//   node viewer_timing.mjs PATH/TO/tamber FILE.pcg [BUDGET] [ROUNDS]
import { spawn } from 'node:child_process';
import { Browser, findChromium } from './chromium.mjs';

const [tamber, file, budgetText = '2000000', roundsText = '9'] = process.argv.slice(2);
const chromium = findChromium();
if (!tamber || !file || !chromium) {
    console.error('usage: node viewer_timing.mjs PATH/TO/tamber FILE.pcg [BUDGET] [ROUNDS] (Chromium on PATH or $TAMBER_CHROMIUM)');
    process.exit(2);
}
const budget = Number(budgetText), rounds = Number(roundsText);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const server = spawn(tamber, ['serve', file, '--port', '0', '--budget', String(budget), '--max-budget', String(budget)],
                     { stdio: ['ignore', 'pipe', 'inherit'] });
let out = '';
server.stdout.on('data', (d) => (out += d));
let browser = null;
try {
    while (!/serving at (\S+)/.test(out)) {
        if (server.exitCode !== null) throw new Error('tamber serve ended: ' + out);
        await sleep(50);
    }
    browser = await Browser.launch(chromium, { width: 1200, height: 800 });
    await browser.page('Page.navigate', { url: /serving at (\S+)/.exec(out)[1] });
    const report = () => browser.evaluate('window.tamberViewer ? tamberViewer.report() : { failed: window.tamberViewerError || "" }');
    const settle = async () => {
        for (;;) {
            const r = await report();
            if (r.failed) throw new Error('the page did not start: ' + r.failed);
            if (r.settled && r.frames > 2) return r;
            await sleep(50);
        }
    };
    const rows = [];
    let r = await settle();
    for (let i = 0; i < rounds; ++i) {
        const before = r.files[0].reads;
        await browser.drag([600, 400], [600 + (i % 2 ? -4 : 4), 400], 2);
        do r = await settle(); while (r.files[0].reads <= before);
        const f = r.files[0];
        rows.push({ points: f.selected, read: f.readSeconds * 1000, receive: f.receiveSeconds * 1000, handle: f.handleSeconds * 1000 });
    }
    const median = (k) => rows.map((x) => x[k]).sort((a, b) => a - b)[rows.length >> 1];
    console.log(`${median('points')} points: engine read ${median('read').toFixed(1)} ms, received in ${median('receive').toFixed(0)} ms, ` +
                `of which ${median('handle').toFixed(1)} ms on the page's thread (medians of ${rounds})`);
} finally {
    if (browser) await browser.close();
    server.kill('SIGTERM');
}
