#!/usr/bin/env bash
# Builds Sorvane and runs every test: the whole suite in the release and
# asan-ubsan presets, and the tests labelled "tsan" under ThreadSanitizer.
# Installs what is missing first. The window tests run on an Xvfb of their
# own, also when a display is set, so that they never open windows over the
# user's work. The window tests of the release build run a second time on
# another Xvfb with a window manager (openbox), as on a desktop. An Xvfb or
# an openbox that does not come up ends the script with a line that says so.
#
#   bash scripts/test.sh [--help]
#
#   SORVANE_TEST_DISPLAY=1       the window tests run on $DISPLAY instead
#   SORVANE_SKIP_TSAN=1          leaves out the ThreadSanitizer part
#   SORVANE_SNAPSHOT_DIR=FOLDER  the tests write every offscreen frame they
#                                draw, and a picture of the editor window in
#                                the tests that drive it, as PNG files there
set -euo pipefail

# The arguments are checked before anything is installed or built.
for arg in "$@"; do
  case "$arg" in
    -h|--help)
      sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
  esac
done
if (($#)); then
  echo "test.sh: unknown argument '$1' (it takes none but --help)" >&2
  exit 2
fi

cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
for tool in Xvfb openbox xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "test.sh: $tool is missing; the window tests cannot run as they should." >&2
    exit 1
  fi
done

jobs=$(nproc 2>/dev/null || echo 2)

started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds or
# SECONDS passed; whether it succeeded. A busy machine can take many seconds
# to start an X server or a window manager.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

running() { kill -0 "$1" 2>/dev/null; }
# x_server_up N PID: the server PID holds display N (its lock names it) and
# takes clients there (the socket is there).
x_server_up() {
  local owner=""
  [ -S "/tmp/.X11-unix/X$1" ] && read -r owner <"/tmp/.X$1-lock" 2>/dev/null && [ "$owner" = "$2" ]
}
x_server_up_or_gone() { x_server_up "$1" "$2" || ! running "$2"; }

# start_xvfb: starts an Xvfb on the first free display number from 90 on
# and puts its name (":N") into $xvfb_display once it takes clients.
# A server that ends before that (another one took the number meanwhile)
# makes way for the next number; one that has not taken its display after a
# minute, or no number left, ends the script.
start_xvfb() {
  local n pid log
  xvfb_display=""
  log=$(mktemp)
  for n in $(seq 90 140); do
    [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ] || continue
    Xvfb ":${n}" -screen 0 1920x1080x24 -nolisten tcp >"$log" 2>&1 &
    pid=$!
    started+=("$pid")
    wait_for 60 x_server_up_or_gone "$n" "$pid" || true
    if running "$pid" && x_server_up "$n" "$pid"; then
      xvfb_display=":${n}"
      rm -f "$log"
      return
    fi
    if running "$pid"; then
      rm -f "$log"
      echo "test.sh: Xvfb did not take the display :${n} within 60 s; the window tests cannot run." >&2
      exit 1
    fi
    unset 'started[-1]'
  done
  echo "test.sh: no Xvfb came up on the displays :90 to :140; the window tests cannot run." >&2
  [ -s "$log" ] && sed 's/^/  Xvfb: /' "$log" >&2
  rm -f "$log"
  exit 1
}

if [ "${SORVANE_TEST_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  echo "== window tests on the display ${DISPLAY} (SORVANE_TEST_DISPLAY=1)"
else
  unset DISPLAY WAYLAND_DISPLAY
  start_xvfb
  export DISPLAY="$xvfb_display"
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
# editor into its frame, places and raises windows itself. Without openbox
# on the display they would pass without what they are here for, so a
# window manager that does not come up ends the script.
wm_up() { DISPLAY="$xvfb_display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wm_up_or_gone() { wm_up || ! running "$1"; }
start_xvfb
echo "== release: window tests under openbox"
# Its stock settings, not the user's.
config=()
[ -r /etc/xdg/openbox/rc.xml ] && config=(--config-file /etc/xdg/openbox/rc.xml)
DISPLAY="$xvfb_display" openbox "${config[@]}" >/dev/null 2>&1 &
openbox_pid=$!
started+=("$openbox_pid")
wait_for 60 wm_up_or_gone "$openbox_pid" || true
if ! wm_up; then
  if running "$openbox_pid"; then
    echo "test.sh: openbox did not take the display ${xvfb_display} within 60 s;" \
      "the window tests under a window manager cannot run." >&2
  else
    echo "test.sh: openbox ended without taking the display ${xvfb_display};" \
      "the window tests under a window manager cannot run." >&2
  fi
  exit 1
fi
DISPLAY="$xvfb_display" ctest --preset release -j "$jobs" -L x11

run_preset asan-ubsan ""
if [ "${SORVANE_SKIP_TSAN:-0}" != 1 ]; then
  # Only the concurrency tests, built and run under ThreadSanitizer.
  run_preset tsan tsan_tests -L tsan
fi
echo "== all tests passed"
