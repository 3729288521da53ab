# Shared by the checks of the project's scripts (sourced, not run): stand-in
# tools that record their calls, a failure count and a runner. The sourcing
# script sets $work, a scratch folder of its own, first.

# stand_ins BIN TOOL...: each TOOL in BIN only records "TOOL ARGS" in
# $work/calls and fails, so a run that starts one stops and is seen to have.
stand_ins() {
  local bin=$1 tool
  shift
  mkdir -p "$bin"
  for tool in "$@"; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$work/calls" >"$bin/$tool"
    chmod +x "$bin/$tool"
  done
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run_script FOLDER SCRIPT ARGS...: runs SCRIPT from FOLDER with the stand-ins
# of $work/bin first on the PATH; sets status, out and err, and forgets the
# calls of the run before.
run_script() {
  local folder=$1 script=$2
  shift 2
  rm -f "$work/calls"
  (cd "$folder" && PATH="$work/bin:$PATH" bash "$script" "$@" >"$work/out" 2>"$work/err")
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

# finish WHAT: the result of all checks as the exit status.
finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "$1 checks passed"
}
