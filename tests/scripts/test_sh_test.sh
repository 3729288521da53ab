#!/usr/bin/env bash
# Checks scripts/test.sh's argument handling: -h and --help, wherever they
# are, print the usage (what it runs, the environment variables it reads) and
# exit 0; any other argument is refused with one line naming it and exit 2;
# neither installs, configures nor builds anything.
#
#   bash test_sh_test.sh PATH/TO/test.sh
#
# test.sh runs from a stand-in checkout whose install-deps.sh only records
# that it was started and fails, with every tool a run would start (cmake,
# ctest, apt-get, Xvfb, ...) a stand-in that does the same, so that a run
# that goes past the arguments stops at once and is seen to have started.
set -uo pipefail
test_sh=$(realpath "$1")

work=$(mktemp -d "${TMPDIR:-/tmp}/test-sh-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=script_checks.sh
source "$(dirname "$0")/script_checks.sh"
mkdir -p "$work/repo/scripts"
cp "$test_sh" "$work/repo/scripts/test.sh"
printf '#!/bin/sh\necho "install-deps.sh $*" >>"%s"\nexit 1\n' "$work/calls" >"$work/repo/scripts/install-deps.sh"
stand_ins "$work/bin" cmake ctest ninja apt-get dpkg-query Xvfb openbox xprop

# run ARGS...: runs the stand-in checkout's test.sh.
run() { run_script "$work" "$work/repo/scripts/test.sh" "$@"; }

# Asked for anywhere, the usage is what a run prints, as the host does it.
for args in "--help" "-h" "--help --frobnicate" "--frobnicate -h"; do
  # shellcheck disable=SC2086  # the arguments are split on purpose
  run $args
  [ "$status" -eq 0 ] || fail "'$args' exited $status, not 0: $err"
  [ -z "$err" ] || fail "'$args' wrote to standard error: $err"
  for says in "release" "asan-ubsan" "ThreadSanitizer" "openbox" "bash scripts/test.sh [--help]" \
    "SORVANE_TEST_DISPLAY=1" "SORVANE_SKIP_TSAN=1" "SORVANE_SNAPSHOT_DIR=FOLDER"; do
    [[ $out == *"$says"* ]] || fail "the usage of '$args' does not say '$says': $out"
  done
  [[ $out != *"#"* && $out != *"set -e"* ]] || fail "the usage of '$args' shows the script itself: $out"
  [ ! -e "$work/calls" ] || fail "'$args' started $(cat "$work/calls")"
done

refused=(
  "--frobnicate|test.sh: unknown argument '--frobnicate'"
  "release|test.sh: unknown argument 'release'"
  "--help=yes|test.sh: unknown argument '--help=yes'"
  "-x release|test.sh: unknown argument '-x'"
)
for case in "${refused[@]}"; do
  args=${case%%|*}
  says=${case#*|}
  # shellcheck disable=SC2086
  run $args
  [ "$status" -eq 2 ] || fail "'$args' exited $status, not 2"
  [[ $err == "$says"* ]] || fail "'$args' said '$err', not '$says'"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'$args' said more than one line: $err"
  [ -z "$out" ] || fail "'$args' wrote to standard output: $out"
  [ ! -e "$work/calls" ] || fail "'$args' started $(cat "$work/calls")"
done

# Without arguments the run goes on to the set-up, which the stand-in ends:
# the checks above would see a run that started anything.
run
[ "$status" -ne 0 ] || fail "the stand-in set-up did not end the run"
[[ $(cat "$work/calls" 2>/dev/null) == "install-deps.sh "* ]] || fail "a run without arguments did not start the set-up"

finish "test.sh argument"
