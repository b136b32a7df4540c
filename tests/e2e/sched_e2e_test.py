#!/usr/bin/env python3
"""End-to-end: files that no server gives, mirrors that are down, behind or
trickling, a driver that rests while its streams wait, archive modes and
archives made on a Mac, through headless-install against nginx on loopback
(reached as a proxy) serving releases built by make_release, and against the
scriptable fault server for transfers that never get an answer or get a
byte now and then.

    sched_e2e_test.py PATH/TO/headless-install [SchedulerTest|RestingTest|TrickleTest|BurstTest|StallTest|QuietTest]
"""
import concurrent.futures
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import install_e2e_test as e2e  # noqa: E402
import private_env  # noqa: E402
from release_server import FaultServer, ReleaseServer, nginx_binary  # noqa: E402
from install_e2e_test import Result, read, unique, write_tree  # noqa: E402

DRIVER = None
LOCK = threading.Lock()


def setUpModule():
    if not nginx_binary():
        raise unittest.SkipTest("nginx is not installed")
    # The release helpers of the installation tests write where their module
    # says.
    e2e.WWW = tempfile.mkdtemp(prefix="velkaro-www-")
    e2e.SERVER = ReleaseServer(e2e.WWW).__enter__()


def tearDownModule():
    if e2e.SERVER:
        e2e.SERVER.__exit__(None, None, None)
    if e2e.WWW:
        shutil.rmtree(e2e.WWW, ignore_errors=True)


def run_measured(cmd, timeout):
    """Runs `cmd` under umask 022 to its end, killed after `timeout` seconds;
    returns its CompletedProcess (text) and the processor time (user and
    system) it used. The time is the child's own, so runs side by side in
    several threads do not count each other's."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(cmd, stdout=out, stderr=err, preexec_fn=lambda: os.umask(0o022))
        killer = threading.Timer(timeout, proc.kill)
        killer.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            killer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        texts = []
        for f in (out, err):
            f.seek(0)
            texts.append(f.read().decode(errors="replace"))
    return (subprocess.CompletedProcess(cmd, proc.returncode, texts[0], texts[1]),
            usage.ru_utime + usage.ru_stime)


def release_root(folder, release):
    return os.path.join(e2e.WWW, folder.strip("/"), release)


def fault_script(folder, act, with_list=True):
    """The fault server's script that answers every file of the release
    `Rel` in `folder` as `act` says (the directory list too, `with_list`)."""
    script = {}
    for base, _, names in os.walk(release_root(folder, "Rel")):
        for name in names:
            if with_list or name != "directory.txt.zip":
                script["/" + os.path.relpath(os.path.join(base, name), e2e.WWW)] = dict(act)
    return script


def set_listed_zip_kb(servers, release, rel, zip_kb):
    """Makes every mirror's directory list give `zip_kb` as the archive size
    of the file `rel`."""
    name = rel.rpartition("/")[2]
    for _, folder in servers:
        path = os.path.join(release_root(folder, release), "directory.txt.zip")
        with zipfile.ZipFile(path) as z:
            text = z.read("directory.txt").decode()
        lines = text.splitlines()
        for i, line in enumerate(lines):
            f = line.split(" ", 7)
            if f[0] == "FILE" and f[7] == name:
                f[4] = str(zip_kb)
                lines[i] = " ".join(f)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("directory.txt", "\n".join(lines) + "\n")


class DriverTest(unittest.TestCase):
    """Releases on the module's nginx, and runs of the driver."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="velkaro-e2e-")
        e2e.SERVER.clear_access_log()

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def release(self, files, servers, links=None):
        """files: rel -> (bytes, mode); links: rel -> target."""
        tree = self.path(unique("tree"))
        write_tree(tree, files)
        for rel, target in (links or {}).items():
            os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
            os.symlink(target, os.path.join(tree, rel))
        e2e.make_release(tree, "Rel", servers)

    def install(self, servers, *extra, log=True, proxy_port=None, timeout=180):
        """Runs the driver under umask 022 into a new folder, through nginx
        or the server on `proxy_port`, for at most `timeout` seconds; returns
        the result, with the processor time it used as `cpu`, and the folder.
        Safe to call from several threads at once."""
        with LOCK:
            dest = self.path(unique("dest")) + "/"
            log_path = self.path("log-%s.txt" % unique("run"))
        cmd = [DRIVER, "--proxy", "127.0.0.1:%d" % (proxy_port or e2e.SERVER.port),
               "--release", "Rel", "--dest", dest, "--timeout", str(timeout), "--rename", "0"]
        if log:
            cmd += ["--log", log_path]
        for host, folder in servers:
            cmd += ["--server", host, folder]
        proc, cpu = run_measured(cmd + list(extra), timeout + 60)
        text = ""
        if os.path.exists(log_path):
            with open(log_path, errors="replace") as f:
                text = f.read()
        result = Result(proc, text)
        result.cpu = cpu
        return result, dest

    def install_from_one_mirror(self, what, files, host, act, with_list=True):
        """Installs `files` from one mirror on `host` through the fault
        server, which sends each of its files as `act` says (the directory
        list too, `with_list`); every file installs and no fetch fails.
        Returns the run."""
        mirror = (host, "/%s/" % unique("m"))
        self.release(files, [mirror])
        os.mkdir(self.path("fault"))
        with FaultServer(e2e.WWW, self.path("fault"),
                         fault_script(mirror[1], act, with_list)) as server:
            r, dest = self.install([mirror], proxy_port=server.port, timeout=180)
        sys.stderr.write("[ figures ] %s: installed in %.1f s, %d failed fetches\n"
                         % (what, r.stats.get("seconds", 0), r.stats.get("failed_downloads", 0)))
        self.assertEqual(r.rc, 0, r)
        self.assertInstalled(dest, files)
        self.assertNotIn("failed fetch", r.err)
        self.assertEqual(r.stats.get("failed_downloads"), 0, r)
        return r

    def assertInstalled(self, dest, files):
        """Exactly `files` (rel -> (bytes, mode)) are in `dest`."""
        found = set()
        for folder, _, names in os.walk(dest):
            for n in names:
                found.add(os.path.relpath(os.path.join(folder, n), dest))
        self.assertEqual(found, set(files))
        for rel, (data, mode) in files.items():
            self.assertEqual(read(os.path.join(dest, rel)), data, rel)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(dest, rel)).st_mode), mode, rel)


class SchedulerTest(DriverTest):
    def test_files_no_server_gives_end_the_run_a_minute_after_every_server_refused_them(self):
        # Two files missing on both mirrors beside 40 good ones, with one
        # stream and with two (the latter without a log); a correct file
        # of 3 MiB whose list gives 1,000 KB, so that its archive may have
        # 2 × 1,000 KB + 1 MiB; and a release link the installer refuses
        # (it climbs back up after a folder name), which no wait mends. Beside
        # them, a file that a mirror gets only 20 s after the run began, while
        # the first mirror closes every connection and the third has no such
        # file: it installs. And two files missing on both mirrors, the first
        # and the last of the list, two streams: until 20 s the first one's
        # archive is a folder (nginx answers 301, a failure on the way from
        # which no minute counts), so the last one is given up first; the
        # first of the list is the one named. The runs wait their minute
        # side by side.
        files = {"Resources/f%02d.txt" % i: (b"file %d\n" % i * 20, 0o644) for i in range(40)}
        missing = ["Resources/a_missing.txt", "Resources/m_missing.txt"]
        servers = [("one.test", "/%s/" % unique("m")), ("two.test", "/%s/" % unique("m"))]
        self.release(dict(files, **{rel: (b"nowhere\n", 0o644) for rel in missing}), servers)
        for _, folder in servers:
            for rel in missing:
                os.remove(os.path.join(release_root(folder, "Rel"), "Brennick", rel + ".zip"))
        small = {"top.txt": (b"top level\n", 0o644), "Output/small.txt": (b"small\n", 0o644)}
        big = {"Resources/big.bin": (os.urandom(3 << 20), 0o644)}
        big_servers = [("one.test", "/%s/" % unique("m")), ("two.test", "/%s/" % unique("m"))]
        self.release(dict(small, **big), big_servers)
        set_listed_zip_kb(big_servers, "Rel", "Resources/big.bin", 1000)
        real = {"lib/real.so": (b"real\n", 0o644)}
        link_servers = [("one.test", "/%s/" % unique("m")), ("two.test", "/%s/" % unique("m"))]
        self.release(real, link_servers, links={"bin/run": "../bin/../lib/real.so"})
        late = {"a.txt": (b"a\n", 0o644), "Resources/late.txt": (b"late\n", 0o644)}
        late_servers = [("one.test", "/closed/%s/" % unique("m")),
                        ("two.test", "/%s/" % unique("m")), ("three.test", "/%s/" % unique("m"))]
        self.release(late, late_servers)
        late_zip = [os.path.join(release_root(folder, "Rel"), "Brennick", "Resources/late.txt.zip")
                    for _, folder in late_servers]
        os.rename(late_zip[1], late_zip[1] + ".later")
        os.remove(late_zip[2])
        ends = ["Resources/a_first.txt", "Resources/z_last.txt"]
        ends_files = {"Resources/f%02d.txt" % i: (b"between %d\n" % i, 0o644) for i in range(10)}
        ends_servers = [("one.test", "/%s/" % unique("m")), ("two.test", "/%s/" % unique("m"))]
        self.release(dict(ends_files, **{rel: (b"nowhere\n", 0o644) for rel in ends}),
                     ends_servers)
        first_as_folder = []
        for _, folder in ends_servers:
            brennick = os.path.join(release_root(folder, "Rel"), "Brennick")
            for rel in ends:
                os.remove(os.path.join(brennick, rel + ".zip"))
            first_as_folder.append(os.path.join(brennick, ends[0] + ".zip"))
            os.mkdir(first_as_folder[-1])

        def at_twenty_seconds():
            os.rename(late_zip[1] + ".later", late_zip[1])
            for path in first_as_folder:
                os.rmdir(path)
        twenty = threading.Timer(20, at_twenty_seconds)

        runs = [("missing, one stream", servers, ("--streams", "1"), True),
                ("missing, two streams, no log", servers, ("--streams", "2"), False),
                ("over its limit", big_servers, ("--streams", "1"), True),
                ("a refused link", link_servers, ("--streams", "1"), True),
                ("late on the second mirror", late_servers, ("--streams", "1"), True),
                ("the last of the list given up first", ends_servers, ("--streams", "2"), True)]
        twenty.start()
        try:
            with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
                results = list(pool.map(lambda run: self.install(run[1], *run[2], log=run[3]),
                                        runs))
        finally:
            twenty.cancel()

        not_found = "HTTP status 404 Not Found"
        too_large = "the answer is larger than 3096576 bytes"
        checks = "the archive failed its checks"
        lag = "The servers may still be receiving this release."
        for (what, _, _, logged), (r, dest) in zip(runs, results):
            if what == "late on the second mirror":
                with self.subTest(what):
                    # Asked of every mirror in turn, the down one too, until
                    # the second one has it.
                    self.assertEqual(r.rc, 0, r)
                    self.assertGreaterEqual(r.stats["seconds"], 20, r)
                    self.assertInstalled(dest, late)
                    self.assertNotIn("ALERT", r.err, r)
                    for host in ("one.test", "two.test", "three.test"):
                        self.assertIn("late.txt.zip: %s through the proxy" % host, r.err)
                continue
            if what == "the last of the list given up first":
                with self.subTest(what):
                    self.assertEqual(r.rc, 1, r)
                    self.assertInstalled(dest, ends_files)
                    given_up = [r.log.find("GAVE UP on Brennick/%s:" % rel) for rel in ends]
                    self.assertGreater(given_up[0], given_up[1], r)
                    self.assertGreater(given_up[1], -1, r)
                    answers = "one.test: %s; two.test: %s" % (not_found, not_found)
                    self.assertEqual(r.err.splitlines()[-1],
                                     "headless-install: gave up on Brennick/%s (and 1 more): no "
                                     "server gave it. %s (%s)" % (ends[0], lag, answers), r)
                    self.assertEqual(r.err.count("ALERT"), 1, r)
                    self.assertIn("ALERT (1): No server could give me the file '%s%s' (and 1 "
                                  "more). | The installation is not complete: 10 other files "
                                  "are in place. |" % (dest, ends[0]), r.err)
                    self.assertIn("The installation ends with an error: no server gave 2 files, "
                                  "the first Brennick/%s." % ends[0], r.log)
                continue
            if what == "a refused link":
                with self.subTest(what):
                    # The cause is the release's link, named, not the servers' lag.
                    self.assertEqual(r.rc, 1, r)
                    self.assertGreaterEqual(r.stats["seconds"], 60, r)
                    self.assertInstalled(dest, real)
                    why = ("Its archive failed my checks on every server: the link run in it "
                           "points to '../bin/../lib/real.so': '..' after a folder name, which a "
                           "link there could lead anywhere.")
                    self.assertEqual(r.err.splitlines()[-1],
                                     "headless-install: gave up on Brennick/bin/run: no server "
                                     "gave it. %s (one.test: %s; two.test: %s)" %
                                     (why, checks, checks), r)
                    self.assertEqual(r.err.count("ALERT"), 1, r)
                    self.assertIn("| %s |" % why, r.err)
                    self.assertNotIn(lag, r.err)
                continue
            with self.subTest(what):
                self.assertEqual(r.rc, 1, r)
                self.assertGreaterEqual(r.stats["seconds"], 60, r)
                first, cause = ("Resources/big.bin", too_large) if "limit" in what else \
                               (missing[0], not_found)
                self.assertInstalled(dest, small if "limit" in what else files)
                answers = "one.test: %s; two.test: %s" % (cause, cause)
                more = "" if "limit" in what else " (and 1 more)"
                # The last line on standard error names the first file given
                # up, how many more there were, and what each server answered.
                self.assertEqual(r.err.splitlines()[-1],
                                 "headless-install: gave up on Brennick/%s%s: no server gave it. "
                                 "%s (%s)" % (first, more, lag, answers), r)
                self.assertEqual(r.err.count("ALERT"), 1, r)
                self.assertIn("ALERT (1): No server could give me the file '%s%s'%s." %
                              (dest, first, more), r.err)
                self.assertIn("%s.zip: one.test through the proxy 127.0.0.1:%d: %s" %
                              (first, e2e.SERVER.port, cause), r.err)
                if "limit" in what:
                    self.assertEqual(r.stats["files"], 2, r)
                else:
                    self.assertEqual(r.stats["files"], 40, r)
                if logged:
                    for rel in ([first] if "limit" in what else missing):
                        self.assertRegex(r.log, r"GAVE UP on Brennick/%s: every server refused it, "
                                         r"\d+ times in (6\d|[7-9]\d|\d{3,}) s \(%s\)\." %
                                         (re.escape(rel), re.escape(answers)))
                    self.assertIn("The installation ends with an error: no server gave %s" %
                                  ("the file Brennick/Resources/big.bin." if "limit" in what else
                                   "2 files, the first Brennick/%s." % missing[0]), r.log)

    def test_archive_modes_are_masked_with_the_umask(self):
        servers = [("one.test", "/%s/" % unique("m"))]
        self.release({"bin/all": (b"#!/bin/sh\n", 0o777), "shared.txt": (b"shared\n", 0o666),
                      "bin/tool": (b"#!/bin/sh\n", 0o755), "plain.txt": (b"plain\n", 0o644)},
                     servers)
        r, dest = self.install(servers)
        self.assertEqual(r.rc, 0, r)
        self.assertInstalled(dest, {"bin/all": (b"#!/bin/sh\n", 0o755),
                                    "shared.txt": (b"shared\n", 0o644),
                                    "bin/tool": (b"#!/bin/sh\n", 0o755),
                                    "plain.txt": (b"plain\n", 0o644)})

    def test_an_archive_made_on_a_mac_installs(self):
        # A file whose name only starts like the Mac's tree is a file.
        files = {"top.txt": (b"top level\n", 0o644), "Resources/a.txt": (b"a\n", 0o644),
                 "Resources/__MACOSX_notes.txt": (b"notes\n", 0o644)}
        servers = [("one.test", "/%s/" % unique("m"))]
        self.release(files, servers)
        # Its own tree first, as a Mac writes it, then the file.
        with zipfile.ZipFile(os.path.join(release_root(servers[0][1], "Rel"), "Brennick",
                                          "top.txt.zip"), "w") as z:
            z.writestr("__MACOSX/", b"")
            z.writestr("__MACOSX/._top.txt", b"\x00\x05\x16\x07 resource fork")
            info = zipfile.ZipInfo("top.txt", date_time=(2020, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = 0o644 << 16
            z.writestr(info, files["top.txt"][0])
        r, dest = self.install(servers)
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.stats["failed_downloads"], 0, r)
        self.assertInstalled(dest, files)


class RestingTest(DriverTest):
    """The driver's own cost while it waits (a test of its own, so that it
    runs beside the minute-long ones)."""

    def test_the_driver_rests_while_every_stream_holds_a_transfer_that_gets_no_answer(self):
        # One mirror, through the fault server: a.txt comes, b.txt answers
        # 404, c.txt and d.txt never get an answer. With one stream (the one
        # that fetched a.txt is switched off) and with two, every stream
        # that is on holds a silent transfer long after b.txt's back-off has
        # ended: the driver rests on its sockets instead of going round for
        # a file no stream can take. 25 s side by side, well under a second
        # of processor time each.
        files = {rel: (b"%s\n" % rel.encode(), 0o644)
                 for rel in ("a.txt", "b.txt", "c.txt", "d.txt")}
        folder = "/%s/" % unique("m")
        servers = [("one.test", folder)]
        self.release(files, servers)
        os.remove(os.path.join(release_root(folder, "Rel"), "Brennick", "b.txt.zip"))
        silent = {"%sRel/Brennick/%s.zip" % (folder, rel): {"stall_before": True}
                  for rel in ("c.txt", "d.txt")}
        os.mkdir(self.path("fault"))
        streams = (1, 2)
        with FaultServer(e2e.WWW, self.path("fault"), silent) as server:
            with concurrent.futures.ThreadPoolExecutor(len(streams)) as pool:
                results = list(pool.map(
                    lambda n: self.install(servers, "--streams", str(n), proxy_port=server.port,
                                           timeout=25), streams))
        for n, (r, dest) in zip(streams, results):
            with self.subTest(streams=n):
                sys.stderr.write("[ figures ] %d stream(s) held: %.2f s of processor time over "
                                 "%.1f s\n" % (n, r.cpu, r.stats.get("seconds", 0)))
                self.assertEqual(r.rc, 1, r)
                self.assertGreaterEqual(r.stats["seconds"], 25, r)
                self.assertIn("headless-install: timed out", r.err)
                self.assertIn("b.txt.zip: one.test through the proxy 127.0.0.1:%d: HTTP status 404 "
                              "Not Found" % server.port, r.err)
                self.assertEqual(read(os.path.join(dest, "a.txt")), b"a.txt\n")
                self.assertLess(r.cpu, 1.0, r)


class TrickleTest(DriverTest):
    """Mirrors that send a byte now and then (a test of its own, so that its
    runs of a minute and more go beside the others)."""

    def test_a_mirror_that_trickles_holds_no_file(self):
        # Two mirrors through the fault server, one of which answers at once
        # with its header and then sends a byte every 5 s: an archive would
        # take it an hour. It trickles the list and every archive, listed
        # first and listed second; and, listed first, it trickles only the
        # archives, so that the streams start on it. Each of its transfers
        # fails as too slow a minute in, another mirror is asked, and
        # every file installs within minutes. The runs go side by side.
        files = {"Resources/f%d.txt" % i: (b"file %d\n" % i * 50, 0o644) for i in range(4)}
        slow, fast = ("slow.test", "/%s/" % unique("m")), ("fast.test", "/%s/" % unique("m"))
        self.release(files, [slow, fast])
        slow_archives = ("slow.test", "/%s/" % unique("m"))
        fast_beside = ("fast.test", "/%s/" % unique("m"))
        self.release(files, [slow_archives, fast_beside])
        script = fault_script(slow[1], {"trickle": 0.2})
        script.update(fault_script(slow_archives[1], {"trickle": 0.2}, with_list=False))
        # The only mirror refuses one file with a 404 whose page trickles:
        # the refusal is told at its header, as a plain 404 is, and the file
        # is given up as one.
        refused = "Resources/f1.txt"
        refusing = ("refusing.test", "/%s/" % unique("m"))
        self.release(files, [refusing])
        refused_zip = os.path.join(release_root(refusing[1], "Rel"), "Brennick", refused + ".zip")
        script["/" + os.path.relpath(refused_zip, e2e.WWW)] = {
            "status": 404, "body": "not here, and this page takes a while\n", "trickle": 0.2}
        runs = [("the trickling mirror listed first", [slow, fast]),
                ("the trickling mirror listed second", [fast, slow]),
                ("only its archives trickle, listed first", [slow_archives, fast_beside]),
                ("a refusal whose page trickles", [refusing])]
        os.mkdir(self.path("fault"))
        with FaultServer(e2e.WWW, self.path("fault"), script) as server:
            with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
                results = list(pool.map(
                    lambda run: self.install(run[1], "--streams", "2", proxy_port=server.port,
                                             timeout=300), runs))
        too_slow = (r": slow\.test through the proxy 127\.0\.0\.1:%d: too slow: \d+ bytes? came "
                    r"in the last 30 s, fewer than 1000 a second\n" % server.port)
        for (what, _), (r, dest) in zip(runs, results):
            if what == "a refusal whose page trickles":
                sys.stderr.write("[ figures ] %s: given up in %.1f s\n"
                                 % (what, r.stats.get("seconds", 0)))
                with self.subTest(what):
                    not_found = "refusing.test: HTTP status 404 Not Found"
                    self.assertEqual(r.rc, 1, r)
                    self.assertInstalled(dest, {k: v for k, v in files.items() if k != refused})
                    self.assertEqual(r.err.splitlines()[-1],
                                     "headless-install: gave up on Brennick/%s: no server gave "
                                     "it. The servers may still be receiving this release. (%s)"
                                     % (refused, not_found), r)
                    self.assertNotIn("too slow", r.err)
                    # A minute after the first refusal, as a plain 404.
                    self.assertLess(r.stats["seconds"], 120, r)
                continue
            with self.subTest(what):
                sys.stderr.write("[ figures ] %s: installed in %.1f s, %d failed fetches\n"
                                 % (what, r.stats.get("seconds", 0),
                                    r.stats.get("failed_downloads", 0)))
                self.assertEqual(r.rc, 0, r)
                self.assertInstalled(dest, files)
                if what == "the trickling mirror listed first":
                    self.assertRegex(r.err, "failed fetch of the directory list" + too_slow)
                elif what == "only its archives trickle, listed first":
                    self.assertRegex(r.err, r"failed fetch of \S*/Brennick/\S*\.zip" + too_slow)
                else:
                    continue
                self.assertGreaterEqual(r.stats["seconds"], 30, r)


class BurstTest(DriverTest):
    """A mirror that sends in bursts above the floor (a test of its own, so
    that its minute goes beside the others)."""

    def test_a_mirror_that_sends_in_bursts_above_the_floor_gives_every_file(self):
        # The only mirror sends every answer in bursts of 30,100 bytes,
        # 29.6 s apart: each burst alone keeps a transfer above the floor of
        # 30,000 bytes over 30 s, and no transfer is silent for 30 s. Two
        # files of 70,000 bytes that do not compress take three bursts each,
        # on the two streams a run starts with; two small ones come in one
        # burst each. No transfer fails, and every file installs about a
        # minute in.
        files = {"Resources/b%d.bin" % i: (random_bytes(70000, i), 0o644) for i in range(2)}
        files.update({"Resources/s%d.txt" % i: (b"small %d\n" % i, 0o644) for i in range(2)})
        r = self.install_from_one_mirror("bursts above the floor", files, "bursts.test",
                                         {"burst": 30100, "every": 29.6})
        self.assertGreaterEqual(r.stats["seconds"], 59, r)


class StallTest(DriverTest):
    """A mirror that stalls after its first bytes, then sends above the
    floor (a test of its own, so that its minute goes beside the others)."""

    def test_a_mirror_that_stalls_for_20_s_then_keeps_the_floor_gives_every_file(self):
        # The only mirror sends every archive's first 100 bytes with the
        # header, is silent for 20 s, then sends 2,500 bytes a second. Half
        # a minute after the first bytes the last 30 s hold only 25,100
        # bytes, under the floor for two seconds: no transfer ends for it.
        # Two files of 60,000 bytes that do not compress, on the two
        # streams a run starts with, install in under a minute.
        files = {"Resources/b%d.bin" % i: (random_bytes(60000, i), 0o644) for i in range(2)}
        r = self.install_from_one_mirror("a stall of 20 s, then above the floor", files,
                                         "stall.test", {"lead": 100, "pause": 20, "trickle": 2500},
                                         with_list=False)
        self.assertGreaterEqual(r.stats["seconds"], 40, r)


class QuietTest(DriverTest):
    """A mirror that goes quiet in the middle of a slow transfer (a test of
    its own, so that its minute and a half goes beside the others)."""

    def test_a_mirror_quiet_for_22_s_after_40_s_at_1500_bytes_a_second_gives_every_file(self):
        # The only mirror sends 1,500 bytes a second, is silent for 22 s
        # after its first 40 s, then sends 1,500 bytes a second again. The
        # last 30 s hold fewer than 30,000 bytes from 50 s to 82 s, but the
        # bytes since the silence keep the floor's rate: no transfer ends.
        # Two files of 100,000 bytes that do not compress, on the two
        # streams a run starts with, install in about a minute and a half.
        files = {"Resources/q%d.bin" % i: (random_bytes(100000, 10 + i), 0o644)
                 for i in range(2)}
        r = self.install_from_one_mirror("quiet for 22 s after 40 s at 1,500 bytes a second",
                                         files, "quiet.test",
                                         {"trickle": 1500, "quiet_at": 40, "quiet_for": 22},
                                         with_list=False)
        self.assertGreaterEqual(r.stats["seconds"], 85, r)


def random_bytes(n, seed):
    """`n` bytes that do not compress, the same for the same seed."""
    return random.Random(seed).randbytes(n)


if __name__ == "__main__":
    DRIVER = os.path.abspath(sys.argv.pop(1))
    private_env.enter(os.path.dirname(DRIVER), "e2e-sched")
    unittest.main(verbosity=2)
