#!/usr/bin/env bash
# Sets up and builds Quorrel (scripts/setup.sh), then starts it. Where no ERP address is
# configured (QUORREL_ERP_BASE_URL unset or empty), this is the demo: the local test ERP
# (tests/erp/server.js) is started first, its address is handed to the program in
# QUORREL_ERP_BASE_URL, and the program starts in a demo folder (default: <build>/demo-run) that
# holds the example stage files of the three modes (tests/erp/stages/) and a demo config document
# (user_config.json) whose run setting erp_base_url points at the test ERP, so that
# ▶️ 开始自动化 runs a batch over the demo drafts (the test ERP's demo flags give every draft the
# five source pictures the modes' four-grid main picture needs). A demo document kept from an earlier start keeps
# the user's changes; only its erp_base_url entries follow the new address. The test ERP stops
# when the program ends. With an ERP address configured, the program starts in the source root,
# which a development run uses as its data folder.
# Where no service is configured either (QUORREL_INSTALL_SETTINGS unset or empty and no
# install_settings.json in the data folder), the demo also starts the local stand-in services
# (<build>/tools/quorrel_fake_services: chat, image bed, image translation, workflows on
# 127.0.0.1) and points the program at them through QUORREL_INSTALL_SETTINGS and a certificate
# bundle (CURL_CA_BUNDLE, SSL_CERT_FILE) that trusts them besides the system's CAs, so the AI
# title, image and translation steps really run; they stop with the program.
# Arguments go to the program; its exit code is the script's.
# Environment: QUORREL_BUILD_DIR (default: build), QUORREL_SKIP_SETUP=1 skips set-up and build,
# QUORREL_RUN_DIR the folder to start the program in (default: as above).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=stand_ins.sh
. "$ROOT/scripts/stand_ins.sh"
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
svc_pid=""
cleanup() {
  if [ -n "$svc_pid" ]; then
    kill "$svc_pid" 2>/dev/null || true
    wait "$svc_pid" 2>/dev/null || true
    svc_pid=""
  fi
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
  status=0
  start_ready "run: the test ERP" "$erp_dir" erp ERP_LISTENING node "$ROOT/tests/erp/server.js" --no-stdin-watch || status=$?
  erp_pid=$started_pid
  [ "$status" -eq 0 ] || exit 1
  url=$ready_value
  export QUORREL_ERP_BASE_URL="$url"
  echo "run: test ERP at $url"

  # The demo folder: example stage files and the demo document pointing at the test ERP; the
  # test ERP takes the demo's flags.
  RUN_DIR=${QUORREL_RUN_DIR:-$BUILD_DIR/demo-run}
  mkdir -p "$RUN_DIR"
  for mode in self full haituo; do
    cp "$ROOT"/tests/erp/stages/"$mode"/*.json "$RUN_DIR"/
  done
  node "$ROOT/scripts/demo_config.js" "$RUN_DIR/user_config.json" "$url"
  echo "run: demo folder $RUN_DIR"

  # The stand-in services, unless the installation names its own.
  DATA_DIR=${QUORREL_DATA_DIR:-$ROOT}
  if [ -z "${QUORREL_INSTALL_SETTINGS:-}" ] && [ ! -e "$DATA_DIR/install_settings.json" ]; then
    if ! start_stand_in_services "$BUILD_DIR" "$erp_dir"; then
      echo "run: no stand-in services" >&2
      exit 1
    fi
    echo "run: stand-in services (chat, image bed, image translation, workflows) on 127.0.0.1"
  fi
else
  RUN_DIR=${QUORREL_RUN_DIR:-$ROOT}
fi

cd "$RUN_DIR"
status=0
"$PROGRAM" "$@" || status=$?
exit "$status"
