#!/usr/bin/env bash
# Installs what is missing, builds, and starts the installer. Arguments are
# passed on to the program (try --help).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
scripts/deps.sh
scripts/build.sh
exec "${BUILD_DIR:-$root/build}/velkaro-installer" "$@"
