#!/usr/bin/env bash
# Builds Sorvane and runs every test: the whole suite in the release and
# asan-ubsan presets, and the tests labelled "tsan" under ThreadSanitizer.
# Installs what is missing first and starts Xvfb when no display is set.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
      Xvfb ":${n}" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":${n}"
      for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${n}" ] && break; sleep 0.1; done
      break
    fi
  done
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
run_preset asan-ubsan ""
if [ "${SORVANE_SKIP_TSAN:-0}" != 1 ]; then
  # Only the concurrency tests, built and run under ThreadSanitizer.
  run_preset tsan tsan_tests -L tsan
fi
echo "== all tests passed"
