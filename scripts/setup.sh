#!/usr/bin/env bash
# Sets up a Debian 12 machine for Quorrel and builds it: installs the Debian packages that are
# missing, installs and bundles the test ERP's npm modules, configures and builds.
# Environment: QUORREL_BUILD_DIR (default: build), QUORREL_SANITIZE=ON for an ASan+UBSan build,
# QUORREL_BUILD_TYPE (default: RelWithDebInfo), QUORREL_JOBS (build jobs, default: all cores),
# QUORREL_SETUP_ONLY=1 to stop after the packages and npm modules (no configure, no build).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${QUORREL_BUILD_DIR:-$ROOT/build}
SANITIZE=${QUORREL_SANITIZE:-OFF}
BUILD_TYPE=${QUORREL_BUILD_TYPE:-RelWithDebInfo}
JOBS=${QUORREL_JOBS:-$(nproc)}

# ccache serves every clone of the project on this machine: paths are taken relative to the
# source root, the working folder is not hashed, and precompiled headers are cacheable.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

PACKAGES=(
  build-essential cmake ninja-build ccache lld pkg-config git
  clang
  qt6-base-dev qt6-image-formats-plugins libqt6svg6
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libzip-dev libvips-dev libxcb1-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  chromium chromium-driver ffmpeg fonts-noto-cjk fonts-noto-color-emoji poppler-utils
  xvfb xauth openbox dbus-x11 at-spi2-core python3-pyatspi
  ca-certificates
)
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# The test ERP: npm modules from the committed lock file, then one esbuild bundle.
ERP="$ROOT/tests/erp"
if [ -f "$ERP/package-lock.json" ]; then
  stamp="$ERP/node_modules/.quorrel-lock-stamp"
  lock_sum=$(sha256sum "$ERP/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
    (cd "$ERP" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$lock_sum" > "$stamp"
  fi
  # The bundle is rebuilt only when its sources or the lock file changed.
  src_sum=$( (cd "$ERP" && find src package.json package-lock.json -type f -print0 | sort -z \
              | xargs -0 sha256sum) | sha256sum | cut -d' ' -f1)
  bundle_stamp="$ERP/dist/.quorrel-src-stamp"
  if [ ! -f "$ERP/dist/app.js" ] || [ ! -f "$bundle_stamp" ] || [ "$(cat "$bundle_stamp")" != "$src_sum" ]; then
    (cd "$ERP" && npm run --silent build)
    echo "$src_sum" > "$bundle_stamp"
  fi
fi

# Test-only npm modules (vendors' official client libraries for signature cross-checks).
XCHECK="$ROOT/tests/fakes/npm"
if [ -f "$XCHECK/package-lock.json" ]; then
  stamp="$XCHECK/node_modules/.quorrel-lock-stamp"
  lock_sum=$(sha256sum "$XCHECK/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
    (cd "$XCHECK" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$lock_sum" > "$stamp"
  fi
fi

[ "${QUORREL_SETUP_ONLY:-0}" = 1 ] && exit 0

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DQUORREL_SANITIZE="$SANITIZE" >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS"
