#!/usr/bin/env bash
# The main job: sets up a fresh Debian 12 machine (run as root), builds what
# grading needs (the OpenFX bundle, the command-line host, the sample chart)
# and grades the chart through the bundle, with its built-in theme.
#
#   bash scripts/run.sh [--param NAME=VALUE]... [--out FILE.png] [--out-bits 8] [--gui]
#
# NAME is Angle (0-360), Strength (0-100), Hue, Chroma or Luminance (0-200);
# values outside are clamped. Without values the grade is Strength=80
# Angle=60; each value replaces that parameter's default. The graded PNG is
# 16-bit RGBA unless --out-bits 8. --gui opens the editor on the chart and
# shows its log lines here: closing its window grades with the values set
# in it, its toolbar's x cancels them. The editor runs in your own HOME:
# presets you save and themes you import stay.
#
# The arguments, and that the --out file's folder can be made, are checked
# before anything is installed or built.
# --check-only stops there and prints what the host would be given.
set -euo pipefail

usage() {
  sed -n '6,14s/^# \{0,1\}//p' "$0"
  exit 0
}
fail() {
  echo "run.sh: $*" >&2
  exit 2
}

# range NAME: the parameter's limits, or nothing for an unknown name.
range() {
  case "$1" in
    Angle) echo "0 360" ;;
    Strength) echo "0 100" ;;
    Hue|Chroma|Luminance) echo "0 200" ;;
  esac
}

# check_param NAME=VALUE: refuses what the host would refuse, after the
# build; warns about what it would clamp.
check_param() {
  local setting=$1 name value lo hi where
  [[ $setting == *=* ]] || fail "--param needs NAME=NUMBER, not '$setting'"
  name=${setting%%=*}
  value=${setting#*=}
  read -r lo hi <<<"$(range "$name")"
  [ -n "$lo" ] || fail "--param takes Angle, Strength, Hue, Chroma or Luminance, not '$name'"
  [[ $value =~ ^[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?$ ]] ||
    fail "--param $name needs a finite number, not '$value'"
  # A large exponent reads as infinity, which no parameter holds.
  where=$(awk -v v="$value" -v lo="$lo" -v hi="$hi" \
    'BEGIN { x = v + 0; r = "in"
             if (x > 1.7976931348623157e308 || x < -1.7976931348623157e308) r = "huge"; else if (x < lo) r = "below"; else if (x > hi) r = "above"
             print r }')
  case "$where" in
    huge) fail "--param $name needs a finite number, not '$value'" ;;
    below) echo "run.sh: warning: $name=$value is below $lo..$hi and will be clamped to $lo" >&2 ;;
    above) echo "run.sh: warning: $name=$value is above $lo..$hi and will be clamped to $hi" >&2 ;;
  esac
}

params=()
out=""
out_bits=""
gui=0
check_only=0
while (($#)); do
  case "$1" in
    --param)
      (($# >= 2)) || fail "--param needs NAME=NUMBER"
      check_param "$2"
      params+=(--param "$2")
      shift 2
      ;;
    --param=*)
      check_param "${1#--param=}"
      params+=(--param "${1#--param=}")
      shift
      ;;
    --out)
      (($# >= 2)) && [ -n "$2" ] || fail "--out needs a file name ending in .png"
      out=$2
      shift 2
      ;;
    --out-bits)
      (($# >= 2)) || fail "--out-bits needs 8 or 16"
      [[ $2 == 8 || $2 == 16 ]] || fail "--out-bits needs 8 or 16, not '$2'"
      out_bits=$2
      shift 2
      ;;
    --gui) gui=1; shift ;;
    --check-only) check_only=1; shift ;;
    -h|--help) usage ;;
    *) fail "unknown argument '$1' (see --help)" ;;
  esac
done

# A relative --out names a file where the caller stands, not in the checkout.
if [ -n "$out" ]; then
  [[ ${out,,} == *.png ]] || fail "--out must name a .png file (only PNG is written), not '$out'"
  [[ $out == /* ]] || out=$PWD/$out
  [ ! -d "$out" ] || fail "--out '$out' is a folder; name a .png file"
  # The output's folder is made after the build; whether it can be is
  # known now: the nearest part of its path that exists must be a folder
  # we may write in.
  probe=$(dirname "$out")
  while [ ! -e "$probe" ] && [ ! -L "$probe" ]; do probe=$(dirname "$probe"); done
  [ -d "$probe" ] || fail "--out '$out' cannot be written: '$probe' is not a folder"
  [ -w "$probe" ] || fail "--out '$out' cannot be written: '$probe' is not writable"
fi

cd "$(dirname "$0")/.."
build=build/release
out=${out:-$PWD/$build/sample/chart_graded.png}
host_args=(--out "$out" --param Strength=80 --param Angle=60 "${params[@]}")
[ -z "$out_bits" ] || host_args+=(--out-bits "$out_bits")
((gui == 0)) || host_args+=(--press "Open GUI")

# The plain run grades reproducibly: a scratch HOME, deleted on exit, makes
# the effect use only the theme built into the bundle. The editor run keeps
# what the user does in it: presets saved and themes imported go under the
# user's own HOME, where the file dialogs open too.
run_home=""
if ((gui)); then
  [ -n "${HOME:-}" ] && [ -d "$HOME" ] || fail "--gui needs HOME to name your home folder"
  run_home=$HOME
fi

if ((check_only)); then
  echo "out: $out"
  echo "host: ${host_args[*]}"
  echo "home: ${run_home:-a scratch folder, deleted on exit}"
  exit 0
fi

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target sorvaneofx sorvane-ofxhost sorvane_sample_chart

bundle=$build/bundles/sorvaneofx.ofx.bundle
chart=$build/sample/chart.png
host=$build/tools/ofxhost/sorvane-ofxhost
for f in "$bundle/Contents/Linux-x86-64/sorvaneofx.ofx" "$chart" "$host"; do
  [ -e "$f" ] || { echo "run.sh: the build did not make $f" >&2; exit 1; }
done

# An empty server URL keeps the effect off the net. Without a display the
# editor cannot open; the plug-in logs that and grades the chart with the
# values given.
if ((gui)) && [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY is unset): the editor is skipped and the chart graded as given" >&2
fi

# The editor run copies the plug-in's log to the terminal, so that why the
# editor did not open (a display that does not open, say) is seen there and
# not only in a system log many machines do not keep. The trace of every
# host call the plug-in logs as well is left out.
log_env=()
log_filter=(cat)
if ((gui)); then
  log_env=(SORVANE_LOG_STDERR=1)
  log_filter=(grep -v -E '^(Wrapper version is |Register plugin: |OFX action received: |OFX Render |Notify event_|New component token is )')
fi

if [ -z "$run_home" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/sorvane-run-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  run_home=$scratch
fi
mkdir -p "$(dirname "$out")"
# Only the host's standard error goes through the filter; its status is kept.
{
  env "${log_env[@]}" HOME="$run_home" SORVANE_THEME_SERVER_URL= \
    "$host" --bundle "$bundle" --in "$chart" "${host_args[@]}" 2>&1 1>&3 3>&- |
    { "${log_filter[@]}" || true; } >&2
} 3>&1

echo "graded chart: $(realpath "$out")"
