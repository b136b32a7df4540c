"""nginx on 127.0.0.1 with a free port, serving a release folder, for the
installation tests and benchmarks (see install_nginx.conf.in)."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def nginx_binary():
    return shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class ReleaseServer:
    """Context manager: `with ReleaseServer(root) as srv: srv.port`."""

    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.prefix = tempfile.mkdtemp(prefix="velkaro-nginx-")
        self.proc = None
        self.port = 0

    def __enter__(self):
        binary = nginx_binary()
        if not binary:
            raise RuntimeError("nginx is not installed")
        os.makedirs(os.path.join(self.prefix, "logs"))
        os.makedirs(os.path.join(self.prefix, "tmp"))
        with open(os.path.join(HERE, "install_nginx.conf.in")) as f:
            conf = f.read()
        for attempt in range(5):
            self.port = free_port()
            text = (conf.replace("@USER_LINE@", "user root;" if os.getuid() == 0 else "")
                    .replace("@PREFIX@", self.prefix + "/").replace("@ROOT@", self.root)
                    .replace("@PORT@", str(self.port)))
            path = os.path.join(self.prefix, "nginx.conf")
            with open(path, "w") as f:
                f.write(text)
            self.proc = subprocess.Popen(
                [binary, "-p", self.prefix + "/", "-c", path, "-e", self.prefix + "/logs/error.log"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 10
            while time.time() < deadline and self.proc.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                    return self
                except OSError:
                    time.sleep(0.02)
            self._stop()
        raise RuntimeError("nginx did not start")

    def _stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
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
