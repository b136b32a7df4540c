#!/usr/bin/env python3
"""The installer's window end to end, set up like run.sh: the sample
release served by nginx as the proxy, the program on a private Xvfb driven
by xdotool (INSTALL, AGREE, EXIT), the installed files checked, and a
picture of the screen left in the build folder (installer_screen.png).

    installer_gui_test.py PATH/TO/velkaro-installer BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from release_server import nginx_binary  # noqa: E402
from sample_release import RELEASE, SampleSetup, sample_files  # noqa: E402

PROGRAM = None
BUILD = None

# Centres of the buttons in window pixels (1024 x 768, y down).
INSTALL = (491, 768 - 89)
EXIT = (985, 768 - 89)
# AGREE of the licence window (500 x 300, centred): (400..459, 10..32) in it.
AGREE = (262 + 430, 768 - (234 + 21))


def wait_for(pred, seconds, step=0.05):
    end = time.time() + seconds
    while time.time() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()


class PrivateXvfb:
    def __enter__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "+extension", "GLX"], pass_fds=(w,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            num = f.readline().strip()
        if not num:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + num
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class InstallerWindowTest(unittest.TestCase):
    def setUp(self):
        if os.environ.get("VELKARO_TEST_XVFB") != "1":
            self.skipTest("window tests run only under the test Xvfb")
        for tool in ("Xvfb", "xdotool", "import"):
            if not shutil.which(tool):
                self.skipTest(tool + " is not installed")
        if not nginx_binary():
            self.skipTest("nginx is not installed")
        self.work = tempfile.mkdtemp(prefix="velkaro-gui-")
        # The program writes its log beside itself: a private copy.
        self.program = os.path.join(self.work, "velkaro-installer")
        shutil.copy2(PROGRAM, self.program)
        self.log = os.path.join(self.work, "Log.txt")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def test_install_from_the_window(self):
        setup = SampleSetup(os.path.join(self.work, "run"))
        setup.prepare()
        for attempt in (1, 2):
            with PrivateXvfb() as x, setup.serve() as server:
                setup.write_preferences(server.port)
                env = setup.environment({"DISPLAY": x.display, "LIBGL_ALWAYS_SOFTWARE": "1"})
                proc = subprocess.Popen(setup.command(self.program), env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                try:
                    if attempt == 1 and self.ended_without_window(proc, env):
                        # The program ends with status 1 when it cannot reach
                        # the X server or get a GLX visual (tested on its own
                        # elsewhere); a freshly started private server has been
                        # seen to turn the first client away once, so the run
                        # is tried once more on a new server.
                        sys.stderr.write("first start ended without a window:\n%s\n"
                                         % proc.stdout.read().decode(errors="replace"))
                        continue
                    self.drive(setup, proc, env)
                    break
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                out = proc.stdout.read().decode(errors="replace")
                proc.stdout.close()
            self.assertEqual(proc.returncode, 0, out + self.log_text()[-3000:])

        # Every file of the release, with its bytes and mode, in the folder
        # that took the release's name.
        for rel, (data, mode) in sample_files().items():
            path = os.path.join(setup.renamed, rel)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, rel)
            self.assertEqual(os.stat(path).st_mode & 0o777, mode, rel)
        self.assertFalse(os.path.exists(setup.dest))
        # The preferences were stored at the end, the proxy with them.
        with open(setup.preferences_path()) as f:
            prefs = f.read()
        self.assertTrue(prefs.startswith("I\n8500 version\n"), prefs)
        self.assertIn("_proxy_port_int %d\n" % server.port, prefs)

    def ended_without_window(self, proc, env):
        """Waits until the program's window shows or the program ends; True
        when it ended with status 1 and no window."""
        def settled():
            if proc.poll() is not None:
                return True
            out = subprocess.run(["xdotool", "search", "--name", "^Brennick$"], env=env,
                                 capture_output=True, text=True, timeout=10).stdout
            return bool(out.strip())
        wait_for(settled, 30)
        return proc.poll() == 1

    def drive(self, setup, proc, env):
        def xdo(*args):
            return subprocess.run(["xdotool"] + list(args), env=env, capture_output=True,
                                  text=True, timeout=10).stdout.strip()

        window = []

        def found():
            ids = xdo("search", "--name", "^Brennick$").split()
            if ids:
                window.append(ids[0])
            return bool(ids) or proc.poll() is not None

        if not (wait_for(found, 30) and window):
            out = ""
            if proc.poll() is not None:
                out = proc.stdout.read().decode(errors="replace")
            self.fail("no window (exit %s)\n%s\n%s" % (proc.poll(), out, self.log_text()))
        wid = window[0]

        def click(at):
            xdo("mousemove", "--window", wid, str(at[0]), str(at[1]), "click", "1")

        # The lists arrive through the proxy and the list is compared.
        self.assertTrue(wait_for(lambda: "Directory list compared with" in self.log_text(), 30),
                        self.log_text()[-3000:])
        time.sleep(0.3)
        shot = os.path.join(BUILD, "installer_screen.png")
        subprocess.run(["import", "-window", wid, shot], env=env, capture_output=True,
                       timeout=20)
        self.assertTrue(os.path.exists(shot))

        # INSTALL, then AGREE in the licence window, until the installation
        # has started (a click may land before a frame has taken the last).
        def started():
            if "Installing into" in self.log_text():
                return True
            click(INSTALL)
            time.sleep(0.3)
            click(AGREE)
            time.sleep(0.3)
            return "Installing into" in self.log_text()

        self.assertTrue(wait_for(started, 30, step=0), self.log_text()[-3000:])
        self.assertTrue(wait_for(lambda: "Installation complete." in self.log_text(), 60),
                        self.log_text()[-3000:])
        time.sleep(0.3)
        subprocess.run(["import", "-window", wid, os.path.join(BUILD, "installer_complete.png")],
                       env=env, capture_output=True, timeout=20)

        # EXIT ends the program in order.
        def ended():
            if proc.poll() is not None:
                return True
            click(EXIT)
            return wait_for(lambda: proc.poll() is not None, 1)

        self.assertTrue(wait_for(ended, 20, step=0), "the program did not end")


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main()
