#!/usr/bin/env python3
"""CPU that headless-install spends while it waits.

    giveup_bench.py BUILD_DIR [--servers N] [--work DIR] [--only give-up|held]

Cases:
  give-up  A release of ten files, one of them on none of N mirrors
           (default 3), is installed from nginx on loopback (reached as a
           proxy): the driver waits a minute and one more round of the
           mirrors before it gives the file up. Its processor time (user and
           system) over that run is compared with that of `curl --retry`,
           asking for the same missing archive once a second for as long as
           the driver took.
  held     One mirror, the scriptable fault server: one file comes, one
           answers 404, and two never get an answer. With one stream and with
           two, every stream that is on holds a silent transfer while the
           404 file's back-off has long ended; the driver runs for 25 s
           (--timeout 25). Its processor time is held to 1 s, and set beside
           that of curl waiting as long on one of the silent archives.
Printed: the driver's wall time and CPU and curl's CPU, per case.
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
from release_server import FaultServer, ReleaseServer  # noqa: E402

MAKE_RELEASE = os.path.join(ROOT, "tests", "e2e", "make_release")
RELEASE = "Bench"
MISSING = "Brennick/gone.txt.zip"
HELD_SECONDS = 25
HELD_LIMIT = 1.0


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def timed(cmd):
    """Wall and CPU seconds of `cmd`, and its result."""
    cpu0, t0 = children_cpu(), time.monotonic()
    proc = subprocess.run(cmd, capture_output=True, text=True)
    return time.monotonic() - t0, children_cpu() - cpu0, proc


def make_release(tree, www, names, servers):
    """Release RELEASE of one small file per name, on every server."""
    os.makedirs(tree)
    for name in names:
        with open(os.path.join(tree, name), "wb") as f:
            f.write(b"%s\n" % name.encode())
    cmd = [sys.executable, MAKE_RELEASE, tree, www, "--release", RELEASE]
    for host, folder in servers:
        cmd += ["--server", host, folder, "A mirror"]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def driver_command(driver, port, servers, dest, *extra):
    cmd = [driver, "--proxy", "127.0.0.1:%d" % port, "--release", RELEASE, "--dest", dest]
    for host, folder in servers:
        cmd += ["--server", host, folder]
    return cmd + list(extra)


def give_up_case(driver, work, mirrors):
    servers = [("m%d.test" % i, "/m%d/" % i) for i in range(mirrors)]
    www = os.path.join(work, "give-up", "www")
    make_release(os.path.join(work, "give-up", "tree"), www,
                 ["f%d.txt" % i for i in range(10)] + ["gone.txt"], servers)
    for _, folder in servers:
        os.remove(os.path.join(www, folder.strip("/"), RELEASE, MISSING))
    with ReleaseServer(www) as srv:
        wall, cpu, proc = timed(driver_command(driver, srv.port, servers,
                                               os.path.join(work, "give-up", "dest") + "/",
                                               "--timeout", "300"))
        last = proc.stderr.strip().splitlines()[-1] if proc.stderr.strip() else ""
        if proc.returncode != 1 or "gave up on" not in last:
            sys.exit("the driver did not give the file up:\n%s\n%s" % (proc.stdout, proc.stderr))
        tries = max(1, int(wall))
        url = "http://%s%s%s/%s" % (servers[0][0], servers[0][1], RELEASE, MISSING)
        _, curl_cpu, _ = timed(["curl", "-s", "-o", "/dev/null", "--fail", "-x",
                                "127.0.0.1:%d" % srv.port, "--retry", str(tries),
                                "--retry-delay", "1", "--retry-all-errors", url])
    print("give-up with %d mirrors: driver %.1f s wall, %.2f s CPU; curl retrying once a second "
          "as long: %.2f s CPU; ratio %.1f" % (mirrors, wall, cpu, curl_cpu,
                                              cpu / curl_cpu if curl_cpu > 0 else float("inf")))
    return True


def held_case(driver, work):
    servers = [("one.test", "/m/")]
    base = os.path.join(work, "held")
    www = os.path.join(base, "www")
    make_release(os.path.join(base, "tree"), www, ["a.txt", "b.txt", "c.txt", "d.txt"], servers)
    brennick = os.path.join(www, "m", RELEASE, "Brennick")
    os.remove(os.path.join(brennick, "b.txt.zip"))
    silent = {"/m/%s/Brennick/%s.zip" % (RELEASE, rel): {"stall_before": True}
              for rel in ("c.txt", "d.txt")}
    os.makedirs(os.path.join(base, "fault"))
    ok = True
    with FaultServer(www, os.path.join(base, "fault"), silent) as srv:
        for streams in (1, 2):
            wall, cpu, proc = timed(driver_command(
                driver, srv.port, servers, os.path.join(base, "dest%d" % streams) + "/",
                "--streams", str(streams), "--timeout", str(HELD_SECONDS)))
            if "timed out" not in proc.stderr or "404" not in proc.stderr:
                sys.exit("the driver did not wait on its streams:\n%s\n%s"
                         % (proc.stdout, proc.stderr))
            url = "http://one.test/m/%s/Brennick/c.txt.zip" % RELEASE
            _, curl_cpu, _ = timed(["curl", "-s", "-o", "/dev/null", "-x",
                                    "127.0.0.1:%d" % srv.port, "--max-time", str(HELD_SECONDS),
                                    url])
            fine = cpu <= HELD_LIMIT
            ok = ok and fine
            print("held, %d stream%s on silent transfers, a 404 file due: driver %.1f s wall, "
                  "%.2f s CPU (%.1f %% of a core; limit %.1f s) %s; curl waiting as long on a "
                  "silent archive: %.2f s CPU"
                  % (streams, "" if streams == 1 else "s", wall, cpu, 100 * cpu / wall,
                     HELD_LIMIT, "OK" if fine else "TOO MUCH", curl_cpu))
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--servers", type=int, default=3)
    ap.add_argument("--work")
    ap.add_argument("--only", choices=("give-up", "held"))
    a = ap.parse_args()
    driver = os.path.join(os.path.abspath(a.build), "headless-install")
    work = os.path.abspath(a.work or tempfile.mkdtemp(prefix="velkaro-giveup-bench-"))
    results = []
    try:
        if a.only in (None, "held"):
            results.append(held_case(driver, work))
        if a.only in (None, "give-up"):
            results.append(give_up_case(driver, work, a.servers))
    finally:
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
