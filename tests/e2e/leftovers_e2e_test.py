#!/usr/bin/env python3
"""Installations killed with SIGKILL (as a crash or a power cut ends them) at
several moments, then run to the end: the installation folder then holds
exactly the release, and no private temporary folder of the killed runs is
left. headless-install against nginx on loopback (reached as a proxy),
TMPDIR pointed into the test's own folder.

    leftovers_e2e_test.py PATH/TO/headless-install
"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import private_env  # noqa: E402
from disk_e2e_test import own_boot_id, own_machine_id, own_pid_namespace  # noqa: E402
from release_server import PATIENCE, ReleaseServer, nginx_binary  # noqa: E402

DRIVER = None
UNZIP_TEMP = ".vk-unzip-"
PART_TEMP = ".velkaro-part-"
RUN_FOLDER = "velkaro-"


def write_tree(base, files):
    for rel, data in files.items():
        path = os.path.join(base, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def files_below(root):
    found = {}
    for folder, _, names in os.walk(root):
        for n in names:
            full = os.path.join(folder, n)
            found[os.path.relpath(full, root)] = full
    return found


def run_folders(tmp):
    return sorted(n for n in os.listdir(tmp) if n.startswith(RUN_FOLDER))


def this_machine():
    """The end of the temporaries' names that runs in this pid namespace on
    this machine, since it last started, make."""
    machine = own_machine_id()
    return "-%s-%s%s.part" % (own_pid_namespace(), own_boot_id(),
                              "-" + machine if machine else "")


class KilledInstallTest(unittest.TestCase):
    def setUp(self):
        if not nginx_binary():
            self.skipTest("nginx is not installed")
        self.work = tempfile.mkdtemp(prefix="velkaro-leftovers-")
        self.www = os.path.join(self.work, "www")
        self.tmp = os.path.join(self.work, "tmp")
        self.dest = os.path.join(self.work, "Suite") + "/"
        os.makedirs(self.tmp)
        self.server = ReleaseServer(self.www).__enter__()

    def tearDown(self):
        self.server.__exit__(None, None, None)
        shutil.rmtree(self.work, ignore_errors=True)

    def command(self, log):
        return [DRIVER, "--proxy", "127.0.0.1:%d" % self.server.port, "--release", "Rel",
                "--dest", self.dest, "--server", "one.test", "/m/", "--rename", "0",
                "--streams", "2", "--log", log, "--timeout", str(PATIENCE)]

    def environment(self):
        env = dict(os.environ)
        env["TMPDIR"] = self.tmp
        return env

    def run_folder_of(self, pid):
        """The private folder whose marker names `pid`, or None."""
        for name in run_folders(self.tmp):
            try:
                with open(os.path.join(self.tmp, name, "run:pid")) as f:
                    if f.readline().strip() == str(pid):
                        return os.path.join(self.tmp, name)
            except OSError:
                pass
        return None

    def temporaries(self, pid=None):
        """The installer's temporaries in the installation folder (of the
        run `pid` only, when given)."""
        tail = "" if pid is None else "%d-" % pid
        return {rel for rel in files_below(self.dest)
                if os.path.basename(rel).startswith((UNZIP_TEMP + tail, PART_TEMP + tail))}

    def at_moment(self, moment, pid):
        """True once the running installer `pid` is at `moment`."""
        if moment == "download":  # a partial archive in its private folder
            folder = self.run_folder_of(pid)
            try:
                return bool(folder) and any(".part-" in n for n in os.listdir(folder))
            except OSError:
                return False
        if moment == "link waits":  # a link unpacked before its target is in
            prefix = "%s%d-" % (UNZIP_TEMP, pid)
            try:
                return any(n.startswith(prefix) and os.path.islink(os.path.join(self.dest, "lib", n))
                           for n in os.listdir(os.path.join(self.dest, "lib")))
            except OSError:
                return False
        # Its own temporary beside one of the large files, which stays from
        # the unpacking through the signature check (those of earlier runs
        # may still be there until it has compared the folder; a small
        # file's is in place too soon to be caught under load).
        prefix = "%s%d-" % (UNZIP_TEMP, pid)
        return any(rel.startswith("Resources/big") and os.path.basename(rel).startswith(prefix)
                   for rel in files_below(self.dest))

    def kill_at(self, moment, n):
        """Starts an installation and kills it at `moment`. Returns the pid,
        or None when the run ended by itself first."""
        log = os.path.join(self.work, "killed-%d.txt" % n)
        proc = subprocess.Popen(self.command(log), env=self.environment(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + PATIENCE
        while proc.poll() is None and time.time() < deadline:
            if self.at_moment(moment, proc.pid):
                break
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
        proc.wait()
        return proc.pid if proc.returncode == -signal.SIGKILL else None

    def run_to_the_end(self):
        """A whole installation, which must succeed; its log."""
        log = os.path.join(self.work, "final.txt")
        proc = subprocess.run(self.command(log), env=self.environment(), capture_output=True,
                              text=True, timeout=2 * PATIENCE)
        with open(log, errors="replace") as f:
            text = f.read()
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr + text[-3000:])
        return text

    def test_killed_runs_leave_nothing_once_a_run_completes(self):
        # Large files make the unpacking and the signature check last long
        # enough to be caught; small ones fill several folders.
        release = {}
        for i in range(6):
            release["Resources/big%d/data.bin" % i] = os.urandom(12 << 20)
        for i in range(30):
            release["Profiles/p%d/n%02d.txt" % (i % 5, i) if i % 2 else "f%02d.txt" % i] = os.urandom(3000)
        tree = os.path.join(self.work, "tree")
        write_tree(tree, release)
        subprocess.run([sys.executable, os.path.join(HERE, "make_release"), tree, self.www,
                        "--release", "Rel", "--top", "Top", "--server", "one.test", "/m/", "A mirror",
                        "--store"], check=True)

        # Each killed run leaves its private folder, and a kill while a file
        # is unpacked or checked leaves its temporary beside the file. The
        # next run removes what the earlier ones left, so each run's remains
        # are looked at right after its kill. A kill can land just after the
        # temporary was renamed into place: such a moment is tried again.
        killed, temporaries = [], set()
        for moment in ("download", "unzip", "unzip", "download"):
            for attempt in range(6):
                pid = self.kill_at(moment, len(killed))
                if pid is None:
                    continue
                killed.append(pid)
                self.assertIsNotNone(self.run_folder_of(pid), (moment, attempt))
                left = self.temporaries(pid)
                temporaries |= left
                if moment == "download" or left:
                    break
        self.assertTrue(temporaries, killed)
        for rel in temporaries:  # named as a run of this machine names them
            self.assertTrue(rel.endswith(this_machine()), rel)
        last_left = self.temporaries()

        # Things that only resemble the installer's own stay: a near name in
        # the installation folder and a private folder without a marker.
        near = os.path.join(self.dest, "Resources", "big0", "%s%d-1.bak" % (PART_TEMP, killed[0]))
        with open(near, "wb") as f:
            f.write(b"mine\n")
        unmarked = os.path.join(self.tmp, RUN_FOLDER + "Keep01")
        os.mkdir(unmarked, 0o700)

        text = self.run_to_the_end()

        found = files_below(self.dest)
        self.assertEqual(set(found), set(release) | {os.path.relpath(near, self.dest)})
        for rel, data in release.items():
            with open(found[rel], "rb") as f:
                self.assertEqual(f.read(), data, rel)
        for rel in last_left:
            self.assertIn("Removed %s%s, left by the ended run" % (self.dest, rel), text, rel)
        self.assertEqual(run_folders(self.tmp), [os.path.basename(unmarked)])
        self.assertTrue(stat.S_ISDIR(os.lstat(unmarked).st_mode))

    def test_a_run_killed_while_a_link_waits_leaves_nothing_once_a_run_completes(self):
        # The link comes first in the list, its target (large, so that it is
        # still coming) after it: the link waits beside its place under a
        # temporary name, and the run is killed then.
        release = {"lib/libfoo.so.1": os.urandom(24 << 20), "lib/other.txt": b"other\n"}
        tree = os.path.join(self.work, "tree")
        write_tree(tree, release)
        os.symlink("libfoo.so.1", os.path.join(tree, "lib/libfoo.so"))
        subprocess.run([sys.executable, os.path.join(HERE, "make_release"), tree, self.www,
                        "--release", "Rel", "--top", "Top", "--server", "one.test", "/m/", "A mirror",
                        "--store"], check=True)
        left = set()
        for attempt in range(6):
            pid = self.kill_at("link waits", attempt)
            if pid is None:
                continue
            left = self.temporaries(pid)
            if left:
                break
        self.assertTrue(left)
        for rel in left:  # a link, judged by its name alone
            self.assertTrue(rel.endswith(this_machine()), rel)

        text = self.run_to_the_end()
        self.assertEqual(set(files_below(self.dest)), set(release) | {"lib/libfoo.so"})
        self.assertEqual(os.readlink(os.path.join(self.dest, "lib/libfoo.so")), "libfoo.so.1")
        self.assertEqual(self.temporaries(), set())
        for rel in left:
            self.assertIn("Removed %s%s, left by the ended run" % (self.dest, rel), text, rel)


if __name__ == "__main__":
    DRIVER = os.path.abspath(sys.argv.pop(1))
    private_env.enter(os.path.dirname(DRIVER), "e2e-leftovers")
    unittest.main(verbosity=2)
