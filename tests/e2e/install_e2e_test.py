#!/usr/bin/env python3
"""End-to-end installations: headless-install against nginx on loopback
(reached as a proxy) serving releases built by make_release.

    install_e2e_test.py PATH/TO/headless-install
"""
import io
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import private_env  # noqa: E402
from release_server import ReleaseServer, nginx_binary  # noqa: E402

DRIVER = None
WWW = None
SERVER = None
COUNTER = [0]


def setUpModule():
    global WWW, SERVER
    if not nginx_binary():
        raise unittest.SkipTest("nginx is not installed")
    WWW = tempfile.mkdtemp(prefix="velkaro-www-")
    SERVER = ReleaseServer(WWW).__enter__()


def tearDownModule():
    if SERVER:
        SERVER.__exit__(None, None, None)
    if WWW:
        shutil.rmtree(WWW, ignore_errors=True)


def unique(name):
    COUNTER[0] += 1
    return "%s%d" % (name, COUNTER[0])


def write_tree(base, files):
    """files: rel -> (bytes, mode)."""
    for rel, (data, mode) in files.items():
        path = os.path.join(base, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_release(tree, release, servers, previous=()):
    cmd = [sys.executable, os.path.join(HERE, "make_release"), tree, WWW, "--release", release]
    for host, folder in servers:
        cmd += ["--server", host, folder, "A mirror"]
    for p in previous:
        cmd += ["--previous", p]
    subprocess.run(cmd, check=True)


class Result:
    def __init__(self, proc, log):
        self.rc = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr
        self.log = log
        last = proc.stdout.strip().splitlines()[-1].split() if proc.stdout.strip() else []
        self.stats = {last[i]: float(last[i + 1]) for i in range(0, len(last) - 1, 2)}

    def __repr__(self):
        return "rc=%s\nstdout=%s\nstderr=%s\nlog=%s" % (self.rc, self.out, self.err, self.log[-3000:])


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="velkaro-e2e-")
        SERVER.clear_access_log()

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def install(self, dest, release, servers, *extra):
        log = self.path("log-%s.txt" % unique("run"))
        cmd = [DRIVER, "--proxy", "127.0.0.1:%d" % SERVER.port, "--release", release,
               "--dest", dest, "--log", log, "--timeout", "90"]
        for host, folder in servers:
            cmd += ["--server", host, folder]
        cmd += list(extra)
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
        text = ""
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                text = f.read()
        return Result(proc, text)

    def assertTree(self, dest, files, exact=True):
        for rel, (data, mode) in files.items():
            path = os.path.join(dest, rel)
            self.assertTrue(os.path.isfile(path), rel)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, rel)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode, rel)
        if exact:
            found = set()
            for folder, _, names in os.walk(dest):
                for n in names:
                    found.add(os.path.relpath(os.path.join(folder, n), dest))
            self.assertEqual(found, set(files))

    # A release whose executables make the installation folder take its name.
    V1 = {
        "Resources/preferences/default.prf": (b"speed 3\n", 0o644),
        "Resources/textures/sky.raw": (os.urandom(300000), 0o644),
        "Instructions/read me.txt": (b"How to fly.\n" * 50, 0o600),
        "bin/velkaro-sim": (b"\x7fELF" + os.urandom(5000), 0o755),
        "Profiles/old/notes.txt": (b"old notes\n", 0o644),
        "Profiles/shared/keep.txt": (b"keep\n", 0o644),
        "Profiles/shared/drop.txt": (b"drop\n", 0o644),
        "top.txt": (b"top level\n", 0o644),
    }

    def fresh(self, files, release, servers, *extra, dest_name="Suite"):
        tree = self.path(unique("tree"))
        write_tree(tree, files)
        make_release(tree, release, servers)
        dest = self.path(dest_name) + "/"
        return tree, dest, self.install(dest, release, servers, *extra)

    def test_fresh_install_bytes_modes_rename_and_second_run(self):
        folder = "/%s/" % unique("m")
        _, dest, r = self.fresh(self.V1, "Suite 2", [("one.test", folder)], "--rename", "1")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.stats["files"], len(self.V1), r)
        self.assertEqual(r.stats["failed_downloads"], 0, r)
        renamed = self.path("Suite 2")
        self.assertFalse(os.path.exists(dest))
        self.assertTree(renamed, self.V1, exact=False)
        # Nothing but the listed files, the standard folders and no leftovers.
        leftovers = [n for f, _, ns in os.walk(renamed) for n in ns if n.startswith(".velkaro")]
        self.assertEqual(leftovers, [])

        SERVER.clear_access_log()
        r2 = self.install(renamed + "/", "Suite 2", [("one.test", folder)])
        self.assertEqual(r2.rc, 0, r2)
        self.assertEqual(r2.stats["files"], 0, r2)
        self.assertEqual(r2.stats["downloaded_kb"], 0, r2)
        requests = [l for l in SERVER.access_log().splitlines() if l.strip()]
        self.assertEqual(len(requests), 1, requests)
        self.assertIn("directory.txt.zip", requests[0])

    def test_the_folder_is_renamed_only_when_asked(self):
        for extra, renamed in (((), False), (("--rename", "0"), False),
                               (("--rename", "1"), True)):
            with self.subTest(extra=extra):
                release = unique("Suite ")
                _, dest, r = self.fresh(self.V1, release, [("one.test", "/%s/" % unique("m"))],
                                        "--streams", "1", *extra, dest_name=unique("dest"))
                self.assertEqual(r.rc, 0, r)
                self.assertTree(self.path(release) if renamed else dest, self.V1, exact=False)
                self.assertEqual(os.path.exists(dest), not renamed)
                self.assertEqual(os.path.exists(self.path(release)), renamed)

    def test_a_folder_that_cannot_be_made_stops_before_any_archive(self):
        # A file stands where the installation folder goes: one alert naming
        # the folder and its cause, and only the directory list is fetched.
        blocker = self.path("f")
        with open(blocker, "w") as f:
            f.write("an ordinary file\n")
        servers = [("one.test", "/%s/" % unique("m"))]
        tree = self.path(unique("tree"))
        write_tree(tree, self.V1)
        make_release(tree, "Rel", servers)
        r = self.install(blocker + "/inst/", "Rel", servers)
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.err.count("ALERT"), 1, r)
        self.assertIn("Install Path:%s/inst\n" % blocker, r.err)
        self.assertIn("the installation did not start: the folder %s/inst could not be made "
                      "(Not a directory)" % blocker, r.err)
        self.assertEqual(r.stats["files"], 0, r)
        requests = [l for l in SERVER.access_log().splitlines() if l.strip()]
        self.assertEqual(len(requests), 1, requests)
        self.assertIn("directory.txt.zip", requests[0])
        with open(blocker) as f:
            self.assertEqual(f.read(), "an ordinary file\n")

    def test_each_failed_fetch_is_told_with_its_cause(self):
        # Nothing listens at the proxy's port: every try of the list is one
        # line, and the time-out names the last cause.
        with socket.socket() as refusing:
            refusing.bind(("127.0.0.1", 0))
            port = refusing.getsockname()[1]
            proc = subprocess.run(
                [DRIVER, "--proxy", "127.0.0.1:%d" % port, "--release", "Rel", "--dest",
                 self.path("d") + "/", "--server", "one.test", "/m/", "--timeout", "2.5"],
                capture_output=True, text=True, timeout=60)
        why = "the directory list: one.test through the proxy 127.0.0.1:%d: connection refused" % port
        lines = proc.stderr.splitlines()
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertGreaterEqual(len(lines), 3, proc.stderr)
        self.assertEqual(set(lines[:-1]), {"headless-install: failed fetch of " + why}, proc.stderr)
        self.assertEqual(lines[-1], "headless-install: timed out; the last failed fetch was of " + why)
        self.assertFalse(os.path.exists(self.path("d")))

    def update_setup(self, gone=()):
        """Installs V1 (no rename), then builds V2 from it; returns paths.
        `gone`: more files, in V1 only."""
        folder = "/%s/" % unique("m")
        servers = [("one.test", folder)]
        v1 = dict(self.V1, **{rel: (b"gone\n", 0o644) for rel in gone})
        tree1, dest, r = self.fresh(v1, "Rel", servers, "--rename", "0", dest_name=unique("dest"))
        self.assertEqual(r.rc, 0, r)
        v2 = {rel: v for rel, v in v1.items() if rel not in gone}
        v2["Resources/preferences/default.prf"] = (b"speed 4\n", 0o644)  # changed
        v2["bin/velkaro-sim"] = (b"\x7fELF new build", 0o755)             # changed
        del v2["Profiles/old/notes.txt"]                                    # gone, folder emptied
        del v2["Profiles/shared/drop.txt"]                                  # gone, folder kept
        v2["Output/new.txt"] = (b"new\n", 0o644)                            # new
        tree2 = self.path(unique("tree"))
        write_tree(tree2, v2)
        make_release(tree2, "Rel", servers, previous=[tree1])
        return dest, servers, v2

    def test_update_changed_up_to_date_gone_and_emptied_folders(self):
        dest, servers, v2 = self.update_setup()
        r = self.install(dest, "Rel", servers, "--rename", "0")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.stats["files"], 3, r)
        self.assertEqual(r.stats["deleted"], 2, r)
        self.assertTree(dest, v2, exact=True)
        self.assertFalse(os.path.exists(dest + "Profiles/old"))
        self.assertTrue(os.path.isdir(dest + "Profiles/shared"))
        self.assertIn("cleanup: DELETING  file %sProfiles/old/, with result=0." % dest, r.log)

    def test_a_file_the_user_changed_with_each_answer(self):
        for answer in ("keep", "overwrite", "cancel"):
            with self.subTest(answer=answer):
                dest, servers, v2 = self.update_setup()
                mine = b"my own preferences\n"
                with open(dest + "Resources/preferences/default.prf", "wb") as f:
                    f.write(mine)
                with open(dest + "Profiles/shared/drop.txt", "wb") as f:
                    f.write(b"my drop\n")
                r = self.install(dest, "Rel", servers, "--rename", "0", "--changed", answer)
                prf = read(dest + "Resources/preferences/default.prf")
                if answer == "keep":
                    self.assertEqual(r.rc, 0, r)
                    self.assertEqual(prf, mine)
                    self.assertTrue(os.path.exists(dest + "Profiles/shared/drop.txt"))
                    self.assertEqual(read(dest + "bin/velkaro-sim"), v2["bin/velkaro-sim"][0])
                elif answer == "overwrite":
                    self.assertEqual(r.rc, 0, r)
                    self.assertTree(dest, v2, exact=True)
                else:
                    self.assertEqual(r.rc, 1, r)
                    self.assertEqual(prf, mine)
                    self.assertEqual(read(dest + "bin/velkaro-sim"), self.V1["bin/velkaro-sim"][0])
                self.assertEqual(r.log.count("File: "), 1 if answer == "cancel" else 2, r)
                shutil.rmtree(dest)

    def test_a_removal_that_fails_is_never_told_as_done(self):
        # Two more removals: one this run makes, one made before it by hand,
        # as by a run killed after its removals.
        dest, servers, v2 = self.update_setup(gone=("Extra/ran/a.txt", "Extra/killed/k.txt"))
        os.remove(dest + "Extra/killed/k.txt")
        gone = [dest + "Profiles/old/notes.txt", dest + "Profiles/shared/drop.txt"]
        chattr = shutil.which("chattr")
        if not chattr or subprocess.run([chattr, "+i"] + gone, capture_output=True).returncode:
            self.skipTest("files cannot be made immutable here")
        try:
            r = self.install(dest, "Rel", servers, "--rename", "0")
        finally:
            subprocess.run([chattr, "-i"] + gone)
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.stats["deleted"], 1, r)
        self.assertEqual(r.stats["files"], 3, r)
        self.assertTrue(all(os.path.exists(g) for g in gone))
        self.assertIn("headless-install: could not remove %s (and 1 more): Operation not permitted."
                      % gone[0], r.err)
        self.assertIn("I could not remove %s (and 1 more), which the release no longer uses" % gone[0],
                      r.log)
        # Ended with an error, the run still removed the folder its own
        # removal emptied; the one emptied before it stays.
        self.assertFalse(os.path.exists(dest + "Extra/ran"))
        self.assertEqual(os.listdir(dest + "Extra/killed"), [])
        # Once they can go, the next run completes and removes the folder
        # its own removal empties, and still not the other.
        r = self.install(dest, "Rel", servers, "--rename", "0")
        self.assertEqual(r.rc, 0, r)
        self.assertEqual(r.stats["deleted"], 2, r)
        self.assertFalse(os.path.exists(dest + "Profiles/old"))
        self.assertEqual(os.listdir(dest + "Extra/killed"), [])
        self.assertTree(dest, v2, exact=True)
        shutil.rmtree(dest)

    def strip_archives(self, folder, release):
        """Leaves only the directory list on a mirror."""
        root = os.path.join(WWW, folder.strip("/"), release)
        for f, _, names in os.walk(root):
            for n in names:
                if n != "directory.txt.zip":
                    os.remove(os.path.join(f, n))

    def test_first_mirror_answers_404_or_closes_and_the_second_serves(self):
        files = {k: v for k, v in self.V1.items() if not k.startswith("Profiles")}
        for kind in ("404", "closed"):
            with self.subTest(kind=kind):
                first = "/%s/" % unique("missing") if kind == "404" else "/closed/%s/" % unique("c")
                servers = [("dead.test", first), ("good.test", "/%s/" % unique("m"))]
                tree = self.path(unique("tree"))
                write_tree(tree, files)
                make_release(tree, "Rel", servers)
                if kind == "404":
                    self.strip_archives(first, "Rel")
                dest = self.path(unique("dest")) + "/"
                r = self.install(dest, "Rel", servers, "--rename", "0")
                self.assertEqual(r.rc, 0, r)
                self.assertTree(dest, files, exact=True)
                self.assertGreaterEqual(r.stats["failed_downloads"], 1, r)
                self.assertIn("good.test", SERVER.access_log())
                # Each failed fetch is one line naming the file, the mirror
                # and the cause.
                cause = ("HTTP status 404 Not Found" if kind == "404"
                         else "the connection closed before the whole answer came")
                self.assertRegex(r.err, r"headless-install: failed fetch of %s[^\n]+\.zip: dead\.test "
                                 r"through the proxy 127\.0\.0\.1:%d: %s\n"
                                 % (re.escape(first), SERVER.port, re.escape(cause)))

    def release_with_a_bad_mirror(self, files):
        """Release "Rel" of `files` on a first mirror "bad.test" and a second
        "good.test"; returns the servers and the path of the first mirror's
        archive of "top.txt", for the test to spoil."""
        SERVER.clear_access_log()
        bad, good = "/%s/" % unique("bad"), "/%s/" % unique("m")
        servers = [("bad.test", bad), ("good.test", good)]
        tree = self.path(unique("tree"))
        write_tree(tree, files)
        make_release(tree, "Rel", servers)
        return servers, os.path.join(WWW, bad.strip("/"), "Rel", "Brennick", "top.txt.zip")

    def test_mirror_with_a_wrong_archive_yields_to_the_other(self):
        files = {k: v for k, v in self.V1.items() if not k.startswith("Profiles")}
        # What the first mirror's archive of one file holds instead: other
        # bytes, or a link of its name that points out of the folder.
        cases = {
            "other bytes": (False, b"tampered on the mirror\n", "does not match the signature"),
            "link out": (True, b"../../../outside.txt", "link target leaves the folder"),
            "absolute link": (True, b"/etc/passwd", "link target leaves the folder"),
        }
        for what, (link, data, logged) in cases.items():
            with self.subTest(what):
                servers, archive = self.release_with_a_bad_mirror(files)
                with zipfile.ZipFile(archive, "w") as z:
                    info = zipfile.ZipInfo("top.txt", date_time=(2020, 1, 1, 0, 0, 0))
                    if link:
                        info.create_system = 3
                        info.external_attr = (stat.S_IFLNK | 0o777) << 16
                    z.writestr(info, data)
                dest = self.path(unique("dest")) + "/"
                r = self.install(dest, "Rel", servers, "--rename", "0", "--streams", "1")
                self.assertEqual(r.rc, 0, r)
                self.assertNotIn("ALERT", r.err, r)
                self.assertTree(dest, files, exact=True)
                self.assertFalse(os.path.islink(dest + "top.txt"))
                self.assertGreaterEqual(r.stats["failed_downloads"], 1, r)
                self.assertIn(logged, r.log)
                self.assertIn("good.test", SERVER.access_log())
        self.assertFalse(os.path.exists(self.path("outside.txt")))

    def install_with_little_room(self, release, servers, *extra):
        """Runs the driver with little room for what it writes: its
        installation and temporary folders on a tmpfs of 8 MiB of its own
        (mounted in a mount namespace of the driver's) where one can be
        mounted, else under a file-size limit of 4 MiB, past which the driver
        would be ended. Returns the result and a copy of what it installed."""
        room = self.path(unique("room"))
        os.makedirs(room)
        out = self.path(unique("installed"))
        log = self.path("log-%s.txt" % unique("run"))
        cmd = [DRIVER, "--proxy", "127.0.0.1:%d" % SERVER.port, "--release", release,
               "--dest", room + "/dest/", "--log", log, "--timeout", "90"]
        for host, folder in servers:
            cmd += ["--server", host, folder]
        cmd += list(extra)
        script = ('mount -t tmpfs -o size=8m tmpfs "$1" || exit 99; mkdir "$1/tmp"; shift 2; '
                  'TMPDIR="$0/tmp" "$@"; rc=$?; cp -a "$0/dest" "$OUT"; exit $rc')
        env = dict(os.environ, OUT=out)
        proc = None
        if shutil.which("unshare"):
            proc = subprocess.run(["unshare", "--mount", "sh", "-c", script, room, room, "--"] + cmd,
                                  capture_output=True, text=True, timeout=120, env=env)
            if proc.returncode == 99 or "unshare:" in proc.stderr:
                proc = None
        if proc is None:
            import resource

            def limit():
                resource.setrlimit(resource.RLIMIT_FSIZE, (4 << 20, 4 << 20))

            os.makedirs(room + "/tmp")
            proc = subprocess.run(cmd, capture_output=True, text=True, timeout=120,
                                  env=dict(os.environ, TMPDIR=room + "/tmp"), preexec_fn=limit)
            if os.path.isdir(room + "/dest"):
                shutil.copytree(room + "/dest", out, symlinks=True)
        text = ""
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                text = f.read()
        return Result(proc, text), out + "/"

    def test_a_mirror_serving_more_than_listed_yields_to_the_other_with_little_room(self):
        files = {k: v for k, v in self.V1.items() if not k.startswith("Profiles")}
        # What the first mirror serves for one small file instead: an
        # archive that unpacks to 64 MiB, or a body of 40 MB.
        bomb = io.BytesIO()
        with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr(zipfile.ZipInfo("top.txt", date_time=(2020, 1, 1, 0, 0, 0)),
                       bytes(64 << 20), zipfile.ZIP_DEFLATED)
        cases = {
            "unpacks past its listed size": (bomb.getvalue(), "larger than it may be"),
            "body longer than listed": (os.urandom(40 * 1000 * 1000), "GetOSErr   =27"),
        }
        for what, (served, logged) in cases.items():
            with self.subTest(what):
                servers, archive = self.release_with_a_bad_mirror(files)
                with open(archive, "wb") as f:
                    f.write(served)
                r, dest = self.install_with_little_room("Rel", servers, "--streams", "1",
                                                        "--rename", "0")
                self.assertEqual(r.rc, 0, r)
                self.assertNotIn("ALERT", r.err, r)
                self.assertTree(dest, files, exact=True)
                self.assertGreaterEqual(r.stats["failed_downloads"], 1, r)
                self.assertIn(logged, r.log)
                self.assertIn("bad.test", SERVER.access_log())
                self.assertIn("good.test", SERVER.access_log())

    def test_links_listed_before_their_targets_install_in_one_run(self):
        files = {
            "Resources/z_target.txt": (b"the target\n", 0o644),
            "lib/real.so": (b"\x7fELF real library", 0o644),
            "top.txt": (b"top level\n", 0o644),
        }
        # Each link comes before what it points at in the list: a link to a
        # link, a link to a file, and a link into another folder.
        links = {
            "Resources/a0_chain": "a_alias.txt",
            "Resources/a_alias.txt": "z_target.txt",
            "bin/run": "../lib/real.so",
        }
        for streams in ("1", "4"):
            with self.subTest(streams=streams):
                servers = [("one.test", "/%s/" % unique("m"))]
                tree = self.path(unique("tree"))
                write_tree(tree, files)
                for rel, target in links.items():
                    os.makedirs(os.path.dirname(os.path.join(tree, rel)), exist_ok=True)
                    os.symlink(target, os.path.join(tree, rel))
                make_release(tree, "Rel", servers)
                dest = self.path(unique("dest")) + "/"
                r = self.install(dest, "Rel", servers, "--rename", "0", "--streams", streams)
                self.assertEqual(r.rc, 0, r)
                self.assertNotIn("ALERT", r.err, r)
                self.assertEqual(r.stats["failed_downloads"], 0, r)
                self.assertEqual(r.stats["files"], len(files) + len(links), r)
                self.assertTree(dest, dict(files, **{rel: files["Resources/z_target.txt"]
                                                     for rel in links if rel.startswith("Res")},
                                           **{"bin/run": files["lib/real.so"]}))
                for rel, target in links.items():
                    self.assertEqual(os.readlink(dest + rel), target, rel)
                leftovers = [n for f, _, ns in os.walk(dest) for n in ns if n.startswith(".")]
                self.assertEqual(leftovers, [])

    def test_update_where_a_file_becomes_a_folder_and_a_folder_a_file(self):
        servers = [("one.test", "/%s/" % unique("m"))]
        v1 = {
            "Res/x": (b"x was a file\n", 0o644),
            "Res/d/y.txt": (b"d was a folder\n", 0o644),
            "Res/d/deeper/z.txt": (b"deeper\n", 0o644),
            "Res/keep.txt": (b"stays\n", 0o644),
        }
        tree1, dest, r = self.fresh(v1, "Rel", servers, "--rename", "0", dest_name=unique("dest"))
        self.assertEqual(r.rc, 0, r)
        v2 = {
            "Res/x/y.txt": (b"x is a folder now\n", 0o644),
            "Res/x/sub/z.txt": (b"and deeper\n", 0o644),
            "Res/d": (b"d is a file now\n", 0o644),
            "Res/keep.txt": (b"stays\n", 0o644),
        }
        tree2 = self.path(unique("tree"))
        write_tree(tree2, v2)
        make_release(tree2, "Rel", servers, previous=[tree1])
        r = self.install(dest, "Rel", servers, "--rename", "0")
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("ALERT", r.err, r)
        self.assertEqual(r.stats["files"], 3, r)
        self.assertEqual(r.stats["deleted"], 3, r)
        self.assertTree(dest, v2, exact=True)


if __name__ == "__main__":
    DRIVER = os.path.abspath(sys.argv.pop(1))
    private_env.enter(os.path.dirname(DRIVER), "e2e-install")
    unittest.main(verbosity=2)
