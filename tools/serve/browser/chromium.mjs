// Headless Chromium driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: JSON messages ended by a NUL byte on file
// descriptors 3 and 4), so the browser test needs Node and Chromium only.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

// The Chromium to use: $TAMBER_CHROMIUM, else the first of the usual names on PATH.
export function findChromium() {
    if (process.env.TAMBER_CHROMIUM) return existsSync(process.env.TAMBER_CHROMIUM) ? process.env.TAMBER_CHROMIUM : null;
    for (const dir of (process.env.PATH || '').split(':')) {
        for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
            const candidate = path.join(dir, name);
            if (dir && existsSync(candidate)) return candidate;
        }
    }
    return null;
}

export class Browser {
    static async launch(executable, { width = 960, height = 600 } = {}) {
        const profile = mkdtempSync(path.join(tmpdir(), 'tamber-chromium-'));
        const args = [
            '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--no-default-browser-check',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            '--disable-extensions', '--disable-dev-shm-usage', '--mute-audio',
            // WebGL without a GPU: the SwiftShader software renderer behind ANGLE.
            '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
            `--user-data-dir=${profile}`, `--window-size=${width},${height}`, '--remote-debugging-pipe',
        ];
        if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');  // Chromium refuses root otherwise
        const child = spawn(executable, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
        const browser = new Browser(child, profile);
        const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
        const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
        browser.session = sessionId;
        await browser.page('Page.enable');
        await browser.page('Runtime.enable');
        await browser.page('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
        return browser;
    }

    constructor(child, profile) {
        this.child = child;
        this.profile = profile;
        this.nextId = 1;
        this.pending = new Map();
        this.log = [];
        this.exited = false;
        let buffered = Buffer.alloc(0);
        child.stdio[4].on('data', (chunk) => {
            buffered = Buffer.concat([buffered, chunk]);
            let end;
            while ((end = buffered.indexOf(0)) >= 0) {
                this.receive(JSON.parse(buffered.subarray(0, end).toString('utf8')));
                buffered = buffered.subarray(end + 1);
            }
        });
        child.stderr.on('data', (d) => this.log.push(d.toString()));
        child.on('exit', () => {
            this.exited = true;
            for (const { reject } of this.pending.values()) reject(new Error('Chromium exited: ' + this.log.join('').slice(-2000)));
            this.pending.clear();
        });
    }

    receive(message) {
        if (message.id && this.pending.has(message.id)) {
            const { resolve, reject } = this.pending.get(message.id);
            this.pending.delete(message.id);
            if (message.error) reject(new Error(`${message.error.message} (${message.error.code})`));
            else resolve(message.result);
        } else if (message.method === 'Runtime.consoleAPICalled' || message.method === 'Runtime.exceptionThrown') {
            this.log.push(JSON.stringify(message.params).slice(0, 500) + '\n');
        }
    }

    send(method, params = {}, sessionId = undefined) {
        if (this.exited) return Promise.reject(new Error('Chromium is not running'));
        const id = this.nextId++;
        const message = { id, method, params };
        if (sessionId) message.sessionId = sessionId;
        this.child.stdio[3].write(JSON.stringify(message) + '\0');
        return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
    }

    page(method, params = {}) {
        return this.send(method, params, this.session);
    }

    async evaluate(expression) {
        const r = await this.page('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
        if (r.exceptionDetails) throw new Error(`page: ${r.exceptionDetails.text} ${JSON.stringify(r.exceptionDetails.exception || {}).slice(0, 300)}`);
        return r.result.value;
    }

    async screenshot() {
        const { data } = await this.page('Page.captureScreenshot', { format: 'png' });
        return Buffer.from(data, 'base64');
    }

    // A left-button drag in steps, as a user's mouse makes it.
    async drag(from, to, steps = 10) {
        const mouse = (type, x, y, buttons) => this.page('Input.dispatchMouseEvent',
            { type, x, y, button: 'left', buttons, clickCount: 1 });
        await mouse('mouseMoved', from[0], from[1], 0);
        await mouse('mousePressed', from[0], from[1], 1);
        for (let i = 1; i <= steps; ++i) {
            await mouse('mouseMoved', from[0] + ((to[0] - from[0]) * i) / steps, from[1] + ((to[1] - from[1]) * i) / steps, 1);
        }
        await mouse('mouseReleased', to[0], to[1], 0);
    }

    async close() {
        if (!this.exited) {
            try {
                await Promise.race([this.send('Browser.close'), new Promise((r) => setTimeout(r, 3000))]);
            } catch { /* already gone */ }
            if (!this.exited) this.child.kill('SIGKILL');
        }
        await new Promise((r) => (this.exited ? r() : this.child.on('exit', r)));
        // Chromium's helper processes may still be writing into the profile for
        // a moment after the browser exits: retry, and never fail a test on it.
        try {
            rmSync(this.profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
        } catch (e) {
            console.error(`could not remove ${this.profile}: ${e.message}`);
        }
    }
}
