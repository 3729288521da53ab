#!/usr/bin/env bash
# Builds Sorvane and runs every test: the whole suite in the release and
# asan-ubsan presets, and the tests labelled "tsan" under ThreadSanitizer.
# Installs what is missing first. The window tests run on an Xvfb of their
# own, also when a display is set, so that they never open windows over the
# user's work; SORVANE_TEST_DISPLAY=1 runs them on $DISPLAY instead. The
# window tests of the release build run a second time on another Xvfb with a
# window manager (openbox), as on a desktop.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# start_xvfb: starts an Xvfb on the first free display number from 90 on
# and puts its name (":N") into $xvfb_display.
start_xvfb() {
  local n
  xvfb_display=""
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
      Xvfb ":${n}" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
      started+=($!)
      for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${n}" ] && break; sleep 0.1; done
      xvfb_display=":${n}"
      return
    fi
  done
}

if [ "${SORVANE_TEST_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  echo "== window tests on the display ${DISPLAY} (SORVANE_TEST_DISPLAY=1)"
else
  unset DISPLAY WAYLAND_DISPLAY
  if command -v Xvfb >/dev/null; then
    start_xvfb
    [ -n "$xvfb_display" ] && export DISPLAY="$xvfb_display"
  fi
fi

# run_preset PRESET [BUILD TARGET] [CTEST ARGS...]
run_preset() {
  local preset=$1 target=$2; shift 2
  echo "== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" ${target:+--target "$target"}
  echo "== ${preset}: test"
  ctest --preset "$preset" -j "$jobs" "$@"
}

run_preset release ""

# The window tests once more under a window manager, which reparents the
# editor into its frame, places and raises windows itself.
if command -v openbox >/dev/null && command -v Xvfb >/dev/null; then
  start_xvfb
  if [ -n "$xvfb_display" ]; then
    echo "== release: window tests under openbox"
    # Its stock settings, not the user's.
    config=()
    [ -r /etc/xdg/openbox/rc.xml ] && config=(--config-file /etc/xdg/openbox/rc.xml)
    DISPLAY="$xvfb_display" openbox "${config[@]}" >/dev/null 2>&1 &
    started+=($!)
    for _ in $(seq 100); do
      DISPLAY="$xvfb_display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.1
    done
    DISPLAY="$xvfb_display" ctest --preset release -j "$jobs" -L x11
  fi
fi

run_preset asan-ubsan ""
if [ "${SORVANE_SKIP_TSAN:-0}" != 1 ]; then
  # Only the concurrency tests, built and run under ThreadSanitizer.
  run_preset tsan tsan_tests -L tsan
fi
echo "== all tests passed"
