// Reading one points answer of `tamber serve` as it arrives. The answer is a
// 64-byte header and blocks (see tools/serve/point_answer.h); every block is
// handed on the moment its last byte is in, so the first points draw long
// before the last arrive.

export class HttpError extends Error {
    constructor(status, text) {
        super(`${status}: ${text.trim()}`);
        this.status = status;
    }
}

const kHeaderSize = 64;

function parseHeader(bytes) {
    const v = new DataView(bytes.buffer, bytes.byteOffset, kHeaderSize);
    const magic = String.fromCharCode(bytes[0], bytes[1], bytes[2], bytes[3]);
    if (magic !== 'TMBV' || v.getUint32(4, true) !== 1) throw new Error('not a points answer of this viewer');
    return {
        points: v.getUint32(8, true),
        blocks: v.getUint32(16, true),
        part: v.getUint16(20, true),
        parts: v.getUint16(22, true),
        translation: [v.getFloat64(24, true), v.getFloat64(32, true), v.getFloat64(40, true)],
        readSeconds: v.getFloat64(48, true),
        view: Number(v.getBigUint64(56, true)),
    };
}

// One part's bytes: its header, then its blocks as they complete.
async function streamPart(url, signal, onHeader, onBlock) {
    const response = await fetch(url, { signal, cache: 'no-store' });
    if (!response.ok) throw new HttpError(response.status, await response.text());
    const reader = response.body.getReader();
    let buffer = new Uint8Array(1 << 20);
    let length = 0;
    let header = null;
    for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (length + value.length > buffer.length) {
            const grown = new Uint8Array(Math.max(buffer.length * 2, length + value.length));
            grown.set(buffer.subarray(0, length));
            buffer = grown;
        }
        buffer.set(value, length);
        length += value.length;

        let at = 0;
        if (!header && length >= kHeaderSize) {
            header = parseHeader(buffer);
            at = kHeaderSize;
            onHeader(header);
        }
        while (header && length - at >= 8) {
            const v = new DataView(buffer.buffer, at, 8);
            const count = v.getUint32(4, true);
            const size = 8 + count * 16 + ((count + 3) & ~3);
            if (length - at < size) break;
            const base = at + 8;  // every block starts on a multiple of 4
            onBlock({
                count,
                positions: new Float32Array(buffer.buffer, base, count * 3),
                colours: new Uint8Array(buffer.buffer, base + count * 12, count * 4),
                classes: new Uint8Array(buffer.buffer, base + count * 16, count),
            });
            at += size;
        }
        if (at > 0) {
            buffer.copyWithin(0, at, length);
            length -= at;
        }
    }
    if (!header || length !== 0) throw new Error('the answer ended early');
}

// Fetches `url` in `parts` parts at once (the server reads once for all of
// them; each part is an even thinning of its own, so blocks are drawn in the
// order they come); calls onHeader(header) once, then onBlock({count,
// positions, colours, classes}) per block with views that are valid only
// during the call. Resolves with the header when every announced point has
// arrived; rejects with HttpError on an error answer, with an AbortError
// when `signal` aborts.
export async function streamPoints(url, signal, onHeader, onBlock, parts = 1) {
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
        await Promise.all(urls.map((u) => streamPart(u, local.signal, headerOf, block).catch((error) => {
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
    return header;
}
