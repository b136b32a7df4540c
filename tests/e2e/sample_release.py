#!/usr/bin/env python3
"""A local sample release for trying the installer: a small release built by
make_release, served by nginx on 127.0.0.1 (a free port) that the program
reaches as its HTTP proxy, so the made-up server-list host and mirror host
resolve to it.

    sample_release.py BUILD_DIR PROGRAM [ARGS...]

prepares everything under BUILD_DIR and starts PROGRAM with ARGS and HOME
pointing at a private folder whose preferences name the proxy, and stops
nginx when the program exits. What the program installed, and the
preferences it stored, are kept from one run to the next: the sample
installation is made only when BUILD_DIR holds none, and the program finds
it as its remembered folder. "-path DIR" among ARGS is given to the program
first, as it takes it, and then no sample installation is made. With "-h"
or "--help" the program only prints its usage: nothing is prepared or
served. The tests use the same set-up (SampleSetup) with a folder of their
own.
"""
import os
import random
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from release_server import ReleaseServer  # noqa: E402

RELEASE = "Velkaro 8.50 Sample"
MIRROR_HOST = "mirror.velkaro.invalid"
PREF_FILE = "Velkaro Installer.prf"
PREF_HEADER = "I\n8500 version\n"
# The four folders that mark a folder as an installation: the destination
# starts as an empty earlier installation, so the installer updates it in
# place and asks for no folder at start.
INSTALL_FOLDERS = ("Profiles", "Instructions", "Output", "Resources")


def sample_files():
    """rel -> (bytes, mode): a few folders and files, the same at every run."""
    rnd = random.Random(850)
    blob = lambda n: bytes(rnd.getrandbits(8) for _ in range(n))  # noqa: E731
    return {
        "Resources/preferences/default.prf": (b"I\n8500 version\n_speed 3\n", 0o644),
        "Resources/textures/terrain.raw": (blob(600000), 0o644),
        "Resources/textures/sky.raw": (blob(250000), 0o644),
        "Resources/sounds/engine.wav": (blob(180000), 0o644),
        "Instructions/Read Me.txt": (b"Welcome to Velkaro.\n" * 40, 0o644),
        "Instructions/Keys.txt": (b"F1  help\nF2  map\n", 0o644),
        "Profiles/Sample Profile/profile.txt": (b"name Sample Profile\n", 0o644),
        "Velkaro": (b"#!/bin/sh\necho 'Velkaro sample build'\n", 0o755),
    }


def asks_for_help(args):
    """True when the program only prints its usage for these arguments (an
    option is its name up to the first '=')."""
    return any(a.split("=", 1)[0] in ("-h", "--help") for a in args)


def path_first(args):
    """ARGS with "-path DIR" moved to the front, where the program takes it;
    a "-path" without a folder after it is an error (ValueError)."""
    args = list(args)
    if "-path" not in args:
        return args
    i = args.index("-path")
    if i + 1 >= len(args):
        raise ValueError("-path needs a folder after it")
    return ["-path", args[i + 1]] + args[:i] + args[i + 2:]


class SampleSetup:
    """Paths of one sample set-up below `base`."""

    def __init__(self, base):
        self.base = os.path.abspath(base)
        self.tree = os.path.join(self.base, "sample-tree")
        self.www = os.path.join(self.base, "sample-release")
        self.home = os.path.join(self.base, "sample-home")
        self.install_root = os.path.join(self.base, "sample-install")
        self.dest = os.path.join(self.install_root, "Velkaro") + "/"
        self.renamed = os.path.join(self.install_root, RELEASE)
        # Set by prepare() when it made the installation afresh: the
        # preferences are then pointed at it.
        self.new_installation = False

    def build_release(self):
        shutil.rmtree(self.tree, ignore_errors=True)
        shutil.rmtree(self.www, ignore_errors=True)
        for rel, (data, mode) in sample_files().items():
            path = os.path.join(self.tree, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, mode)
        subprocess.run([sys.executable, os.path.join(HERE, "make_release"), self.tree, self.www,
                        "--release", RELEASE,
                        "--server", MIRROR_HOST, "/", "Local sample mirror (127.0.0.1)"],
                       check=True)

    def prepare_destination(self):
        """An empty earlier installation in place of whatever was there."""
        shutil.rmtree(self.install_root, ignore_errors=True)
        for name in INSTALL_FOLDERS:
            os.makedirs(os.path.join(self.dest, name))
        self.new_installation = True

    def installation(self):
        """The folder that holds the sample installation now: the one that
        took the release's name once an installation ended, else the one
        made at first."""
        return (self.renamed + "/") if os.path.isdir(self.renamed) else self.dest

    def preferences_path(self):
        return os.path.join(self.home, ".velkaro", PREF_FILE)

    def read_preferences(self):
        """tag -> value of the preferences file, in its order ({} without
        one); lines that are not "tag value" are dropped."""
        try:
            with open(self.preferences_path()) as f:
                lines = f.read().split("\n")
        except OSError:
            return {}
        prefs = {}
        for line in lines[2:]:
            tag, sep, value = line.partition(" ")
            if tag and sep:
                prefs[tag] = value
        return prefs

    def write_preferences(self, proxy_port):
        """Names the proxy of this run in the preferences and keeps every
        other setting the program stored. A new file logs every action. A
        new sample installation, or one that the file does not name yet, is
        named as the remembered folder."""
        prefs = self.read_preferences()
        if not prefs:
            prefs["_log_actions"] = "1"
        if self.new_installation or ("_dest_dir_path" not in prefs
                                     and os.path.isdir(self.install_root)):
            prefs["_dest_dir_path"] = self.installation()
        prefs["_proxy_host"] = "127.0.0.1"
        prefs["_proxy_port"] = str(proxy_port)
        prefs["_proxy_port_int"] = str(proxy_port)
        folder = os.path.dirname(self.preferences_path())
        os.makedirs(folder, mode=0o700, exist_ok=True)
        tmp = self.preferences_path() + ".tmp"
        with open(tmp, "w") as f:
            f.write(PREF_HEADER + "".join("%s %s\n" % kv for kv in prefs.items()))
        os.replace(tmp, self.preferences_path())
        self.new_installation = False

    def prepare(self, installation=True):
        """The release, and (unless told otherwise, as when the program is
        given a destination of the user's) the installation when there is
        none; then serve() and write_preferences(port)."""
        os.makedirs(self.base, exist_ok=True)
        self.build_release()
        if installation and not os.path.isdir(self.install_root):
            self.prepare_destination()

    def serve(self):
        return ReleaseServer(self.www)

    def environment(self, extra=None):
        env = dict(os.environ)
        env["HOME"] = self.home
        env.update(extra or {})
        return env

    def command(self, program, args=()):
        return [program] + path_first(args)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    setup = SampleSetup(argv[1])
    try:
        command = setup.command(argv[2], argv[3:])
    except ValueError as e:
        sys.exit("error: %s" % e)
    if asks_for_help(argv[3:]):
        return subprocess.call(command, env=setup.environment())
    setup.prepare(installation=command[1:2] != ["-path"])
    with setup.serve() as server:
        setup.write_preferences(server.port)
        print("Sample release \"%s\" served through the proxy 127.0.0.1:%d; the sample "
              "installation is in %s" % (RELEASE, server.port, setup.install_root), flush=True)
        proc = subprocess.Popen(command, env=setup.environment())
        try:
            return proc.wait()
        except KeyboardInterrupt:
            proc.terminate()
            return proc.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
