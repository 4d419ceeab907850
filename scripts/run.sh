#!/usr/bin/env bash
# Sets up and builds Quorrel (scripts/setup.sh), then starts it from the source root, which a
# development run uses as its data folder. Where no ERP address is configured
# (QUORREL_ERP_BASE_URL unset or empty), the local test ERP (tests/erp/server.js) is started first
# and its address is handed to the program in QUORREL_ERP_BASE_URL; the test ERP stops when the
# program ends. Arguments go to the program; its exit code is the script's.
# Environment: QUORREL_BUILD_DIR (default: build), QUORREL_SKIP_SETUP=1 skips set-up and build,
# QUORREL_RUN_DIR the folder to start the program in (default: the source root).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${QUORREL_BUILD_DIR:-$ROOT/build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
export QUORREL_BUILD_DIR="$BUILD_DIR"

if [ "${QUORREL_SKIP_SETUP:-0}" != "1" ]; then
  "$ROOT/scripts/setup.sh"
fi

PROGRAM="$BUILD_DIR/apps/quorrel/quorrel"
if [ ! -x "$PROGRAM" ]; then
  echo "run: $PROGRAM is missing (build first: scripts/setup.sh)" >&2
  exit 1
fi

erp_pid=""
erp_dir=""
cleanup() {
  if [ -n "$erp_pid" ]; then
    kill "$erp_pid" 2>/dev/null || true
    wait "$erp_pid" 2>/dev/null || true
    erp_pid=""
  fi
  if [ -n "$erp_dir" ]; then
    rm -rf "$erp_dir"
    erp_dir=""
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -z "${QUORREL_ERP_BASE_URL:-}" ]; then
  erp_dir=$(mktemp -d)
  node "$ROOT/tests/erp/server.js" --no-stdin-watch >"$erp_dir/out" 2>"$erp_dir/err" </dev/null &
  erp_pid=$!
  url=""
  for _ in $(seq 1 150); do
    url=$(sed -n 's/^ERP_LISTENING //p' "$erp_dir/out" | head -n 1)
    [ -n "$url" ] && break
    if ! kill -0 "$erp_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -z "$url" ]; then
    echo "run: the test ERP did not start:" >&2
    cat "$erp_dir/err" >&2 || true
    exit 1
  fi
  export QUORREL_ERP_BASE_URL="$url"
  echo "run: test ERP at $url"
fi

cd "${QUORREL_RUN_DIR:-$ROOT}"
status=0
"$PROGRAM" "$@" || status=$?
exit "$status"
