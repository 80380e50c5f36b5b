// What the browser tests and benchmarks of the viewer share: `tamber serve`
// started on a free port, and the page's own report, settling and bare
// screenshots.
import { spawn } from 'node:child_process';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts `tamber serve` with `args`; resolves once it prints its address.
export async function startServe(tamber, args) {
    const server = spawn(tamber, ['serve', ...args, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    server.stdout.on('data', (d) => (out += d));
    server.stderr.on('data', (d) => (out += d));
    for (let i = 0; i < 2400 && !/serving at (\S+)/.test(out); ++i) {
        if (server.exitCode !== null) throw new Error('tamber serve ended: ' + out);
        await sleep(50);
    }
    const found = /serving at (\S+)/.exec(out);
    if (!found) throw new Error('tamber serve printed no address: ' + out);
    return { server, url: found[1] };
}

// The page's report, a wait for its view to settle (every read of the
// current camera and budget done, a few frames drawn) of at most `seconds`,
// and a screenshot of the canvas alone (PNG bytes), without the panel,
// legend and status over it.
export function viewerPage(browser, seconds = 180) {
    const report = () => browser.evaluate('window.tamberViewer ? tamberViewer.report() : { failed: window.tamberViewerError || null }');
    const settle = async (what) => {
        for (let i = 0; i < seconds * 10; ++i) {
            const r = await report();
            if (r.failed) throw new Error('the page did not start: ' + r.failed);
            if (r.settled && r.frames > 2) return r;
            await sleep(100);
        }
        throw new Error(`the view did not settle (${what}): ${JSON.stringify(await report())}`);
    };
    const shot = async () => {
        await browser.evaluate('document.body.classList.add("bare"); new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
        const bytes = await browser.screenshot();
        await browser.evaluate('document.body.classList.remove("bare")');
        return bytes;
    };
    return { report, settle, shot };
}
