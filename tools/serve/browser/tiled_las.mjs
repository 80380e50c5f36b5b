// A real scan laid out several times over: copies of a LAS 1.2 file (point
// data after its header and records) on a grid of `columns` x `rows` tiles,
// each shifted by a little more than the scan's extent. The copies differ
// only in their records' X and Y integers, so they keep the scan's scale,
// offset, attributes and records; the header gets the new point count,
// counts by return and the grid's maximum x and y.
import { openSync, readFileSync, writeSync, closeSync } from 'node:fs';

const kDataOffsetAt = 96, kRecordLengthAt = 105, kCountAt = 107, kByReturnAt = 111, kScaleAt = 131;
const kMaxXAt = 179, kMinXAt = 187, kMaxYAt = 195, kMinYAt = 203;

// Writes the tiling of `source` to `target`; returns its point count.
export function writeTiledLas(source, target, columns, rows) {
    const file = readFileSync(source);
    if (file.toString('latin1', 0, 4) !== 'LASF' || file[25] !== 2) throw new Error(`${source} is no LAS 1.2 file`);
    const dataAt = file.readUInt32LE(kDataOffsetAt), length = file.readUInt16LE(kRecordLengthAt);
    const count = file.readUInt32LE(kCountAt);
    if (length < 20 || dataAt + count * length > file.length) throw new Error(`${source} is shorter than its header says`);
    const tiles = columns * rows;
    if (count * tiles > 0xffffffff) throw new Error('too many points for a LAS 1.2 header');
    const header = Buffer.from(file.subarray(0, dataAt));
    const step = [0, 1].map((axis) => {
        const max = file.readDoubleLE(axis ? kMaxYAt : kMaxXAt), min = file.readDoubleLE(axis ? kMinYAt : kMinXAt);
        const scale = file.readDoubleLE(kScaleAt + 8 * axis);
        const s = Math.floor(((max - min) / scale) * 1.01) + 1;
        header.writeDoubleLE(max + ((axis ? rows : columns) - 1) * s * scale, axis ? kMaxYAt : kMaxXAt);
        return s;
    });
    header.writeUInt32LE(count * tiles, kCountAt);
    for (let r = 0; r < 5; ++r) header.writeUInt32LE(file.readUInt32LE(kByReturnAt + 4 * r) * tiles, kByReturnAt + 4 * r);
    const records = file.subarray(dataAt, dataAt + count * length);
    const out = openSync(target, 'w');
    try {
        writeSync(out, header);
        const tile = Buffer.alloc(records.length);
        for (let row = 0; row < rows; ++row) {
            for (let column = 0; column < columns; ++column) {
                records.copy(tile);
                for (let at = 0; at < tile.length; at += length) {
                    tile.writeInt32LE(tile.readInt32LE(at) + column * step[0], at);
                    tile.writeInt32LE(tile.readInt32LE(at + 4) + row * step[1], at + 4);
                }
                writeSync(out, tile);
            }
        }
    } finally {
        closeSync(out);
    }
    return count * tiles;
}
