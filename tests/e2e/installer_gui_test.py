#!/usr/bin/env python3
"""The installer's window end to end, set up like run.sh: the sample
release served on loopback as the program's proxy, the program on a private
Xvfb driven by xdotool, the installed files checked.

- an installation through INSTALL, AGREE and EXIT from nginx, with pictures
  of the screen left in the build folder (installer_screen.png,
  installer_complete.png);
- the road of a new user with misbehaving servers (the scriptable fault
  server): a server list that is an HTML page, then an archive without the
  directory list, each followed by a good one; DISAGREE, which leaves the
  destination as it was; a wheel turn over EXIT, which ends nothing; then
  the installation in the same run;
- "-path ." from inside an installation, which installs there;
- ./run.sh's road (RunScriptTest), through the script that run.sh starts:
  the sample installed, the program ended and started again: the second
  start finds nothing to do; after a file was changed, the third start
  asks about it, and keeping the file keeps it. "-path DIR" given to the
  script is the destination; "--help" prints the usage and prepares
  nothing.

    installer_gui_test.py PATH/TO/velkaro-installer BUILD_DIR [TEST...]
"""
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import private_env  # noqa: E402
from release_server import PATIENCE, FaultServer, first_line, nginx_binary  # noqa: E402
from sample_release import INSTALL_FOLDERS, RELEASE, SampleSetup, sample_files  # noqa: E402

PROGRAM = None
BUILD = None

# Centres of the buttons in window pixels (1024 x 768, y down).
INSTALL = (491, 768 - 89)
EXIT = (985, 768 - 89)
# AGREE and DISAGREE of the licence window (500 x 300, centred at 262,
# 234): (400..459, 10..32) and (300..385, 10..32) in it.
AGREE = (262 + 430, 768 - (234 + 21))
DISAGREE = (262 + 342, 768 - (234 + 21))
# OK of the alert window (400 x 230 at 312, 269): centred at 200, 18 in it.
ALERT_OK = (512, 768 - (269 + 18))
# KEEP THE OLD FILE of the question about a changed file (700 x 146 at 162,
# 311): centred at 96, 28 in it.
KEEP_OLD_FILE = (162 + 96, 768 - (311 + 28))

SAMPLE_SCRIPT = os.path.join(HERE, "sample_release.py")

# The directory list's archive as the program asks for it (proxy form).
LIST_ARCHIVE = "/" + RELEASE.replace(" ", "%20") + "/directory.txt.zip"


def wait_for(pred, seconds, step=0.05):
    end = time.time() + seconds
    while time.time() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()


def run_log(path):
    with open(path, errors="replace") as f:
        return f.read()


def tree(root):
    """Every path below root with its size (folders end in '/')."""
    found = []
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            found.append(os.path.relpath(os.path.join(folder, d), root) + "/")
        for f in files:
            p = os.path.join(folder, f)
            found.append("%s %d" % (os.path.relpath(p, root), os.lstat(p).st_size))
    return sorted(found)


class PrivateXvfb:
    def __enter__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "+extension", "GLX"], pass_fds=(w,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(w)
        num = first_line(r)
        os.close(r)
        if not num:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + num
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=PATIENCE)


class Run:
    """The program on a private Xvfb: started, found, clicked and ended."""

    def __init__(self, test, program, log):
        self.test = test
        self.program = program
        self.log = log
        self.proc = None

    def log_text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def xdo(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True,
                              text=True, timeout=PATIENCE).stdout.strip()

    def start(self, xvfb, command, env, cwd=None):
        """True when the window showed; False when the program ended with
        status 1 and no window (a freshly started private server has been
        seen to turn the first client away once)."""
        self.env = dict(env, DISPLAY=xvfb.display, LIBGL_ALWAYS_SOFTWARE="1")
        # A session of its own, so that stop() also ends what a script
        # started (the program and its nginx).
        self.proc = subprocess.Popen(command, env=self.env, cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        window = []

        def found():
            ids = self.xdo("search", "--name", "^Brennick$").split()
            if ids:
                window.append(ids[0])
            return bool(ids) or self.proc.poll() is not None

        wait_for(found, PATIENCE)
        if window:
            self.wid = window[0]
            return True
        if self.proc.poll() == 1:
            sys.stderr.write("the program ended without a window:\n%s\n" % self.output())
            return False
        self.test.fail("no window (exit %s)\n%s\n%s"
                       % (self.proc.poll(), self.output(), self.log_text()))

    def output(self):
        if self.proc.poll() is None:
            return ""
        out = self.proc.stdout.read().decode(errors="replace")
        self.proc.stdout.close()
        return out

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        if self.proc and not self.proc.stdout.closed:
            self.proc.stdout.close()

    def click(self, at, button=1):
        self.xdo("mousemove", "--window", self.wid, str(at[0]), str(at[1]), "click",
                 str(button))

    def wait_log(self, text, seconds=PATIENCE):
        self.test.assertTrue(wait_for(lambda: text in self.log_text(), seconds),
                             "waited for %r:\n%s" % (text, self.log_text()[-3000:]))

    def picture(self, name):
        subprocess.run(["import", "-window", self.wid, os.path.join(BUILD, name)], env=self.env,
                       capture_output=True, timeout=PATIENCE)

    def install(self):
        """INSTALL, then AGREE, until the installation has started (a click
        may land before a frame has taken the last), then its end."""
        def started():
            if "Installing into" in self.log_text():
                return True
            self.click(INSTALL)
            time.sleep(0.3)
            self.click(AGREE)
            time.sleep(0.3)
            return "Installing into" in self.log_text()

        self.test.assertTrue(wait_for(started, PATIENCE, step=0), self.log_text()[-3000:])
        self.wait_log("Installation complete.")

    def exit(self):
        """EXIT ends the program in order, with status 0."""
        def ended():
            if self.proc.poll() is not None:
                return True
            self.click(EXIT)
            return wait_for(lambda: self.proc.poll() is not None, 1)

        self.test.assertTrue(wait_for(ended, PATIENCE, step=0), "the program did not end")
        self.test.assertEqual(self.proc.returncode, 0, self.output() + self.log_text()[-3000:])


class InstallerWindowTest(unittest.TestCase):
    def setUp(self):
        if os.environ.get("VELKARO_TEST_XVFB") != "1":
            self.skipTest("window tests run only under the test Xvfb")
        for tool in ("Xvfb", "xdotool", "import"):
            if not shutil.which(tool):
                self.skipTest(tool + " is not installed")
        self.work = tempfile.mkdtemp(prefix="velkaro-gui-")
        # The program writes its log beside itself: a private copy.
        self.program = os.path.join(self.work, "velkaro-installer")
        shutil.copy2(PROGRAM, self.program)
        self.log = os.path.join(self.work, "Log.txt")
        self.setup = SampleSetup(os.path.join(self.work, "run"))
        self.setup.prepare()

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def drive(self, serve, road, args=None, cwd=None):
        """Runs `road(run, server)` on the program started against the
        server that `serve()` gives, tried once more on a new Xvfb when the
        program could not reach the first."""
        for attempt in (1, 2):
            with PrivateXvfb() as x, serve() as server:
                self.setup.write_preferences(server.port)
                run = Run(self, self.program, self.log)
                command = (self.setup.command(self.program) if args is None
                           else [self.program] + args)
                try:
                    if not run.start(x, command, self.setup.environment(), cwd):
                        if attempt == 1:
                            continue
                        self.fail("the program ended without a window twice")
                    road(run, server)
                    return
                finally:
                    run.stop()

    def assert_installed(self):
        """Every file of the release, with its bytes and mode, in the folder
        that took the release's name."""
        for rel, (data, mode) in sample_files().items():
            path = os.path.join(self.setup.renamed, rel)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, rel)
            self.assertEqual(os.stat(path).st_mode & 0o777, mode, rel)
        self.assertFalse(os.path.exists(self.setup.dest))

    def preferences(self):
        with open(self.setup.preferences_path()) as f:
            return f.read()

    def test_install_from_the_window(self):
        if not nginx_binary():
            self.skipTest("nginx is not installed")

        def road(run, server):
            # The lists arrive through the proxy and the list is compared.
            run.wait_log("Directory list compared with")
            time.sleep(0.3)
            run.picture("installer_screen.png")
            self.assertTrue(os.path.exists(os.path.join(BUILD, "installer_screen.png")))
            run.install()
            time.sleep(0.3)
            run.picture("installer_complete.png")
            run.exit()
            self.port = server.port

        self.drive(self.setup.serve, road)
        self.assert_installed()
        # The preferences were stored at the end, the proxy with them.
        prefs = self.preferences()
        self.assertTrue(prefs.startswith("I\n8500 version\n"), prefs)
        self.assertIn("_proxy_port_int %d\n" % self.port, prefs)

    def test_a_new_users_road_with_misbehaving_servers(self):
        without_list = io.BytesIO()
        with zipfile.ZipFile(without_list, "w") as z:
            z.writestr("readme.txt", "no list here\n")
        portal = "<html><head><title>Sign in</title></head><body>Log in first</body></html>\n"

        no_list = {"body": without_list.getvalue().decode("latin-1")}

        def road(run, server):
            # The portal's page is a failed fetch; the good list is picked
            # up after the pause.
            run.wait_log("The server list is not one this installer reads")
            server.script({LIST_ARCHIVE: no_list})
            # An archive without the list: told once (the alert is logged
            # when it is closed), then asked for again.
            run.wait_log("directory.txt is missing")
            server.script({})

            def told():
                run.click(ALERT_OK)
                return wait_for(lambda: "I tried to read a directory file that does not exist!"
                                in run.log_text(), 0.5)

            self.assertTrue(wait_for(told, PATIENCE, step=0), run.log_text()[-3000:])
            self.assertIsNone(run.proc.poll())
            run.wait_log("Directory list compared with")

            # DISAGREE: the destination stays exactly as it was, and no file
            # of the release is asked for.
            before = tree(self.setup.install_root)

            def declined():
                run.click(INSTALL)
                time.sleep(0.3)
                run.click(DISAGREE)
                time.sleep(0.3)
                return "The licence terms were not accepted" in run.log_text()

            self.assertTrue(wait_for(declined, PATIENCE, step=0), run.log_text()[-3000:])
            time.sleep(0.5)
            self.assertEqual(tree(self.setup.install_root), before)
            asked = [r for r in server.request_lines() if "directory.txt.zip" not in r
                     and "serverlist.txt" not in r]
            self.assertEqual(asked, [])

            # A wheel turn over EXIT ends nothing.
            for button in (4, 5, 4, 5):
                run.click(EXIT, button)
            time.sleep(0.5)
            self.assertIsNone(run.proc.poll(), "a wheel turn ended the program")

            run.install()
            run.exit()

        self.drive(lambda: FaultServer(self.setup.www, self.work,
                                       {"/serverlist.txt": {"body": portal},
                                        LIST_ARCHIVE: no_list}),
                   road)
        self.assert_installed()

    def test_path_dot_from_inside_an_installation(self):
        def road(run, server):
            run.wait_log("Directory list compared with " + self.setup.dest)
            run.install()
            run.exit()

        self.drive(lambda: FaultServer(self.setup.www, self.work), road,
                   args=["-path", "."], cwd=self.setup.dest)
        self.assert_installed()
        # The destination is kept clean: the renamed installation.
        self.assertIn("_dest_dir_path %s/\n" % self.setup.renamed, self.preferences())
        for name in INSTALL_FOLDERS:
            self.assertTrue(os.path.isdir(os.path.join(self.setup.renamed, name)), name)


class RunScriptTest(unittest.TestCase):
    """./run.sh three times over one build folder, through the script that
    run.sh starts once the program is built."""

    def setUp(self):
        if os.environ.get("VELKARO_TEST_XVFB") != "1":
            self.skipTest("window tests run only under the test Xvfb")
        for tool in ("Xvfb", "xdotool"):
            if not shutil.which(tool):
                self.skipTest(tool + " is not installed")
        if not nginx_binary():
            self.skipTest("nginx is not installed")
        self.work = tempfile.mkdtemp(prefix="velkaro-run-sh-")
        self.program = os.path.join(self.work, "velkaro-installer")
        shutil.copy2(PROGRAM, self.program)
        self.log = os.path.join(self.work, "Log.txt")
        # The script's build folder: nothing in it yet, as on a first run.
        self.setup = SampleSetup(os.path.join(self.work, "build"))

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self, road, args=()):
        """One ./run.sh ARGS from the test's folder: the script with the
        program, `road(run)` on its window; tried once more on a new Xvfb
        when the program could not reach the first."""
        command = [sys.executable, SAMPLE_SCRIPT, self.setup.base, self.program] + list(args)
        for attempt in (1, 2):
            with PrivateXvfb() as x:
                run = Run(self, self.program, self.log)
                try:
                    if not run.start(x, command, dict(os.environ), cwd=self.work):
                        if attempt == 1:
                            continue
                        self.fail("the program ended without a window twice")
                    road(run)
                    return
                finally:
                    run.stop()

    def compared(self, run, folder):
        """Kilobytes to install and to download, as the log tells them once
        the list was compared with `folder`."""
        head = "Directory list compared with %s: " % folder
        run.wait_log(head)
        text = run.log_text()
        line = text[text.index(head) + len(head):].split("\n", 1)[0]
        words = line.split()  # "<n> KB to install, <n> KB to download"
        return float(words[0]), float(words[4])

    def test_second_start_has_nothing_to_do_and_third_asks_about_a_changed_file(self):
        installed = self.setup.renamed + "/"

        def first(run):
            self.assertGreater(self.compared(run, self.setup.dest)[0], 0)
            run.install()
            run.exit()

        self.start(first)
        for rel, (data, _) in sample_files().items():
            with open(os.path.join(installed, rel), "rb") as f:
                self.assertEqual(f.read(), data, rel)
        before = tree(self.setup.install_root)

        def second(run):
            self.assertEqual(self.compared(run, installed), (0, 0))
            run.exit()

        self.start(second)
        self.assertEqual(tree(self.setup.install_root), before)

        changed = os.path.join(installed, "Instructions", "Read Me.txt")
        with open(changed, "wb") as f:
            f.write(b"My own notes.\n")

        def third(run):
            self.assertGreater(self.compared(run, installed)[0], 0)

            # INSTALL, AGREE, then KEEP THE OLD FILE in the question, until
            # the installation is over (a click that lands before its
            # window is up hits the empty backdrop of the main screen).
            def kept():
                run.click(INSTALL)
                time.sleep(0.3)
                run.click(AGREE)
                time.sleep(0.3)
                run.click(KEEP_OLD_FILE)
                return wait_for(lambda: "Installation complete." in run.log_text(), 0.5)

            self.assertTrue(wait_for(kept, PATIENCE, step=0), run.log_text()[-3000:])
            # The question was about that file (logged as it is asked).
            self.assertIn("File: %s  sig_want=" % changed, run.log_text())
            run.exit()

        self.start(third)
        with open(changed, "rb") as f:
            self.assertEqual(f.read(), b"My own notes.\n")

    def test_a_path_among_the_arguments_is_the_destination(self):
        # Relative, after another option, and the folder of an earlier
        # installation: compared at once, and given only once.
        mine = os.path.join(self.work, "mine")
        for name in INSTALL_FOLDERS:
            os.makedirs(os.path.join(mine, name))

        def road(run):
            self.compared(run, mine + "/")
            run.exit()

        self.start(road, ["--other", "-path", "mine"])
        self.assertNotIn("included twice", run_log(self.log))
        self.assertFalse(os.path.exists(self.setup.install_root))

    def test_help_prints_the_usage_and_prepares_nothing(self):
        out = subprocess.run([sys.executable, SAMPLE_SCRIPT, self.setup.base, self.program,
                              "--help"], capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(out.stdout.startswith("Usage: Velkaro [options...]\n"), out.stdout)
        self.assertFalse(os.path.exists(self.setup.base))


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    BUILD = os.path.abspath(sys.argv.pop(1))
    private_env.enter(BUILD, "e2e-window")
    unittest.main()
