#!/usr/bin/env python3
"""End-to-end installations on disks set up as real users have them:
headless-install against nginx on loopback (reached as a proxy), with
faults of other machines put in front of the C library by a preloaded shim
(tests/e2e/fault_shim.c): a file system without locks, a kernel filter that
refuses calls it does not know, a write error reported only at close. And a
folder the user moved to another disk and linked back, another user's link,
a folder that cannot be entered.

    disk_e2e_test.py PATH/TO/headless-install PATH/TO/fault_shim.so
"""
import errno
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import private_env  # noqa: E402
import install_e2e_test as e2e  # noqa: E402

PRELOAD = None  # the fault shim, after the sanitizer runtime when the driver has one
UNZIP_TEMP = ".vk-unzip-"
LINK_ALERT = "A link of another user stands inside the installation folder, so I cannot install this file!"


def setUpModule():
    e2e.setUpModule()


def tearDownModule():
    e2e.tearDownModule()


def stranger_uid():
    """A user id that no account has."""
    import pwd
    uid = 54321
    while True:
        try:
            pwd.getpwuid(uid)
            uid += 1
        except KeyError:
            return uid


def preload_list(program, shim):
    """LD_PRELOAD for `program` with `shim`: a program built with the address
    sanitizer refuses to start unless its runtime is loaded first."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0].startswith("libasan.so") and parts[1] == "=>":
            return parts[2] + ":" + shim
    return shim


def own_pid_namespace():
    return os.readlink("/proc/self/ns/pid").split("[")[1].rstrip("]")


def own_boot_id():
    """This machine's boot id as the installer's names carry it."""
    with open("/proc/sys/kernel/random/boot_id") as f:
        return f.read().strip().replace("-", "")


def own_machine_id():
    """This machine's identity as the installer's names carry it (a hash of
    its machine id), or None when no machine id can be read."""
    for path in ("/etc/machine-id", "/var/lib/dbus/machine-id"):
        try:
            with open(path) as f:
                text = f.read()
        except OSError:
            continue
        if re.fullmatch(r"[0-9a-f]{32}\n?", text):
            return hashlib.md5(b"velkaro:" + text[:32].encode()).hexdigest()[:16]
    return None


# A boot id of another machine sharing the folder (or of this one before it
# last started), and another machine's identity.
OTHER_BOOT = "0123456789abcdef0123456789abcdef"
OTHER_MACHINE = "fedcba9876543210"


def snapshot(root):
    """Every path below root with its type, size, content digest and mtime,
    links not followed."""
    out = {}
    for folder, dirs, names in os.walk(root):
        for n in dirs + names:
            full = os.path.join(folder, n)
            st = os.lstat(full)
            data = e2e.read(full) if stat.S_ISREG(st.st_mode) else b""
            out[os.path.relpath(full, root)] = (stat.S_IFMT(st.st_mode), st.st_size, hash(data),
                                                st.st_mtime_ns)
    return out


def temporaries(root):
    return [os.path.join(f, n) for f, ds, ns in os.walk(root) for n in ds + ns
            if n.startswith(UNZIP_TEMP)]


def ended_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


class DiskTest(unittest.TestCase):
    setUp = e2e.InstallTest.setUp
    tearDown = e2e.InstallTest.tearDown
    path = e2e.InstallTest.path
    assertTree = e2e.InstallTest.assertTree

    def install(self, dest, release, servers, *extra, env=None, prefix=()):
        """headless-install with `env` added to the environment (the shim
        preloaded when any fault is named) and `prefix` before it."""
        log = self.path("log-%s.txt" % e2e.unique("run"))
        cmd = list(prefix) + [e2e.DRIVER, "--proxy", "127.0.0.1:%d" % e2e.SERVER.port,
                              "--release", release, "--dest", dest, "--log", log,
                              "--timeout", "90"]
        for host, folder in servers:
            cmd += ["--server", host, folder]
        cmd += list(extra)
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
            full_env["LD_PRELOAD"] = PRELOAD
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=120, env=full_env)
        text = e2e.read(log).decode(errors="replace") if os.path.exists(log) else ""
        return e2e.Result(proc, text)

    def release(self, files, release, servers, previous=()):
        tree = self.path(e2e.unique("tree"))
        e2e.write_tree(tree, files)
        e2e.make_release(tree, release, servers, previous=previous)
        return tree

    def servers(self):
        return [("one.test", "/%s/" % e2e.unique("m"))]

    V1 = {
        "Output/Route plans/plan.txt": (b"plan one\n", 0o644),
        "Output/journals/day1.txt": (b"first day\n", 0o644),
        "Resources/sky.raw": (os.urandom(20000), 0o644),
        "top.txt": (b"top\n", 0o644),
    }
    V2 = {
        "Output/Route plans/plan.txt": (b"plan two\n", 0o644),
        "Output/new/fresh.txt": (b"fresh\n", 0o644),
        "Resources/sky.raw": V1["Resources/sky.raw"],
        "top.txt": (b"top\n", 0o644),
    }

    def test_a_folder_moved_to_another_disk_and_linked_back(self):
        servers = self.servers()
        tree1 = self.release(self.V1, "Rel", servers)
        dest = self.path("Suite") + "/"
        r = self.install(dest, "Rel", servers)
        self.assertEqual(r.rc, 0, r)
        moved = self.path("disk2", "Output")
        os.makedirs(self.path("disk2"))
        shutil.move(dest + "Output", moved)
        os.symlink(moved, dest + "Output")

        # The same release again: nothing to do, and nothing to complain of.
        r = self.install(dest, "Rel", servers)
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("ALERT", r.err, r)
        self.assertEqual(r.stats["files"], 0, r)

        # An update below it: the moved folder gets it, and the link stays.
        tree2 = self.release(self.V2, "Rel", servers, previous=[tree1])
        r = self.install(dest, "Rel", servers)
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("ALERT", r.err, r)
        self.assertTrue(os.path.islink(dest + "Output"))
        self.assertTree(dest, self.V2, exact=False)
        in_moved = {os.path.relpath(os.path.join(f, n), moved)
                    for f, _, ns in os.walk(moved) for n in ns}
        self.assertEqual(in_moved, {"Route plans/plan.txt", "new/fresh.txt"})

        # The same link given to another user: nothing in what it leads to
        # changes, and the message names the link.
        if os.geteuid() != 0:
            self.skipTest("only root can give a link to another user")
        os.lchown(dest + "Output", stranger_uid(), stranger_uid())
        before = snapshot(self.path("disk2"))
        v3 = dict(self.V2)
        v3["Output/Route plans/plan.txt"] = (b"plan three\n", 0o644)
        self.release(v3, "Rel", servers, previous=[tree1, tree2])
        r = self.install(dest, "Rel", servers)
        self.assertEqual(r.rc, 1, r)
        self.assertIn(LINK_ALERT, r.err, r)
        self.assertIn("The folder %sOutput is a symbolic link of the user id %d"
                      % (dest, stranger_uid()), r.err)
        self.assertEqual(snapshot(self.path("disk2")), before)

    def test_a_file_system_without_locks(self):
        servers = self.servers()
        tmp = self.path("tmp")
        os.makedirs(tmp)
        dest = self.path("Suite") + "/"
        env = {"VK_FAULT_FLOCK_PREFIXES": "%s:%s" % (dest.rstrip("/"), tmp), "TMPDIR": tmp}
        tree1 = self.release(self.V1, "Rel", servers)
        r = self.install(dest, "Rel", servers, env=env)
        self.assertEqual(r.rc, 0, r)
        self.assertTree(dest, self.V1)

        # What runs that ended left where nothing can be locked: a file of an
        # ended run of this machine goes (also in the older forms without
        # the machine or the boot id), and so does one of this machine from
        # before it last started (a restart, as another boot id in the name
        # of this machine shows it), whatever its process id names now; one
        # of a live run (this test), one whose name does not say its
        # namespace, one of another machine, whose process ids mean nothing
        # here, and one of another boot that does not say its machine stay.
        ns, boot, machine = own_pid_namespace(), own_boot_id(), own_machine_id()
        folder = "Output/Route plans/" + UNZIP_TEMP
        gone = ["%s%d-1-%s-%s.part" % (folder, ended_pid(), ns, boot),
                "%s%d-4-%s.part" % (folder, ended_pid(), ns)]
        if machine:
            gone += ["%s%d-6-%s-%s-%s.part" % (folder, ended_pid(), ns, boot, machine),
                     "%s%d-7-%s-%s-%s.part" % (folder, os.getpid(), ns, OTHER_BOOT, machine)]
        kept = ["%s%d-2-%s-%s.part" % (folder, os.getpid(), ns, boot),
                "%s%d-3.part" % (folder, ended_pid()),
                "%s%d-5-%s-%s.part" % (folder, ended_pid(), ns, OTHER_BOOT),
                "%s%d-8-%s-%s-%s.part" % (folder, ended_pid(), ns, OTHER_BOOT, OTHER_MACHINE)]
        for rel in gone + kept:
            with open(dest + rel, "wb") as f:
                f.write(b"partial")
        # The same for private folders: an ended run's of this machine goes,
        # and one from before it last started; another machine's stays, and
        # one of another boot that does not say its machine.
        markers = [("velkaro-Ended1", boot + "\n"), ("velkaro-Other1", OTHER_BOOT + "\n"),
                   ("velkaro-Other2", OTHER_BOOT + "\n" + OTHER_MACHINE + "\n")]
        if machine:
            markers.append(("velkaro-Restrt", OTHER_BOOT + "\n" + machine + "\n"))
        for name, lines in markers:
            os.mkdir(os.path.join(tmp, name), 0o700)
            with open(os.path.join(tmp, name, "run:pid"), "w") as f:
                f.write("%d\npid:[%s]\n%s" % (ended_pid(), ns, lines))

        self.release(self.V2, "Rel", servers, previous=[tree1])
        r = self.install(dest, "Rel", servers, env=env)
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("ALERT", r.err, r)
        for rel in gone:
            self.assertFalse(os.path.exists(dest + rel), rel)
        for rel in kept:
            os.unlink(dest + rel)
        self.assertTree(dest, self.V2)
        self.assertEqual(temporaries(dest), [])
        self.assertEqual(sorted(n for n in os.listdir(tmp) if n.startswith("velkaro-")),
                         ["velkaro-Other1", "velkaro-Other2"])
        if not machine:
            self.skipTest("no machine id can be read here: nothing from before a restart tried")

    def test_a_temporary_locked_by_another_is_not_waited_for(self):
        # Whoever opens a fresh temporary and locks it before the installer
        # does cannot stall it: the installer makes another.
        servers = self.servers()
        files = {"Res/bad/f.txt": (b"f\n" * 100, 0o644), "Res/good/g.txt": (b"g\n", 0o644),
                 "top.txt": (b"top\n", 0o644)}
        self.release(files, "Rel", servers)
        dest = self.path(e2e.unique("Suite")) + "/"
        r = self.install(dest, "Rel", servers, env={"VK_FAULT_LOCK_TAKEN": "3",
                                                    "VK_FAULT_LOCK_TAKEN_PATH": dest + "Res/"})
        self.assertEqual(r.rc, 0, r)
        self.assertNotIn("ALERT", r.err, r)
        self.assertTree(dest, files)
        self.assertEqual(temporaries(dest), [])

        # Taken every time: that file fails with the cause, after a bounded
        # number of tries. A local failure ends the installation, so another
        # file is in place only when its stream got to it first, and then
        # whole.
        dest = self.path(e2e.unique("Suite")) + "/"
        r = self.install(dest, "Rel", servers, "--streams", "1",
                         env={"VK_FAULT_LOCK_TAKEN": "100000",
                              "VK_FAULT_LOCK_TAKEN_PATH": dest + "Res/bad/"})
        self.assertEqual(r.rc, 1, r)
        self.assertIn("The installer cannot extract a file.", r.err, r)
        self.assertIn("Error: Resource temporarily unavailable", r.err, r)
        self.assertFalse(os.path.exists(dest + "Res/bad/f.txt"))
        if os.path.exists(dest + "Res/good/g.txt"):
            self.assertEqual(e2e.read(dest + "Res/good/g.txt"), b"g\n")
        self.assertEqual(temporaries(dest), [])

    def test_kernel_calls_refused_by_a_filter(self):
        # A container's filter answers EPERM for calls it does not know: the
        # walks go name by name, and the rename refuses to replace anything
        # all the same.
        servers = self.servers()
        tree = self.path(e2e.unique("tree"))
        e2e.write_tree(tree, {"lib/libfoo.so.1": (b"\x7fELF library\n", 0o755),
                              "Resources/x.txt": (b"x\n", 0o644)})
        os.symlink("libfoo.so.1", os.path.join(tree, "lib/libfoo.so"))
        os.symlink("../Resources/x.txt", os.path.join(tree, "lib/x-link"))
        e2e.make_release(tree, "Suite 9", servers)
        dest = self.path("Suite") + "/"
        env = {"VK_FAULT_OPENAT2": str(errno.EPERM), "VK_FAULT_RENAMEAT2": str(errno.EPERM)}
        r = self.install(dest, "Suite 9", servers, "--rename", "1", env=env)
        self.assertEqual(r.rc, 0, r)
        renamed = self.path("Suite 9")
        self.assertFalse(os.path.exists(dest))
        self.assertEqual(os.readlink(renamed + "/lib/libfoo.so"), "libfoo.so.1")
        self.assertEqual(os.readlink(renamed + "/lib/x-link"), "../Resources/x.txt")
        self.assertEqual(e2e.read(renamed + "/lib/x-link"), b"x\n")

        # Nor is anything replaced at the new name without the one-step call.
        again = self.path("Again") + "/"
        os.makedirs(self.path("Suite 9 taken"))
        self.release({"bin/run": (b"\x7fELF\n", 0o755)}, "Suite 9 taken", servers)
        r = self.install(again, "Suite 9 taken", servers, "--rename", "1", env=env)
        self.assertEqual(r.rc, 0, r)
        self.assertTrue(os.path.isdir(again))
        self.assertEqual(os.listdir(self.path("Suite 9 taken")), [])
        self.assertIn("already exists", r.log)

    def test_a_folder_that_cannot_be_entered_is_told_as_such(self):
        # An ordinary user (root without its power over permissions is one,
        # to the file system) with a folder of mode 000 on the way.
        prefix = ()
        if os.geteuid() == 0:
            prefix = ("setpriv", "--bounding-set", "-dac_override,-dac_read_search")
        servers = self.servers()
        files = {"Res/locked/f.txt": (b"f\n", 0o644), "Resources/r.txt": (b"r\n", 0o644)}
        self.release(files, "Rel", servers)
        for locked, told in (("Res/locked", "The installer cannot extract a file."),
                             ("Resources", "An error occurred while creating new folders.")):
            with self.subTest(locked=locked):
                dest = self.path(e2e.unique("Suite")) + "/"
                os.makedirs(dest + locked)
                os.chmod(dest + locked, 0)
                try:
                    r = self.install(dest, "Rel", servers, "--changed", "overwrite",
                                     prefix=prefix)
                finally:
                    os.chmod(dest + locked, 0o755)
                self.assertEqual(r.rc, 1, r)
                self.assertIn(told, r.err, r)
                self.assertIn("Permission denied", r.err, r)
                self.assertNotIn("Resource temporarily unavailable", r.err, r)

    def test_a_write_error_told_only_at_close(self):
        servers = self.servers()
        files = {"Res/bad/f.txt": (b"new f\n" * 100, 0o644), "Res/good/g.txt": (b"g\n", 0o644)}
        self.release(files, "Rel", servers)
        for err, text in ((errno.EIO, "Input/output error"),
                          (errno.ENOSPC, "No space left on device")):
            with self.subTest(err=text):
                dest = self.path(e2e.unique("Suite")) + "/"
                e2e.write_tree(dest, {"Res/bad/f.txt": (b"old f\n", 0o644)})
                env = {"VK_FAULT_CLOSE": str(err),
                       "VK_FAULT_CLOSE_PATH": dest + "Res/bad/" + UNZIP_TEMP}
                r = self.install(dest, "Rel", servers, "--streams", "1", "--changed",
                                 "overwrite", env=env)
                self.assertEqual(r.rc, 1, r)
                self.assertIn("The installer cannot extract a file.", r.err, r)
                self.assertIn("Error: " + text, r.err, r)
                self.assertEqual(e2e.read(dest + "Res/bad/f.txt"), b"old f\n")
                self.assertEqual(temporaries(dest), [])
                self.assertNotIn("EXPANDING file %sRes/bad/f.txt, with result=0" % dest, r.log)

    def test_a_rename_failing_after_a_folder_came_is_told_by_its_cause(self):
        # A folder comes to the file's name as it is renamed into place, and
        # the next try fails on a full disk: that is what the user is told,
        # never a link of anyone's.
        servers = self.servers()
        self.release({"Res/a.txt": (b"new a\n", 0o644)}, "Rel", servers)
        dest = self.path(e2e.unique("Suite")) + "/"
        e2e.write_tree(dest, {"Res/a.txt": (b"old a\n", 0o644)})
        env = {"VK_FAULT_RENAMEAT_TO": "a.txt",
               "VK_FAULT_RENAMEAT_ERRNOS": "%d,%d" % (errno.EISDIR, errno.ENOSPC)}
        r = self.install(dest, "Rel", servers, "--changed", "overwrite", env=env)
        self.assertEqual(r.rc, 1, r)
        self.assertIn("The installer cannot extract a file.", r.err, r)
        self.assertIn("Error: No space left on device", r.err, r)
        self.assertNotIn("symbolic link", r.err, r)
        self.assertEqual(e2e.read(dest + "Res/a.txt"), b"old a\n")
        self.assertEqual(temporaries(dest), [])


if __name__ == "__main__":
    e2e.DRIVER = os.path.abspath(sys.argv.pop(1))
    PRELOAD = preload_list(e2e.DRIVER, os.path.abspath(sys.argv.pop(1)))
    private_env.enter(os.path.dirname(e2e.DRIVER), "e2e-disk")
    unittest.main(verbosity=2)
