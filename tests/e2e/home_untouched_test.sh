#!/usr/bin/env bash
# The home-folder check that CI runs ./test.sh under
# (scripts/check_home_untouched.sh), and the test programs that run the
# installer or its preferences code, under that check:
# - the check passes an untouched run with its exit status and fails a run
#   that makes, changes or removes anything in the home folder, or reads
#   the preferences there (where the file system records reads);
# - the programs' tests of the preferences, the destination, the command
#   line and the program's own window leave the home folder they were
#   started with as it was.
#   home_untouched_test.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/../../scripts/check_home_untouched.sh"
build=$1
failures=0

# Each step's output goes to the log, indented below its verdict, so that
# a failure shows its cause.
step_out=$(mktemp "${TMPDIR:-/tmp}/velkaro-home-step-XXXXXX")
trap 'rm -f "$step_out"' EXIT
expect() {  # expect STATUS DESCRIPTION COMMAND...
  local want=$1 what=$2
  shift 2
  "$check" "$@" >"$step_out" 2>&1
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAILED: $what: status $got, wanted $want"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
  sed 's/^/    /' "$step_out"
}

prefs='$HOME/.velkaro/Velkaro Installer.prf'
expect 0 "an untouched run passes" true
expect 3 "the command's status is passed on" sh -c 'exit 3'
expect 1 "a new folder fails" sh -c 'mkdir "$HOME/Velkaro"'
expect 1 "a new file in the settings folder fails" sh -c 'touch "$HOME/.velkaro/other.prf"'
expect 1 "a rewritten preferences file fails" sh -c "cp \"$prefs\" \"$prefs.new\" && mv \"$prefs.new\" \"$prefs\""
expect 1 "a removed preferences file fails" sh -c "rm \"$prefs\""

# Reads are seen only where the file system records them.
probe=$(mktemp "${TMPDIR:-/tmp}/velkaro-atime-XXXXXX")
touch -m -d '2001-01-01' "$probe" && touch -a -d '2000-01-01' "$probe"
before=$(stat -c %X "$probe")
cat "$probe" >/dev/null
if [ "$(stat -c %X "$probe")" != "$before" ]; then
  expect 1 "a read of the preferences fails" sh -c "cat \"$prefs\" >/dev/null"
else
  echo "skipped: this file system records no reads"
fi
rm -f "$probe"

expect 0 "the preferences and destination tests" \
  "$build/tests/installer_tests" --gtest_filter='Pref.*:Dest.*'
expect 0 "the program's command line tests" \
  "$build/tests/foundation_tests" --gtest_filter='CmdlineProgram.*'
expect 0 "the home, settings and temporary folder tests" \
  "$build/tests/engine_tests" --gtest_filter='PlatformFolders.*'
expect 0 "the program's own window, started and ended" \
  "$build/tests/shell_tests" --gtest_filter='Program.*'

[ "$failures" -eq 0 ]
