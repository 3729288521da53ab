#!/usr/bin/env bash
# Checks scripts/run.sh's argument handling: bad values, and an output whose
# folder cannot be made, are refused with one line before anything is
# installed, configured or built; values outside a
# parameter's range are warned about and kept; a relative --out lands where
# the caller stands; --out-bits and --gui reach the host; the editor run uses
# the user's own home, the plain run a scratch one; the editor run shows the
# plug-in's log lines on the terminal.
#
#   bash run_sh_test.sh PATH/TO/run.sh
set -uo pipefail
run_sh=$(realpath "$1")

work=$(mktemp -d "${TMPDIR:-/tmp}/run-sh-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=script_checks.sh
source "$(dirname "$0")/script_checks.sh"
mkdir -p "$work/caller/folder.png"
echo text >"$work/caller/plain"
# Stand-ins for every tool the set-up and build would start: any call is
# recorded, so a refused run can be seen to have started none of them.
stand_ins "$work/bin" cmake ninja apt-get dpkg-query

# run ARGS...: runs run.sh from the caller folder.
run() { run_script "$work/caller" "$run_sh" "$@"; }

# Refused before any tool is started, with one line saying why.
refused=(
  "--param Angle=abc|needs a finite number, not 'abc'"
  "--param Angle|needs NAME=NUMBER, not 'Angle'"
  "--param|--param needs NAME=NUMBER"
  "--param Angle=|needs a finite number, not ''"
  "--param Angle=nan|needs a finite number, not 'nan'"
  "--param Strength=inf|needs a finite number, not 'inf'"
  "--param Hue=1e999|needs a finite number, not '1e999'"
  "--param Hue=-1e999|needs a finite number, not '-1e999'"
  "--param=Chroma=0x10|needs a finite number, not '0x10'"
  "--param Bypass=1|takes Angle, Strength, Hue, Chroma or Luminance, not 'Bypass'"
  "--param angle=10|not 'angle'"
  "--out graded.jpg|must name a .png file"
  "--out folder.png|is a folder"
  "--out plain/x.png|cannot be written: '$work/caller/plain' is not a folder"
  "--out plain/sub/x.png|cannot be written: '$work/caller/plain' is not a folder"
  "--out-bits 12|--out-bits needs 8 or 16, not '12'"
  "--frobnicate|unknown argument '--frobnicate'"
)
for case in "${refused[@]}"; do
  args=${case%%|*}
  says=${case#*|}
  # shellcheck disable=SC2086  # the arguments are split on purpose
  run $args
  [ "$status" -eq 2 ] || fail "'$args' exited $status, not 2"
  [[ $err == *"$says"* ]] || fail "'$args' said '$err', not '$says'"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'$args' said more than one line: $err"
  [ ! -e "$work/calls" ] || fail "'$args' started $(cat "$work/calls")"
done

# Accepted: the check-only run shows what the host would get.
run --param Angle=400 --param=Strength=-5 --param Hue=1.5e2 --param Luminance=.5 --check-only
[ "$status" -eq 0 ] || fail "out-of-range values exited $status: $err"
[[ $err == *"Angle=400 is above 0..360 and will be clamped to 360"* ]] || fail "no clamp warning for Angle: $err"
[[ $err == *"Strength=-5 is below 0..100 and will be clamped to 0"* ]] || fail "no clamp warning for Strength: $err"
[ "$(wc -l <"$work/err")" -eq 2 ] || fail "in-range values were warned about: $err"
[[ $out == *"--param Strength=80 --param Angle=60 --param Angle=400 --param Strength=-5 --param Hue=1.5e2 --param Luminance=.5"* ]] ||
  fail "the given values do not follow the defaults: $out"
[ ! -e "$work/calls" ] || fail "--check-only started $(cat "$work/calls")"

run --out sub/graded.png --out-bits 8 --gui --check-only
[ "$status" -eq 0 ] || fail "--out-bits 8 --gui exited $status: $err"
[[ $out == *"out: $work/caller/sub/graded.png"* ]] || fail "a relative --out is not resolved in the caller's folder: $out"
[[ $out == *"--out-bits 8"* ]] || fail "--out-bits 8 does not reach the host: $out"
[[ $out == *"--press Open GUI"* ]] || fail "--gui does not press Open GUI: $out"

# The plain run grades in a scratch home; the editor run in the user's own,
# so that the presets and themes saved in it stay.
mkdir -p "$work/home"
HOME=$work/home run --check-only
[[ $out == *"home: a scratch folder, deleted on exit"* ]] || fail "the plain run is not in a scratch home: $out"
HOME=$work/home run --gui --check-only
[[ $out == *"home: $work/home"* ]] || fail "--gui does not run in the user's home: $out"
HOME=$work/missing run --gui --check-only
[ "$status" -eq 2 ] && [[ $err == *"--gui needs HOME"* ]] || fail "--gui without a home folder: $status $err"

run --out "$work/abs.png" --check-only
[[ $out == *"out: $work/abs.png"* ]] || fail "an absolute --out was changed: $out"

# Without --check-only an accepted run goes on to set up and build.
run --param Angle=10
[ -e "$work/calls" ] || fail "an accepted run did not go on to the set-up"

# The run itself, in a stand-in checkout whose set-up and build succeed
# without doing anything and whose host logs as the plug-in does when the
# editor finds no display.
repo=$work/repo
bundle_bin=$repo/build/release/bundles/sorvaneofx.ofx.bundle/Contents/Linux-x86-64
mkdir -p "$repo/scripts" "$bundle_bin" "$repo/build/release/sample" "$repo/build/release/tools/ofxhost" "$work/okbin"
cp "$run_sh" "$repo/scripts/run.sh"
echo 'exit 0' >"$repo/scripts/install-deps.sh"
touch "$bundle_bin/sorvaneofx.ofx" "$repo/build/release/sample/chart.png"
printf '#!/bin/sh
exit 0
' >"$work/okbin/cmake"
cat >"$repo/build/release/tools/ofxhost/sorvane-ofxhost" <<'HOST'
#!/bin/sh
echo "wrote the graded chart"
if [ -n "${SORVANE_LOG_STDERR:-}" ]; then
  echo "OFX action received: OfxActionLoad" >&2
  echo "No display to open the editor on." >&2
fi
echo "sorvane-ofxhost: a message of the host" >&2
exit "${HOST_STATUS:-0}"
HOST
chmod +x "$work/okbin/cmake" "$repo/build/release/tools/ofxhost/sorvane-ofxhost"
# run_stand_in ARGS...: run.sh of the stand-in checkout; sets status, out, err.
run_stand_in() {
  (cd "$work/caller" && env -u SORVANE_LOG_STDERR PATH="$work/okbin:$PATH" HOME="$work/home" DISPLAY=:99 \
    bash "$repo/scripts/run.sh" "$@" >"$work/out" 2>"$work/err")
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
run_stand_in --gui
[ "$status" -eq 0 ] || fail "the stand-in --gui run exited $status: $err"
[[ $err == *"No display to open the editor on."* ]] || fail "--gui does not show the editor's log: $err"
[[ $err != *"OFX action received"* ]] || fail "--gui shows the trace of host calls: $err"
[[ $err == *"a message of the host"* ]] || fail "--gui hides the host's own messages: $err"
[[ $out == *"wrote the graded chart"* && $out == *"graded chart: "* ]] || fail "the --gui run's output: $out"
run_stand_in
[[ $err != *"No display"* && $err == *"a message of the host"* ]] || fail "the plain run's log on the terminal: $err"
HOST_STATUS=3 run_stand_in --gui
[ "$status" -eq 3 ] || fail "a failing host in the --gui run gave $status, not its own 3"
[[ $out != *"graded chart: "* ]] || fail "a failing host's run still named a graded chart: $out"

finish "run.sh argument"
