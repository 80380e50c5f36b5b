// Reading one points answer of `tamber serve` as it arrives. The answer is a
// 64-byte header and blocks (see tools/serve/point_answer.h); every block is
// handed on the moment its last byte is in, so the first points draw long
// before the last arrive.

export class HttpError extends Error {
    // retryAfter: the seconds of a Retry-After header, 0 without one (a 409
    // with one is a file that changed on the server, not a newer view).
    constructor(status, text, retryAfter = 0) {
        super(`${status}: ${text.trim()}`);
        this.status = status;
        this.retryAfter = retryAfter;
    }
}

const kHeaderSize = 64;

function parseHeader(bytes) {
    const v = new DataView(bytes.buffer, bytes.byteOffset, kHeaderSize);
    const magic = String.fromCharCode(bytes[0], bytes[1], bytes[2], bytes[3]);
    if (magic !== 'TMBV' || v.getUint32(4, true) !== 1) throw new Error('not a points answer of this viewer');
    return {
        points: v.getUint32(8, true),
        blockPoints: v.getUint32(12, true),
        blocks: v.getUint32(16, true),
        part: v.getUint16(20, true),
        parts: v.getUint16(22, true),
        translation: [v.getFloat64(24, true), v.getFloat64(32, true), v.getFloat64(40, true)],
        readSeconds: v.getFloat64(48, true),
        view: Number(v.getBigUint64(56, true)),
    };
}

// A response body read into buffers of the reader's own, one per piece
// asked for (the header, each block): the browser writes the bytes straight
// into them (a BYOB reader), so the blocks are drawn from the very memory
// the bytes arrived in. Where the body is not a byte stream, the chunks it
// hands out are copied into them instead. The milliseconds spent on the
// page's thread are added to `timing.handling`.
class BodyReader {
    constructor(body, timing) {
        this.timing = timing;
        try {
            this.byob = body.getReader({ mode: 'byob' });
        } catch {
            this.chunks = body.getReader();
            this.chunk = new Uint8Array(0);
        }
    }

    // The next `size` bytes in a buffer of their own; null when the body
    // ends before the first of them; throws when it ends within them.
    async take(size) {
        let view = new Uint8Array(size);
        let filled = 0;
        while (filled < size) {
            if (this.byob) {
                // The buffer is handed to the browser and comes back as a new one.
                const { done, value } = await this.byob.read(new Uint8Array(view.buffer, filled, size - filled));
                const started = performance.now();
                if (value) view = new Uint8Array(value.buffer, 0, size);
                if (done || !value) break;
                filled += value.byteLength;
                this.timing.handling += performance.now() - started;
            } else {
                if (this.chunk.length === 0) {
                    const { done, value } = await this.chunks.read();
                    if (done) break;
                    this.chunk = value;
                }
                const started = performance.now();
                const n = Math.min(this.chunk.length, size - filled);
                view.set(this.chunk.subarray(0, n), filled);
                this.chunk = this.chunk.subarray(n);
                filled += n;
                this.timing.handling += performance.now() - started;
            }
        }
        if (filled === size) return view;
        if (filled === 0) return null;
        throw new Error('the answer ended early');
    }
}

// One part's bytes: its header, then its blocks as they complete.
async function streamPart(url, signal, onHeader, onBlock, timing) {
    const response = await fetch(url, { signal, cache: 'no-store' });
    if (!response.ok) {
        const retryAfter = Number(response.headers.get('Retry-After')) || 0;
        throw new HttpError(response.status, await response.text(), retryAfter);
    }
    const body = new BodyReader(response.body, timing);
    const head = await body.take(kHeaderSize);
    if (!head) throw new Error('the answer ended early');
    const header = parseHeader(head);
    // A collection's answer says which parts it holds and which it could not.
    let note = '';
    try {
        note = decodeURIComponent(response.headers.get('X-Tamber-Note') || '');
    } catch {
        note = '';
    }
    header.note = note;
    onHeader(header);
    for (;;) {
        const blockHead = await body.take(8);
        if (!blockHead) return;
        const count = new DataView(blockHead.buffer).getUint32(4, true);
        if (count > header.blockPoints) throw new Error('a block holds more points than the answer allows');
        const bytes = await body.take(count * 16 + ((count + 3) & ~3));
        if (!bytes) throw new Error('the answer ended early');
        const started = performance.now();
        onBlock({
            count,
            positions: new Float32Array(bytes.buffer, 0, count * 3),
            colours: new Uint8Array(bytes.buffer, count * 12, count * 4),
            classes: new Uint8Array(bytes.buffer, count * 16, count),
        });
        timing.handling += performance.now() - started;
    }
}

// Fetches `url` in `parts` parts at once (the server reads once for all of
// them; each part is an even thinning of its own, so blocks are drawn in the
// order they come); calls onHeader(header) once, then onBlock({count,
// positions, colours, classes}) per block with views on memory of the
// block's own, which the callee may keep. Resolves with the header when
// every announced point has arrived, with the answer's timings on the page
// added (receiveSeconds: from the request to the last point; handleSeconds:
// of that, the time spent on the page's thread taking the bytes in); rejects
// with HttpError on an error answer, with an AbortError when `signal` aborts.
export async function streamPoints(url, signal, onHeader, onBlock, parts = 1) {
    const began = performance.now();
    const timing = { handling: 0 };
    let header = null;
    let received = 0;
    const headerOf = (h) => {
        if (h.parts !== parts) throw new Error('the server cut the answer in other parts than asked');
        if (!header) {
            header = h;
            onHeader(h);
        } else if (h.points !== header.points || h.view !== header.view) {
            throw new Error('the parts of an answer disagree');
        }
    };
    const block = (b) => {
        if (received + b.count > header.points) throw new Error('answer holds more points than it announced');
        received += b.count;
        onBlock(b);
    };
    const urls = parts > 1 ? Array.from({ length: parts }, (_, i) => `${url}&parts=${parts}&part=${i}`) : [url];
    // One failing part gives up on the others.
    const local = new AbortController();
    const abort = () => local.abort();
    signal.addEventListener('abort', abort);
    try {
        await Promise.all(urls.map((u) => streamPart(u, local.signal, headerOf, block, timing).catch((error) => {
            local.abort();
            throw error;
        })));
    } catch (error) {
        if (signal.aborted) throw new DOMException('aborted', 'AbortError');
        throw error;
    } finally {
        signal.removeEventListener('abort', abort);
    }
    if (!header || received !== header.points) throw new Error('the answer ended early');
    return { ...header, receiveSeconds: (performance.now() - began) / 1000, handleSeconds: timing.handling / 1000 };
}
