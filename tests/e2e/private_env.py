"""A home folder and a temporary folder of the test's own under the build
folder, as the test programs have them (tests/support/test_env.h): HOME and
TMPDIR point there for the test and every program it starts, so nothing
reaches the user's home folder, preferences or /tmp. Removed when the test
ends. A test started by a test program keeps the folders it inherited."""
import atexit
import os
import shutil
import tempfile

INHERITED = "VELKARO_TEST_ENV"


def enter(build_dir, name):
    """Makes <build_dir>/test-env/<name>-XXXXXX/{home,tmp} and points HOME
    and TMPDIR at them."""
    if os.environ.get(INHERITED):
        return
    base = os.path.join(os.path.abspath(build_dir), "test-env")
    os.makedirs(base, exist_ok=True)
    root = tempfile.mkdtemp(prefix=name + "-", dir=base)
    for sub in ("home", "tmp"):
        os.mkdir(os.path.join(root, sub), 0o700)
    os.environ.update(HOME=os.path.join(root, "home"), TMPDIR=os.path.join(root, "tmp"))
    os.environ[INHERITED] = root + "/"
    tempfile.tempdir = None  # taken from TMPDIR again
    atexit.register(shutil.rmtree, root, True)
