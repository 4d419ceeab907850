#!/usr/bin/env bash
# Times CI's phases on a fresh clone of the current commit: set-up (packages, npm modules, test
# ERP bundle), configure, build and tests, and prints them.
#
#   scripts/ci_budget.sh [--cold] [--cpus LIST] [--keep]
#
# --cold   builds with an empty compiler cache (a brand-new machine); default: the machine's own
#          ccache, as CI on this machine has it (warm).
# --cpus   runs every phase on these CPUs only (taskset list, e.g. 0,1), with as many build jobs
#          as CPUs and the test slots of scripts/test_slots.sh (as scripts/test.sh); default: all cores.
# --keep   keeps the clone (its path is printed).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
COLD=0 CPUS="" KEEP=0
while (($#)); do
  case "$1" in
    --cold) COLD=1 ;;
    --cpus) CPUS="$2"; shift ;;
    --keep) KEEP=1 ;;
    *) echo "usage: $0 [--cold] [--cpus LIST] [--keep]" >&2; exit 2 ;;
  esac
  shift
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorrel-ci-budget.XXXXXX")
cleanup() { [ "$KEEP" = 1 ] && echo "clone kept: $WORK/src" || rm -rf "$WORK"; }
trap cleanup EXIT
git clone -q --no-hardlinks "$ROOT" "$WORK/src"
git -C "$WORK/src" checkout -q "$(git -C "$ROOT" rev-parse HEAD)"

RUN=()
JOBS=$(nproc)
if [ -n "$CPUS" ]; then
  RUN=(taskset -c "$CPUS")
  JOBS=$("${RUN[@]}" nproc)
fi
if [ "$COLD" = 1 ]; then
  export CCACHE_DIR="$WORK/ccache"
fi
export QUORREL_JOBS=$JOBS QUORREL_BUILD_DIR="$WORK/src/build"

declare -A SECS
phase() {
  local name=$1; shift
  local t0=$SECONDS rc=0
  echo "== $name"
  "$@" || rc=$?
  SECS[$name]=$((SECONDS - t0))
  return $rc
}
cd "$WORK/src"
phase setup env QUORREL_SETUP_ONLY=1 "${RUN[@]}" scripts/setup.sh
# configure and build exactly as scripts/setup.sh does
phase configure env QUORREL_SETUP_ONLY=0 "${RUN[@]}" bash -c '
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 \
         CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  cmake -S . -B "$QUORREL_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null'
phase build "${RUN[@]}" bash -c '
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 \
         CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  cmake --build "$QUORREL_BUILD_DIR" -j"$QUORREL_JOBS" | tail -1'
test_rc=0
# The output of failed tests goes to a file beside the clone (printed below when a test fails).
TEST_LOG="$WORK/ctest_output.log"
phase tests "${RUN[@]}" env QUORREL_DIAG_STDERR=warning \
  ctest --test-dir "$QUORREL_BUILD_DIR" -j"$("${RUN[@]}" scripts/test_slots.sh)" --output-on-failure \
  --output-junit "$WORK/ctest-results.xml" >"$TEST_LOG" 2>&1 || test_rc=$?

total=0
printf '\n%-10s %8s\n' phase seconds
for p in setup configure build tests; do
  printf '%-10s %8s\n' "$p" "${SECS[$p]:-failed}"
  total=$((total + ${SECS[$p]:-0}))
done
printf '%-10s %8s   (%s cores, %s cache)\n' total "$total" "$JOBS" "$([ $COLD = 1 ] && echo cold || echo warm)"
scripts/test_report.sh "$WORK/ctest-results.xml" || true
if [ "$test_rc" != 0 ]; then
  echo "tests failed (ctest exit $test_rc); their output:"
  grep -v -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$' "$TEST_LOG" | tail -n 400 || true
  exit 1
fi
