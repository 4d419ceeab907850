#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then runs every test. Extra arguments go to ctest,
# for example: scripts/test.sh -L foundation
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${QUORREL_BUILD_DIR:-$ROOT/build}
"$ROOT/scripts/setup.sh"
export QUORREL_DIAG_STDERR=${QUORREL_DIAG_STDERR:-warning}
slots=$("$ROOT/scripts/test_slots.sh")
results="$BUILD_DIR/ctest-results.xml"
# The test programs write their GoogleTest reports into test-results/ (see scripts/test_report.sh).
rm -rf "$results" "$BUILD_DIR/test-results"
rc=0
ctest --test-dir "$BUILD_DIR" --output-on-failure --output-junit "$results" \
  -j"$slots" "$@" || rc=$?
"$ROOT/scripts/test_report.sh" "$results" || true
exit $rc
