"""The servers of the installation tests and benchmarks, on 127.0.0.1 with
free ports: nginx serving a release folder (see install_nginx.conf.in),
started through nginx.sh, and the scriptable fault server
(fault_server.py)."""
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# How long a test waits for what a loaded machine may be slow to do: a
# server or a display to start, the program to get somewhere. A wait ends
# as soon as what it waits for is there; this bounds only one that never
# would end.
PATIENCE = 120


def nginx_binary():
    return shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def first_line(fd, seconds=PATIENCE):
    """The first line that a process writes to the pipe `fd` (its standard
    output, or a descriptor it was given), without its end: a server writes
    it once it listens, Xvfb once its display is up. "" when the process
    closes the pipe first (it ended), or when no line comes within
    `seconds`."""
    end = time.monotonic() + seconds
    data = b""
    while b"\n" not in data:
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return ""
        chunk = os.read(fd, 256)
        if not chunk:
            return ""
        data += chunk
    return data.split(b"\n", 1)[0].decode("latin-1").strip()


class ReleaseServer:
    """Context manager: `with ReleaseServer(root) as srv: srv.port`."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.prefix = tempfile.mkdtemp(prefix="velkaro-nginx-")
        self.proc = None
        self.port = 0

    def __enter__(self):
        if not nginx_binary():
            raise RuntimeError("nginx is not installed")
        # nginx.sh names the port once nginx listens. The port is picked
        # just before nginx binds it; another process may take it in
        # between, and nginx then ends at once, so a start is tried again.
        for attempt in range(5):
            self.proc = subprocess.Popen(
                ["bash", os.path.join(HERE, "nginx.sh"),
                 "--conf", os.path.join(HERE, "install_nginx.conf.in"), self.prefix, self.root,
                 str(free_port())],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            port = first_line(self.proc.stdout.fileno())
            if port.isdigit():
                self.port = int(port)
                return self
            self._stop()
        raise RuntimeError("nginx did not start")

    def _stop(self):
        # nginx.sh passes the signal on to nginx and ends once nginx has.
        # (They stay in the caller's process group, so that what ends it
        # all at once ends them too.)
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
        self.proc = None

    def __exit__(self, *exc):
        self._stop()
        shutil.rmtree(self.prefix, ignore_errors=True)

    def access_log(self):
        try:
            with open(os.path.join(self.prefix, "logs", "access.log")) as f:
                return f.read()
        except OSError:
            return ""

    def clear_access_log(self):
        # nginx appends through its open descriptor: truncating keeps it valid.
        open(os.path.join(self.prefix, "logs", "access.log"), "w").close()


class FaultServer:
    """tests/e2e/fault_server.py on loopback, serving a release folder; its
    per-path behaviours can be changed while it runs."""

    def __init__(self, root, work, behaviours=None):
        self.root = root
        self.work = work
        self.script_path = os.path.join(work, "script.json")
        self.log_dir = os.path.join(work, "requests")
        self.behaviours = behaviours or {}

    def __enter__(self):
        self.script(self.behaviours)
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "fault_server.py"), "--root", self.root,
             "--log-dir", self.log_dir, "--script", self.script_path],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        port = first_line(self.proc.stdout.fileno())
        self.port = int(port) if port.isdigit() else 0
        if not self.port:
            self.proc.kill()
            raise RuntimeError("the fault server did not start")
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=PATIENCE)
        self.proc.stdout.close()

    def script(self, behaviours):
        tmp = self.script_path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(behaviours, f)
        os.replace(tmp, self.script_path)

    def request_lines(self):
        lines = []
        for name in sorted(os.listdir(self.log_dir)):
            if name.endswith(".req"):
                with open(os.path.join(self.log_dir, name), "rb") as f:
                    lines.append(f.read().split(b"\r\n", 1)[0].decode("latin-1"))
        return lines
