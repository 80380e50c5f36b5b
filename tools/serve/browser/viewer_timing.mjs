// How long the viewer takes to receive a full answer, by the page's own
// timings, in headless Chromium: `tamber serve FILE` at a fixed budget, then
// ROUNDS times a small orbit and the full answer that follows it at rest.
// Prints the medians of the engine's read, the time from the request to the
// last point, and of that the time spent on the page's thread taking the
// bytes in (headless Chromium draws with a software renderer, whose frames
// hold up the stream: the receive time there is mostly drawing).
//
//   node viewer_timing.mjs PATH/TO/tamber FILE.pcg [BUDGET] [ROUNDS]
import { Browser, findChromium } from './chromium.mjs';
import { startServe, viewerPage } from './viewer_page.mjs';

const [tamber, file, budgetText = '2000000', roundsText = '9'] = process.argv.slice(2);
const chromium = findChromium();
if (!tamber || !file || !chromium) {
    console.error('usage: node viewer_timing.mjs PATH/TO/tamber FILE.pcg [BUDGET] [ROUNDS] (Chromium on PATH or $TAMBER_CHROMIUM)');
    process.exit(2);
}
const budget = Number(budgetText), rounds = Number(roundsText);

let server = null;
let browser = null;
try {
    let url;
    ({ server, url } = await startServe(tamber, [file, '--budget', String(budget), '--max-budget', String(budget)]));
    browser = await Browser.launch(chromium, { width: 1200, height: 800 });
    await browser.page('Page.navigate', { url });
    const { settle } = viewerPage(browser, 600);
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
    if (server) server.kill('SIGTERM');
}
