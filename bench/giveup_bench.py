#!/usr/bin/env python3
"""CPU that headless-install spends while it waits to give a file up.

    giveup_bench.py BUILD_DIR [--servers N] [--work DIR]

A release of ten files, one of them on none of N mirrors (default 3), is
installed from nginx on loopback (reached as a proxy): the driver waits a
minute and one more round of the mirrors before it gives the file up. Its
processor time (user and system) over that run is compared with that of
`curl --retry`, asking for the same missing archive once a second for as
long as the driver took. Printed: the driver's wall time and CPU, curl's
CPU, and the ratio driver / curl.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from release_server import ReleaseServer  # noqa: E402

MAKE_RELEASE = os.path.join(ROOT, "tests", "e2e", "make_release")
RELEASE = "Bench"
MISSING = "Brennick/gone.txt.zip"


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def timed(cmd):
    """Wall and CPU seconds of `cmd`, and its result."""
    cpu0, t0 = children_cpu(), time.monotonic()
    proc = subprocess.run(cmd, capture_output=True, text=True)
    return time.monotonic() - t0, children_cpu() - cpu0, proc


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--servers", type=int, default=3)
    ap.add_argument("--work")
    a = ap.parse_args()
    driver = os.path.join(os.path.abspath(a.build), "headless-install")
    work = a.work or tempfile.mkdtemp(prefix="velkaro-giveup-bench-")
    try:
        tree = os.path.join(work, "tree")
        www = os.path.join(work, "www")
        os.makedirs(tree)
        for i in range(10):
            with open(os.path.join(tree, "f%d.txt" % i), "wb") as f:
                f.write(b"file %d\n" % i)
        with open(os.path.join(tree, "gone.txt"), "wb") as f:
            f.write(b"on no mirror\n")
        cmd = [sys.executable, MAKE_RELEASE, tree, www, "--release", RELEASE]
        servers = [("m%d.test" % i, "/m%d/" % i) for i in range(a.servers)]
        for host, folder in servers:
            cmd += ["--server", host, folder, "A mirror"]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        for _, folder in servers:
            os.remove(os.path.join(www, folder.strip("/"), RELEASE, MISSING))
        with ReleaseServer(www) as srv:
            proxy = "127.0.0.1:%d" % srv.port
            run = [driver, "--proxy", proxy, "--release", RELEASE,
                   "--dest", os.path.join(work, "dest") + "/", "--timeout", "300"]
            for host, folder in servers:
                run += ["--server", host, folder]
            wall, cpu, proc = timed(run)
            last = proc.stderr.strip().splitlines()[-1] if proc.stderr.strip() else ""
            if proc.returncode != 1 or "gave up on" not in last:
                sys.exit("the driver did not give the file up:\n%s\n%s" % (proc.stdout, proc.stderr))
            tries = max(1, int(wall))
            url = "http://%s%s%s/%s" % (servers[0][0], servers[0][1], RELEASE, MISSING)
            _, curl_cpu, _ = timed(["curl", "-s", "-o", "/dev/null", "--fail", "-x", proxy,
                                    "--retry", str(tries), "--retry-delay", "1",
                                    "--retry-all-errors", url])
    finally:
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)
    print("give-up with %d mirrors: driver %.1f s wall, %.2f s CPU; curl retrying once a second "
          "as long: %.2f s CPU; ratio %.1f" % (a.servers, wall, cpu, curl_cpu,
                                              cpu / curl_cpu if curl_cpu > 0 else float("inf")))


if __name__ == "__main__":
    main()
