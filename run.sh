#!/usr/bin/env bash
# Installs what is missing, builds, and starts the installer against a
# local sample release: a small release built into build/sample-release/,
# served by nginx on 127.0.0.1 (a free port) that the program uses as its
# proxy, installed into build/sample-install/. nginx stops when the program
# exits. Arguments are passed on to the program (try --help). Only the
# program is built (the sample release needs nothing built); ./test.sh
# builds everything.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/deps.sh
scripts/build.sh velkaro-installer
build=${BUILD_DIR:-$root/build}
exec python3 "$root/tests/e2e/sample_release.py" "$build" "$build/velkaro-installer" "$@"
