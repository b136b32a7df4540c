#!/usr/bin/env bash
# Installs what is missing, builds, and starts the installer against a
# local sample release: a small release built into build/sample-release/,
# served by nginx on 127.0.0.1 (a free port) that the program uses as its
# proxy. The sample installation in build/sample-install/ and the program's
# preferences in build/sample-home/ are kept between runs (made when
# missing), so a second run finds nothing to do; remove both folders to
# start afresh. nginx stops when the program exits. Arguments are passed on
# to the program, "-path DIR" first (then no sample installation is made;
# try --help, which only prints the usage). Only the program is built (the
# sample release needs nothing built); ./test.sh builds everything. The
# program runs in the folder this script was started from, so a relative
# -path is taken from there.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" velkaro-installer
build=${BUILD_DIR:-$root/build}
exec python3 "$root/tests/e2e/sample_release.py" "$build" "$build/velkaro-installer" "$@"
