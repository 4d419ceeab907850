#!/usr/bin/env bash
# Sets up and builds Quorrel (scripts/setup.sh), then starts it. Where no ERP address is
# configured (QUORREL_ERP_BASE_URL unset or empty), this is the demo: the local test ERP
# (tests/erp/server.js) is started first, its address is handed to the program in
# QUORREL_ERP_BASE_URL, and the program starts in a demo folder (default: <build>/demo-run) that
# holds the example stage files of the three modes (tests/erp/stages/) and a demo config document
# (user_config.json) whose run setting erp_base_url points at the test ERP, so that
# ▶️ 开始自动化 runs a batch over the demo drafts. A demo document kept from an earlier start keeps
# the user's changes; only its erp_base_url entries follow the new address. The test ERP stops
# when the program ends. With an ERP address configured, the program starts in the source root,
# which a development run uses as its data folder.
# Arguments go to the program; its exit code is the script's.
# Environment: QUORREL_BUILD_DIR (default: build), QUORREL_SKIP_SETUP=1 skips set-up and build,
# QUORREL_RUN_DIR the folder to start the program in (default: as above).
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

  # The demo folder: example stage files and the demo document pointing at the test ERP.
  RUN_DIR=${QUORREL_RUN_DIR:-$BUILD_DIR/demo-run}
  mkdir -p "$RUN_DIR"
  for mode in self full haituo; do
    cp "$ROOT"/tests/erp/stages/"$mode"/*.json "$RUN_DIR"/
  done
  node "$ROOT/scripts/demo_config.js" "$RUN_DIR/user_config.json" "$url"
  echo "run: demo folder $RUN_DIR"
else
  RUN_DIR=${QUORREL_RUN_DIR:-$ROOT}
fi

cd "$RUN_DIR"
status=0
"$PROGRAM" "$@" || status=$?
exit "$status"
