#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then runs every test. Extra arguments go to ctest,
# for example: scripts/test.sh -L foundation
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${QUORREL_BUILD_DIR:-$ROOT/build}
"$ROOT/scripts/setup.sh"
export QUORREL_DIAG_STDERR=${QUORREL_DIAG_STDERR:-warning}
# Two tests per core: the browser tests spend much of their time waiting on the page (one per
# core keeps two cores about 70 % busy; two per core, fully).
results="$BUILD_DIR/ctest-results.xml"
rm -f "$results"
rc=0
ctest --test-dir "$BUILD_DIR" --output-on-failure --output-junit "$results" \
  -j"${QUORREL_TEST_JOBS:-$(($(nproc) * 2))}" "$@" || rc=$?
"$ROOT/scripts/test_report.sh" "$results" || true
exit $rc
