#!/usr/bin/env python3
"""Installation speed and memory of headless-install against nginx on loopback.

    install_bench.py BUILD_DIR [--runs N] [--work DIR] [--only NAME]

Cases:
  many-1mb   200 files of 1 MB
  many-4kb   5,000 files of 4 KB
  update-4kb an installation of 5,000 files of 4 KB updated to a release
             that replaces half of them
  one-1gib   one 1 GiB file (memory only)

For the first two, the time of a whole installation into an empty folder
is compared with `curl --parallel --parallel-max 4` fetching the same
archives (through nginx as a proxy, like the driver) followed by one `unzip`
process over all of them; the ratio driver / (curl + unzip) must be at most
1.0. The update (comparison, question-free replacement of the 2,500 files
that changed, each checked to still hold what was compared) is compared
with curl and unzip over the 2,500 archives it needs, and reported. For the last, the peak anonymous memory (heap and stack, not mapped
file pages) of the driver must be at most 64 MB. Best of N runs.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from release_server import ReleaseServer  # noqa: E402

MAKE_RELEASE = os.path.join(ROOT, "tests", "e2e", "make_release")
RELEASE = "Bench"
FOLDER = "/rel/"
HOST = "bench.test"


def build_tree(tree, count, size, folders):
    if os.path.isdir(tree):
        return
    os.makedirs(tree)
    for i in range(count):
        sub = os.path.join(tree, "d%02d" % (i % folders))
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, "f%05d.bin" % i), "wb") as f:
            left = size
            while left:
                n = min(left, 1 << 20)
                f.write(os.urandom(n))
                left -= n


def make_release(tree, www, store, previous=None):
    if os.path.exists(os.path.join(www, FOLDER.strip("/"), RELEASE, "directory.txt.zip")):
        return
    cmd = [sys.executable, MAKE_RELEASE, tree, www, "--release", RELEASE,
           "--server", HOST, FOLDER, "Bench"]
    if store:
        cmd.append("--store")
    if previous:
        cmd += ["--previous", previous]
    subprocess.run(cmd, check=True)


def archives(www):
    base = os.path.join(www, FOLDER.strip("/"), RELEASE)
    found = []
    for folder, _, names in os.walk(base):
        for n in names:
            if n.endswith(".zip") and n != "directory.txt.zip":
                found.append(os.path.relpath(os.path.join(folder, n), base))
    return sorted(found)


def peak_anon_kb(pid, stop, result):
    """Samples RssAnon of `pid` until `stop` is set; keeps the highest."""
    path = "/proc/%d/status" % pid
    while not stop.is_set():
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith("RssAnon:"):
                        result[0] = max(result[0], int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.002)


def run_driver(driver, port, dest, measure_memory=False):
    cmd = [driver, "--proxy", "127.0.0.1:%d" % port, "--server", HOST, FOLDER,
           "--release", RELEASE, "--dest", dest, "--rename", "0"]
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    peak = [0]
    stop = threading.Event()
    sampler = None
    if measure_memory:
        sampler = threading.Thread(target=peak_anon_kb, args=(proc.pid, stop, peak))
        sampler.start()
    out, err = proc.communicate()
    elapsed = time.monotonic() - t0
    stop.set()
    if sampler:
        sampler.join()
    if proc.returncode != 0:
        sys.exit("headless-install failed (%d):\n%s\n%s" % (proc.returncode, out, err))
    return elapsed, peak[0], out.strip().splitlines()[-1]


def run_reference(port, www, work, close=False, names=None):
    """curl --parallel over every archive (or the archives `names`), then
    one unzip over all of them. With `close`, curl sends "Connection: close"
    as the installer's own requests must, so each archive costs a
    connection of its own."""
    names = names or archives(www)
    got = os.path.join(work, "curl")
    out = os.path.join(work, "unzipped")
    shutil.rmtree(got, ignore_errors=True)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(got)
    os.makedirs(out)
    config = os.path.join(work, "curl.cfg")
    with open(config, "w") as f:
        for i, rel in enumerate(names):
            f.write('url = "http://%s%s%s/%s"\n' % (HOST, FOLDER, RELEASE, rel))
            f.write('output = "%s/a%05d.zip"\n' % (got, i))
    t0 = time.monotonic()
    subprocess.run(["curl", "-s", "--no-progress-meter", "--fail", "--parallel", "--parallel-max", "4",
                    "-x", "127.0.0.1:%d" % port, "-K", config]
                   + (["-H", "Connection: close"] if close else []), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t1 = time.monotonic()
    subprocess.run(["unzip", "-qq", "-o", os.path.join(got, "*.zip"), "-d", out], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t2 = time.monotonic()
    return t1 - t0, t2 - t1


def speed_case(name, driver, work, runs, count, size, folders):
    tree = os.path.join(work, name, "tree")
    www = os.path.join(work, name, "www")
    build_tree(tree, count, size, folders)
    make_release(tree, www, store=False)
    subprocess.run("cat %s/*/*.zip > /dev/null" % os.path.join(www, FOLDER.strip("/"), RELEASE, "Brennick"),
                   shell=True, check=False)
    best_driver = best_ref = best_close = None
    with ReleaseServer(www) as srv:
        for _ in range(runs):
            dest = os.path.join(work, name, "dest")
            shutil.rmtree(dest, ignore_errors=True)
            t, _, line = run_driver(driver, srv.port, dest + "/")
            shutil.rmtree(dest, ignore_errors=True)
            fetch, unpack = run_reference(srv.port, www, os.path.join(work, name))
            ref = fetch + unpack
            cfetch, cunpack = run_reference(srv.port, www, os.path.join(work, name), close=True)
            best_driver = t if best_driver is None else min(best_driver, t)
            best_ref = ref if best_ref is None else min(best_ref, ref)
            best_close = cfetch + cunpack if best_close is None else min(best_close, cfetch + cunpack)
            print("  %s: driver %.2f s (%s); curl %.2f s + unzip %.2f s; curl with Connection: close %.2f s"
                  % (name, t, line, fetch, unpack, cfetch))
    ratio = best_driver / best_ref
    ok = ratio <= 1.0
    print("%s: driver %.2f s, curl+unzip %.2f s, ratio %.2f (limit 1.0) %s"
          % (name, best_driver, best_ref, ratio, "OK" if ok else "TOO SLOW"))
    print("%s: against curl sending the installer's Connection: close, plus unzip: %.2f s, ratio %.2f"
          % (name, best_close, best_driver / best_close))
    return ok


def update_case(driver, work, runs):
    """5,000 files of 4 KB installed, then updated to a release that
    replaces every second one."""
    name = "update-4kb"
    old = os.path.join(work, name, "old")
    tree = os.path.join(work, name, "tree")
    www = os.path.join(work, name, "www")
    build_tree(old, 5000, 4096, 50)
    if not os.path.isdir(tree):
        shutil.copytree(old, tree)
        for i in range(0, 5000, 2):
            with open(os.path.join(tree, "d%02d" % (i % 50), "f%05d.bin" % i), "wb") as f:
                f.write(os.urandom(4096))
    make_release(tree, www, store=False, previous=old)
    needed = ["Brennick/d%02d/f%05d.bin.zip" % (i % 50, i) for i in range(0, 5000, 2)]
    best_driver = best_ref = None
    with ReleaseServer(www) as srv:
        for _ in range(runs):
            dest = os.path.join(work, name, "dest")
            shutil.rmtree(dest, ignore_errors=True)
            shutil.copytree(old, dest, symlinks=True)
            subprocess.run(["sync"], check=False)
            t, _, line = run_driver(driver, srv.port, dest + "/")
            if not line.startswith("files 2500 "):
                sys.exit("the update did not replace 2,500 files: " + line)
            shutil.rmtree(dest, ignore_errors=True)
            fetch, unpack = run_reference(srv.port, www, os.path.join(work, name), names=needed)
            best_driver = t if best_driver is None else min(best_driver, t)
            best_ref = fetch + unpack if best_ref is None else min(best_ref, fetch + unpack)
            print("  %s: driver %.2f s (%s); curl %.2f s + unzip %.2f s" % (name, t, line, fetch, unpack))
    print("%s: driver %.2f s, curl+unzip of the 2,500 archives %.2f s, ratio %.2f"
          % (name, best_driver, best_ref, best_driver / best_ref))
    return True


def memory_case(driver, work):
    name = "one-1gib"
    tree = os.path.join(work, name, "tree")
    www = os.path.join(work, name, "www")
    build_tree(tree, 1, 1 << 30, 1)
    make_release(tree, www, store=True)
    with ReleaseServer(www) as srv:
        dest = os.path.join(work, name, "dest")
        shutil.rmtree(dest, ignore_errors=True)
        t, peak_kb, line = run_driver(driver, srv.port, dest + "/", measure_memory=True)
        shutil.rmtree(dest, ignore_errors=True)
    ok = peak_kb <= 64 * 1024
    print("%s: %.2f s (%s); peak anonymous memory %.1f MB (limit 64) %s"
          % (name, t, line, peak_kb / 1024.0, "OK" if ok else "TOO MUCH"))
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "3")))
    ap.add_argument("--work")
    ap.add_argument("--only")
    a = ap.parse_args()
    driver = os.path.join(os.path.abspath(a.build), "headless-install")
    work = a.work or tempfile.mkdtemp(prefix="velkaro-install-bench-", dir="/var/tmp")
    keep = a.work is not None
    results = []
    try:
        if a.only in (None, "many-1mb"):
            results.append(speed_case("many-1mb", driver, work, a.runs, 200, 1000000, 4))
        if a.only in (None, "many-4kb"):
            results.append(speed_case("many-4kb", driver, work, a.runs, 5000, 4096, 50))
        if a.only in (None, "update-4kb"):
            results.append(update_case(driver, work, a.runs))
        if a.only in (None, "one-1gib"):
            results.append(memory_case(driver, work))
    finally:
        if not keep:
            shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main()
