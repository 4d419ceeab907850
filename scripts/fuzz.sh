#!/usr/bin/env bash
# Builds the libFuzzer targets of the input parsers with clang (ASan + UBSan) in a build folder of
# their own and runs each for a while on its seed corpus. Every crash is kept under
# <build>/fuzz-artifacts/<target>/; the script ends non-zero when any target crashed.
#
# Usage: scripts/fuzz.sh [target...]        (targets: json_document stage_files ... ; default all)
# Environment: QUORREL_FUZZ_BUILD_DIR (default: build-fuzz), QUORREL_FUZZ_SECONDS (per target,
# default 120), QUORREL_FUZZ_PARALLEL (targets run at once, default 1), QUORREL_JOBS (build
# jobs, default 2), QUORREL_FUZZ_BUILD_ONLY=1 to stop after the build. Needs clang with its
# runtime libraries (Debian packages clang and libclang-rt-14-dev). Only the fuzz targets and what
# they link are built.
#
# The test build replays the same entry points over the seed corpus in ctest (label "fuzz").
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${QUORREL_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
SECONDS_PER_TARGET=${QUORREL_FUZZ_SECONDS:-120}
PARALLEL=${QUORREL_FUZZ_PARALLEL:-1}
JOBS=${QUORREL_JOBS:-2}

export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

ALL=(json_document config_document config_archive stage_files service_replies cache_files
     update_manifest zip_package image)
TARGETS=("$@")
((${#TARGETS[@]})) || TARGETS=("${ALL[@]}")

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORREL_FUZZ=ON -DQUORREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" --target "${TARGETS[@]/#/fuzz_}"
[ "${QUORREL_FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

# Leaks are not faults of a parser that runs once per input; Qt and libvips keep caches for the
# life of the process.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
export QUORREL_DIAG_STDERR=off

run_target() {
  local name=$1 exe="$BUILD_DIR/fuzz/fuzz_$1"
  local work="$BUILD_DIR/fuzz-corpus/$name" artifacts="$BUILD_DIR/fuzz-artifacts/$name"
  local data="$BUILD_DIR/fuzz-data/$name"
  mkdir -p "$work" "$artifacts" "$data"
  local seeds=()
  while IFS= read -r dir; do [ -n "$dir" ] && seeds+=("$dir"); done < "$BUILD_DIR/fuzz/fuzz_$name.seeds"
  # New inputs go to the first (work) folder; the seed folders are read only.
  (cd "$data" && QUORREL_DATA_DIR="$data" "$exe" -max_total_time="$SECONDS_PER_TARGET" -timeout=30 \
      -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$work" "${seeds[@]}") >"$BUILD_DIR/fuzz-$name.log" 2>&1
}

failed=()
running=0
declare -A pids
for t in "${TARGETS[@]}"; do
  run_target "$t" &
  pids[$t]=$!
  running=$((running + 1))
  if ((running >= PARALLEL)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

for t in "${TARGETS[@]}"; do
  # slow-unit-* files are reports of slow inputs, not failures.
  crashes=$(find "$BUILD_DIR/fuzz-artifacts/$t" -type f \( -name "crash-*" -o -name "timeout-*" -o -name "oom-*" -o -name "leak-*" \) 2>/dev/null | wc -l)
  runs=$(grep -oE "stat::number_of_executed_units: *[0-9]+" "$BUILD_DIR/fuzz-$t.log" | grep -oE "[0-9]+$" || echo "?")
  # The corpus the run ended with (seeds and the new inputs it kept).
  inputs=$(grep -oE " corp: [0-9]+" "$BUILD_DIR/fuzz-$t.log" | tail -1 | grep -oE "[0-9]+" || echo "?")
  if ((crashes > 0)); then
    failed+=("$t")
    echo "fuzz: $t: $crashes crashing input(s) in $BUILD_DIR/fuzz-artifacts/$t (log: $BUILD_DIR/fuzz-$t.log)"
  else
    echo "fuzz: $t: no crash in $runs runs, $inputs inputs in its corpus"
  fi
done
((${#failed[@]} == 0))
