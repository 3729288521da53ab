#!/usr/bin/env bash
# The main job: sets up a fresh Debian 12 machine (run as root), builds the
# release preset and grades the sample chart made by the build through the
# built OpenFX bundle, with its built-in theme, using the command-line host.
#
#   bash scripts/run.sh [--param NAME=VALUE]... [--out FILE.png]
#
# NAME is one of Angle, Strength, Hue, Chroma, Luminance. Without values the
# grade is Strength=80 Angle=60; given values replace those defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '6,10s/^# \{0,1\}//p' "$0" >&2
  exit 2
}

params=()
out=""
while (($#)); do
  case "$1" in
    --param)
      (($# >= 2)) || usage
      params+=(--param "$2")
      shift 2
      ;;
    --param=*)
      params+=(--param "${1#--param=}")
      shift
      ;;
    --out)
      (($# >= 2)) || usage
      out=$2
      shift 2
      ;;
    -h|--help) usage ;;
    *)
      echo "run.sh: unknown argument '$1'" >&2
      usage
      ;;
  esac
done
for ((i = 1; i < ${#params[@]}; i += 2)); do
  case "${params[i]%%=*}" in
    Angle|Strength|Hue|Chroma|Luminance) ;;
    *) echo "run.sh: --param takes Angle, Strength, Hue, Chroma or Luminance, not '${params[i]}'" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release

build=build/release
bundle=$build/bundles/sorvaneofx.ofx.bundle
chart=$build/sample/chart.png
out=${out:-$build/sample/chart_graded.png}
for f in "$bundle/Contents/Linux-x86-64/sorvaneofx.ofx" "$chart" "$build/tools/ofxhost/sorvane-ofxhost"; do
  [ -e "$f" ] || { echo "run.sh: the build did not make $f" >&2; exit 1; }
done

# The effect keeps user themes under $HOME; a scratch home makes it use the
# theme built into the bundle, and no theme server is asked.
home=$(mktemp -d "${TMPDIR:-/tmp}/sorvane-run-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$(dirname "$out")"
HOME=$home SORVANE_THEME_SERVER_URL= \
  "$build/tools/ofxhost/sorvane-ofxhost" --bundle "$bundle" --in "$chart" --out "$out" \
  --param Strength=80 --param Angle=60 "${params[@]}"

echo "graded chart: $(realpath "$out")"
