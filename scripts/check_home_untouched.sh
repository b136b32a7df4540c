#!/usr/bin/env bash
# Runs a command (in CI: ./test.sh) with HOME pointing at a fresh folder
# that holds the installer's preferences file, and fails when the command
# changed anything in that folder or read the preferences: no test may use
# the home folder of the user who runs it. Needs no display. The command's
# own exit status is passed on when the folder is untouched.
#   scripts/check_home_untouched.sh COMMAND [ARGS...]
set -euo pipefail
usage() { sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; }
if [ $# -eq 0 ]; then
  usage >&2
  exit 2
fi
if [ "$1" = "--help" ]; then
  usage
  exit 0
fi
watched=$(mktemp -d "${TMPDIR:-/tmp}/velkaro-home-XXXXXX")
trap 'rm -rf "$watched"' EXIT
prefs="$watched/.velkaro/Velkaro Installer.prf"
mkdir -m 700 "$watched/.velkaro"
printf 'I\n8500 version\n_dest_dir_path %s/Velkaro/\n' "$watched" >"$prefs"
# Read before written: a read then moves the access time on every file
# system that records reads at all (relatime does).
touch -m -d '2001-01-01 00:00:00' "$prefs"
touch -a -d '2000-01-01 00:00:00' "$prefs"

# Names, kinds, modes, sizes and change times; nothing here reads a file.
snapshot() { find "$watched" -printf '%P %y %m %s %T@ %C@\n' | sort; }
before=$(snapshot)
read_before=$(stat -c %X "$prefs")

status=0
HOME="$watched" "$@" || status=$?

after=$(snapshot)
if [ "$before" != "$after" ]; then
  echo "check_home_untouched: '$*' changed the home folder it was given:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
if [ "$(stat -c %X "$prefs")" != "$read_before" ]; then
  echo "check_home_untouched: '$*' read the preferences in the home folder it was given" >&2
  exit 1
fi
exit "$status"
