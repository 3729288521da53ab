#!/usr/bin/env bash
# Installs the OpenFX bundle into a scratch prefix and grades a chart with the
# installed copy through the command-line host: the install must hold the
# whole bundle where hosts look (PREFIX/OFX/Plugins), nothing else, and grade
# exactly as the bundle in the build tree does.
#
#   bash install_test.sh CMAKE BUILD_DIR HOST CHARTGEN
set -euo pipefail
cmake=$1 build=$2 host=$3 chartgen=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/sorvane-install-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

bundle=$prefix/OFX/Plugins/sorvaneofx.ofx.bundle
strays=$(find "$prefix" ! -type d | grep -v "^$bundle/" || true)
[ -z "$strays" ] || { echo "FAIL: installed outside the bundle: $strays" >&2; exit 1; }

"$chartgen" "$work/chart.png" 64 48
mkdir "$work/home"
# Only the theme built into the bundle, and no theme server.
grade() {
  HOME=$work/home SORVANE_THEME_SERVER_URL= "$host" --bundle "$1" --in "$work/chart.png" --out "$2" \
    --param Strength=80 --param Angle=60 >/dev/null
}
grade "$bundle" "$work/installed.png"
grade "$build/bundles/sorvaneofx.ofx.bundle" "$work/built.png"
cmp -s "$work/installed.png" "$work/built.png" ||
  { echo "FAIL: the installed bundle grades differently from the built one" >&2; exit 1; }
echo "install test passed: $bundle"
