#!/usr/bin/env python3
"""A local sample release for trying the installer: a small release built by
make_release, served by nginx on 127.0.0.1 (a free port) that the program
reaches as its HTTP proxy, so the made-up server-list host and mirror host
resolve to it.

    sample_release.py BUILD_DIR PROGRAM [ARGS...]

prepares everything under BUILD_DIR, starts PROGRAM with
"-path DESTINATION ARGS..." and HOME pointing at a private folder whose
preferences name the proxy, and stops nginx when the program exits. The
tests use the same set-up (SampleSetup) with a folder of their own.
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
        shutil.rmtree(self.install_root, ignore_errors=True)
        for name in INSTALL_FOLDERS:
            os.makedirs(os.path.join(self.dest, name))

    def write_preferences(self, proxy_port):
        folder = os.path.join(self.home, ".velkaro")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        with open(os.path.join(folder, PREF_FILE), "w") as f:
            f.write("I\n8500 version\n"
                    "_log_actions 1\n"
                    "_proxy_host 127.0.0.1\n"
                    "_proxy_port %d\n"
                    "_proxy_port_int %d\n" % (proxy_port, proxy_port))

    def preferences_path(self):
        return os.path.join(self.home, ".velkaro", PREF_FILE)

    def prepare(self):
        """Release, destination; then serve() and write_preferences(port)."""
        os.makedirs(self.base, exist_ok=True)
        self.build_release()
        self.prepare_destination()

    def serve(self):
        return ReleaseServer(self.www)

    def environment(self, extra=None):
        env = dict(os.environ)
        env["HOME"] = self.home
        env.update(extra or {})
        return env

    def command(self, program, args=()):
        return [program, "-path", self.dest] + list(args)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    setup = SampleSetup(argv[1])
    setup.prepare()
    with setup.serve() as server:
        setup.write_preferences(server.port)
        print("Sample release \"%s\" served through the proxy 127.0.0.1:%d; installing into %s"
              % (RELEASE, server.port, setup.dest), flush=True)
        proc = subprocess.Popen(setup.command(argv[2], argv[3:]), env=setup.environment())
        try:
            return proc.wait()
        except KeyboardInterrupt:
            proc.terminate()
            return proc.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
