#!/usr/bin/python3
"""scripts/tamber-cluster on real Dask clusters on loopback.

    tamber_cluster_test.py TAMBER

One build runs on the script's own local cluster; another on a cluster this
test starts (a scheduler and two worker processes), one of whose workers is
killed while its part's import runs: the collections must hold the same
points, part for part. A part that cannot be built fails the run and nothing
is collected.
"""

import importlib.machinery
import importlib.util
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "tamber-cluster")
TAMBER = None  # from the command line


def load_script():
    loader = importlib.machinery.SourceFileLoader("tamber_cluster", SCRIPT)
    spec = importlib.util.spec_from_loader("tamber_cluster", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def shift_las(path, dx, dy):
    """Moves every point of a LAS 1.2 file by (dx, dy): its offsets and box."""
    with open(path, "r+b") as f:
        header = bytearray(f.read(227))
        ox, oy = struct.unpack_from("<dd", header, 155)
        struct.pack_into("<dd", header, 155, ox + dx, oy + dy)
        max_x, min_x, max_y, min_y = struct.unpack_from("<dddd", header, 179)
        struct.pack_into("<dddd", header, 179, max_x + dx, min_x + dx, max_y + dy, min_y + dy)
        f.seek(0)
        f.write(header)


def tamber(*args):
    return subprocess.run([TAMBER, *args], check=True, stdout=subprocess.PIPE, text=True).stdout


def sorted_points(pcg):
    return sorted(tamber("stream", pcg, "-", "--format", "xyz", "-q").splitlines())


def tamber_children(pids):
    """The tamber processes whose parent is one of `pids`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if name == "tamber" and parent in pids:
            found.append((int(entry), parent))
    return found


class ClusterBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tamber-cluster-test.")
        cls.tiles = []
        # Six tiles of 250,000 points in a 3 x 2 grid, in three parts.
        for i in range(6):
            tile = os.path.join(cls.dir, "tile%d.las" % i)
            tamber("synth", tile, "--points", "250000", "--seed", str(i + 1), "-q")
            shift_las(tile, 200 * (i % 3), 200 * (i // 3))
            cls.tiles.append(tile)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def plan(self, name, parts=3):
        folder = os.path.join(self.dir, name)
        os.makedirs(folder)
        plan = os.path.join(folder, "plan.json")
        tamber("plan", *self.tiles, "--parts", str(parts), "-o", plan, "-q")
        return plan

    def run_script(self, *args):
        return subprocess.run([sys.executable, SCRIPT, *args, "--tamber", TAMBER, "--threads", "1"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)

    def collection(self, plan):
        with open(os.path.join(os.path.dirname(plan), "collection.json")) as f:
            return json.load(f)

    def test_a_killed_worker_changes_nothing(self):
        # Undisturbed, on the script's own local cluster.
        reference = self.plan("reference")
        run = self.run_script(reference)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("collected 3 parts", run.stdout)
        for part in range(3):
            self.assertRegex(run.stdout, r"part %d: built in .* \(\d of 3\)" % part)

        import distributed
        disturbed = self.plan("disturbed")
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None) as cluster, distributed.Client(cluster) as client:
            pids = set(client.run(os.getpid).values())
            killed = []

            # Kills the first worker seen running an import, once that
            # import has run for a moment.
            def killer():
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and not killed:
                    for child, worker in tamber_children(pids):
                        time.sleep(0.03)
                        if os.path.exists("/proc/%d" % child):
                            os.kill(worker, signal.SIGKILL)
                            killed.append((worker, child))
                            return
                    time.sleep(0.01)

            thread = threading.Thread(target=killer)
            thread.start()
            run = self.run_script(disturbed, "--scheduler", cluster.scheduler_address)
            thread.join()
            self.assertEqual(len(killed), 1, "no worker was killed during a part")
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertIn("runs again", run.stdout)
            # The killed worker's import ended with it.
            self.assertFalse(os.path.exists("/proc/%d" % killed[0][1]) and
                             tamber_children({killed[0][0]}), "the killed worker's import lives on")

        a, b = self.collection(reference), self.collection(disturbed)
        self.assertEqual(a["points"], 1500000)
        self.assertEqual(a["points"], b["points"])
        self.assertEqual(a["overview"]["points"], b["overview"]["points"])
        self.assertEqual(len(a["parts"]), 3)
        for pa, pb in zip(a["parts"], b["parts"]):
            self.assertEqual(pa["points"], pb["points"])
            self.assertEqual(pa["bounds"], pb["bounds"])
            left = sorted_points(os.path.join(os.path.dirname(reference), pa["file"]))
            right = sorted_points(os.path.join(os.path.dirname(disturbed), pb["file"]))
            self.assertEqual(len(left), pa["points"])
            self.assertTrue(left == right, "%s differs between the builds" % pa["file"])

    def test_a_part_that_fails_stops_the_collect(self):
        plan = self.plan("failing", parts=2)
        with open(plan) as f:
            content = json.load(f)
        # The plan's record of one source no longer matches it.
        content["parts"][1]["sources"][0]["bytes"] = 1
        with open(plan, "w") as f:
            json.dump(content, f)
        run = self.run_script(plan, "--retries", "0", "--workers", "1")
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertRegex(run.stdout, r"part \d: failed: .* has changed since")
        self.assertIn("nothing was collected", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(plan), "collection.json")))


if __name__ == "__main__":
    TAMBER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
