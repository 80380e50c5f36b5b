#!/usr/bin/python3
"""A collection built on a local Dask cluster against one import of the same tiles.

    bench/cluster_bench.py [--tiles N] [--parts P] [--workers W] [--threads K] [--dir D] [--tamber PATH] [--laz]

Tiles the shared data's autzen_trim.las N x N (110,000 points a tile; with
--laz, its autzen_trim.laz: the same points in a sixth of the bytes), then
imports every tile into one PCG file on all processors, and builds the same
tiles as a collection of P parts on a local cluster of W worker processes
(each import on K processors), through scripts/tamber-cluster: the plan, the
parts, the collect with its overview. Prints each run's wall time, the ratio
(aim: within 1.25x) and the peak resident size of the single import beside
the largest of any part's import (aim: no larger). The folder is removed at
the end; it needs about 3 x N x N x 3.7 MB (less with --laz).
"""

import argparse
import importlib.machinery
import importlib.util
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
AUTZEN = os.path.join(ROOT, os.pardir, "shared", "data", "las", "autzen_trim.las")
AUTZEN_LAZ = os.path.join(ROOT, os.pardir, "shared", "data", "laz", "autzen_trim.laz")


def load_cluster_script():
    path = os.path.join(ROOT, "scripts", "tamber-cluster")
    loader = importlib.machinery.SourceFileLoader("tamber_cluster", path)
    spec = importlib.util.spec_from_loader("tamber_cluster", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def header_points(path):
    """The point count a LAS or LAZ header gives (its 64-bit count from LAS 1.4 on)."""
    with open(path, "rb") as f:
        header = f.read(255)
    if header[25] >= 4:
        return struct.unpack_from("<Q", header, 247)[0]
    return struct.unpack_from("<I", header, 107)[0]


def write_tiles(folder, n, source=AUTZEN):
    """N x N copies of the source side by side: each copy's offsets and box moved."""
    with open(source, "rb") as f:
        header = f.read(227)
    max_x, min_x, max_y, min_y = struct.unpack_from("<dddd", header, 179)
    width, depth = max_x - min_x, max_y - min_y
    extension = os.path.splitext(source)[1]
    tiles = []
    for i in range(n):
        for j in range(n):
            path = os.path.join(folder, "t%03d_%03d%s" % (i, j, extension))
            shutil.copyfile(source, path)
            with open(path, "r+b") as f:
                h = bytearray(f.read(227))
                ox, oy = struct.unpack_from("<dd", h, 155)
                struct.pack_into("<dd", h, 155, ox + i * width, oy + j * depth)
                struct.pack_into("<dddd", h, 179, max_x + i * width, min_x + i * width, max_y + j * depth,
                                 min_y + j * depth)
                f.seek(0)
                f.write(h)
            tiles.append(path)
    subprocess.run(["sync"], check=False)
    return tiles


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tiles", type=int, default=14)
    parser.add_argument("--parts", type=int, default=16)
    parser.add_argument("--workers", type=int, default=3)
    parser.add_argument("--threads", type=int, default=max(1, (os.cpu_count() or 3) // 3))
    parser.add_argument("--dir", default=tempfile.gettempdir())
    parser.add_argument("--tamber", default=os.path.join(ROOT, "build", "tamber"))
    parser.add_argument("--laz", action="store_true", help="tiles of autzen_trim.laz")
    args = parser.parse_args()
    if not os.path.exists(AUTZEN_LAZ if args.laz else AUTZEN):
        print("cluster_bench: %s is absent; nothing to measure" % (AUTZEN_LAZ if args.laz else AUTZEN))
        return 0
    tamber = os.path.abspath(args.tamber)
    cluster_script = load_cluster_script()
    import distributed

    work = tempfile.mkdtemp(prefix="cluster-bench.", dir=args.dir)
    try:
        tiles_dir = os.path.join(work, "tiles")
        os.makedirs(tiles_dir)
        source = AUTZEN_LAZ if args.laz else AUTZEN
        tiles = write_tiles(tiles_dir, args.tiles, source)
        points = header_points(source) * len(tiles)
        tile_bytes = sum(os.path.getsize(t) for t in tiles)
        print("%d tiles of autzen_trim (%s), %.2f million points, %.2f GB; load average %s" %
              (len(tiles), "LAZ" if args.laz else "LAS", points / 1e6, tile_bytes / 1e9,
               " ".join("%.1f" % v for v in os.getloadavg())))

        # One import of every tile, in a child whose peak is its own.
        single = os.path.join(work, "single.pcg")
        before = time.monotonic()
        subprocess.run([tamber, "import", tiles_dir, single, "-q"], check=True)
        single_seconds = time.monotonic() - before
        single_peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
        os.remove(single)

        folder = os.path.join(work, "collection")
        os.makedirs(folder)
        plan = os.path.join(folder, "plan.json")
        before = time.monotonic()
        subprocess.run([tamber, "plan", tiles_dir, "--parts", str(args.parts), "-o", plan, "-q"], check=True)
        planned = time.monotonic()
        with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            started = time.monotonic()
            results = {}
            with open(os.devnull, "w") as quiet:
                failed = cluster_script.build(client, plan, tamber, args.threads, out=quiet, results=results)
            built = time.monotonic()
        if failed:
            print("cluster_bench: parts %s failed" % failed)
            return 1
        collected_from = time.monotonic()
        subprocess.run([tamber, "collect", plan, "-q"], check=True)
        done = time.monotonic()
        cluster_seconds = (planned - before) + (built - started) + (done - collected_from)
        part_peak = max(r["peak"] for r in results.values())

        print("one import on every processor      %8.2f s   peak %6.0f MB" % (single_seconds, single_peak / 2**20))
        print("collection, %2d parts on %d workers  %8.2f s   peak %6.0f MB (largest part import)" %
              (args.parts, args.workers, cluster_seconds, part_peak / 2**20))
        print("   plan %.2f s, parts %.2f s (%d processors each), collect %.2f s; cluster start %.2f s not counted" %
              (planned - before, built - started, args.threads, done - collected_from, started - planned))
        ratio = cluster_seconds / single_seconds
        print("time ratio %.2fx (aim: within 1.25x): %s" % (ratio, "met" if ratio <= 1.25 else "NOT MET"))
        print("peak: %s" % ("met (no larger than the one import)" if part_peak <= single_peak else "NOT MET"))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
