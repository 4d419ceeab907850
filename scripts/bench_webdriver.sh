#!/usr/bin/env bash
# Times our WebDriver client against a bare libcurl keep-alive loop sending the same commands to
# the same ChromeDriver session (headless Chromium), in one run, and prints the ratio of the
# median times per command (goal: 1.1 or less); also the zero-wait probe for an absent element.
#
# Uses the build folder QUORREL_BUILD_DIR (default: build) and builds the benchmark there.
# Extra arguments go to the benchmark (e.g. --benchmark_min_time=0.5; --interleaved_rounds=N sets the
# rounds of the interleaved timing, 0 leaves it out).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${QUORREL_BUILD_DIR:-$ROOT/build}

if ! build_log=$(cmake --build "$BUILD_DIR" --target bench_webdriver_client -j"${QUORREL_JOBS:-3}" 2>&1); then
  echo "$build_log" >&2
  exit 1
fi
exec "$BUILD_DIR/bench/bench_webdriver_client" "$@"
