#!/usr/bin/env bash
# The engine's own cost on whole listings: a batch of three drafts per mode (self, full, haituo;
# or the modes given as arguments) on the test ERP in headless Chromium with the example stage
# files and the program's own modules, on the real clock, with the local stand-in services
# (chat, image bed, image translation, workflows). Prints per mode the total time and the time
# the steps spent in their specified waits (the engine clock's sleeps, the browser toolkit's
# pauses and the implicit wait of lookups that found nothing), and their ratio (goal: 1.15 or
# less); the peak resident memory of the program without Chromium (goal: 150 MB or less); and the
# time from the start to the port dialog (goal: 1 s or less). With --steps, a table per mode shows where the time went, step by step.
# With --long [N] [mode] it runs instead one batch of N drafts (default 30, at most 60) of one mode
# (default self) and prints the program's resident memory (VmRSS, Chromium not counted) after the
# 1st, 10th and last product, the growth from the 10th to the last (goal: 10 MB or less) and the
# peak (goal: 150 MB or less); each product's figure goes to stderr as it ends.
# With --window [--maps] [--batch [mode] [N]] it starts instead the program's main window (port 1,
# the real settings pages and control panel), leaves it idle for 3 s and prints its resident
# memory split into private heap and mapped files (--maps: the mappings holding most); --batch
# then lists N drafts (default 3) of the mode with the window standing and showing the batch's
# lines in its run log and floating log window, and prints the memory after the batch, the lines
# the boxes hold and the peak (with --maps also the mappings that grew during the batch and the
# log lines after which the peak rose). It uses the
# display in DISPLAY (e.g. under xvfb-run -a), else Qt's offscreen platform.
#
# Uses the build folder QUORREL_BUILD_DIR (default: build) and builds what it needs there; the
# test ERP must be bundled (scripts/setup.sh does it). Not run by CI.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=stand_ins.sh
. "$ROOT/scripts/stand_ins.sh"
BUILD_DIR=${QUORREL_BUILD_DIR:-$ROOT/build}

if ! build_log=$(cmake --build "$BUILD_DIR" --target bench_listing_batch quorrel_fake_services -j"${QUORREL_JOBS:-4}" 2>&1); then
  echo "$build_log" >&2
  exit 1
fi
BENCH="$BUILD_DIR/bench/bench_listing_batch"

WORK=$(mktemp -d)
svc_pid=""
cleanup() {
  if [ -n "$svc_pid" ]; then
    kill "$svc_pid" 2>/dev/null || true
    wait "$svc_pid" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

start_stand_in_services "$BUILD_DIR" "$WORK"

mkdir -p "$WORK/run" "$WORK/data"
cd "$WORK/run"
export QUORREL_DATA_DIR="$WORK/data"
export QUORREL_DIAG_STDERR=off

if [ "${1:-}" = "--window" ]; then
  [ -n "${DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
  DISABLE_AUTO_UPDATE=1 "$BENCH" "$@" 2>"$WORK/batch.err" || {
    echo "bench_listing: the window run did not end well" >&2
    tail -n 40 "$WORK/batch.err" >&2
    exit 1
  }
  exit 0
fi
QT_QPA_PLATFORM=offscreen "$BENCH" --port-dialog 2>/dev/null | grep '^Start to port dialog'
if [ "${1:-}" = "--long" ]; then
  "$BENCH" "$@" 2> >(tee "$WORK/batch.err" | grep --line-buffered '^product ' >&2) || {
    echo "bench_listing: the long batch did not end well (diagnostics in the run above)" >&2
    tail -n 40 "$WORK/batch.err" >&2
    exit 1
  }
  exit 0
fi
"$BENCH" "$@" 2>"$WORK/batch.err" || {
  echo "bench_listing: a batch did not list all its drafts (diagnostics in the run above)" >&2
  tail -n 40 "$WORK/batch.err" >&2
  exit 1
}
