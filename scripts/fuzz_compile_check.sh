#!/usr/bin/env bash
# Checks that the libFuzzer build (scripts/fuzz.sh) still compiles, at the cost of a parse: every
# translation unit the fuzz targets need, as the ordinary build compiles it, goes through clang in
# syntax-only mode (no code, no sanitizers). clang refuses some code that GCC, the ordinary
# compiler, accepts; this shows it in the test run instead of at the next fuzzing session.
#
# Usage: scripts/fuzz_compile_check.sh <build folder> [fuzz target...]   (default: every fuzz_*)
# Environment: QUORREL_FUZZ_CHECK_JOBS (parallel parses, default 1), CXX_CLANG (default clang++).
# Ends 77 (skipped) when clang is not installed, 1 when a unit does not compile.
set -euo pipefail

BUILD_DIR=$(cd "${1:?build folder}" && pwd)
shift
TARGETS=("$@")
JOBS=${QUORREL_FUZZ_CHECK_JOBS:-1}
CLANG=${CXX_CLANG:-clang++}

if ! command -v "$CLANG" >/dev/null 2>&1; then
  echo "fuzz compile check: $CLANG not found (Debian package clang), skipped"
  exit 77
fi
if ((${#TARGETS[@]} == 0)); then
  mapfile -t TARGETS < <(ninja -C "$BUILD_DIR" -t targets all 2>/dev/null | sed -n 's/^\(fuzz_[a-z_]*\): .*/\1/p' | sort -u)
fi
((${#TARGETS[@]})) || { echo "fuzz compile check: no fuzz targets in $BUILD_DIR" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$BUILD_DIR"

# The compile commands of the targets and everything they link, as ninja would run them: the
# compiler (behind a launcher such as ccache) with -c; precompiled headers are not parsed on
# their own, their header is included as text instead (a GCC header image is no clang one).
ninja -C "$BUILD_DIR" -t commands "${TARGETS[@]}" | python3 -c '
import os, shlex, sys
work, clang = sys.argv[1], sys.argv[2]
seen = set()
for line in sys.stdin:
    args = shlex.split(line)
    if "-c" not in args or "-o" not in args:
        continue
    source = args[args.index("-c") + 1]
    out = args[args.index("-o") + 1]
    # Header images, and the test build'"'"'s own driver of the replays (no part of the fuzz build).
    if out.endswith((".gch", ".pch")) or source.endswith("/replay_main.cpp"):
        continue
    # Drop a launcher: the compiler is the first word before the first option.
    first = next(i for i, a in enumerate(args) if a.startswith("-"))
    rest = args[first:]
    cmd = []
    i = 0
    while i < len(rest):
        a = rest[i]
        # No output: neither the object nor the dependency file of the ordinary build.
        if a in ("-o", "-MT", "-MF", "-MQ"):
            i += 2
            continue
        if a in ("-c", "-Winvalid-pch", "-MD", "-MMD"):
            i += 1
            continue
        cmd.append(a)
        i += 1
    cmd.append(source)
    # A file that two targets compile alike is parsed once.
    if tuple(cmd) in seen:
        continue
    seen.add(tuple(cmd))
    n = len(seen)
    for j, a in enumerate(cmd[:-1]):
        if a == "-include" and cmd[j + 1].endswith("cmake_pch.hxx"):
            copy = os.path.join(work, "pch%d.hxx" % n)
            with open(cmd[j + 1], "rb") as src, open(copy, "wb") as dst:
                dst.write(src.read())
            cmd[j + 1] = copy
    with open(os.path.join(work, "unit%04d.sh" % n), "w") as f:
        f.write("cd %s && %s\n" % (shlex.quote(os.getcwd()), shlex.join([clang, "-fsyntax-only", "-w"] + cmd)))
' "$work" "$CLANG"

units=("$work"/unit*.sh)
[ -e "${units[0]}" ] || { echo "fuzz compile check: no compile commands for ${TARGETS[*]}" >&2; exit 1; }
failed=0
printf '%s\0' "${units[@]}" | xargs -0 -P "$JOBS" -I{} sh -c 'sh "$1" > "$1.log" 2>&1 || touch "$1.failed"' _ {} || true
for u in "${units[@]}"; do
  if [ -e "$u.failed" ]; then
    failed=$((failed + 1))
    echo "fuzz compile check: clang refuses: $(grep -o '[^ ]*\.cpp$' "$u" | tail -1)"
    cat "$u.log"
  fi
done
echo "fuzz compile check: ${#units[@]} units of ${TARGETS[*]}: $failed refused by $("$CLANG" --version | head -1)"
((failed == 0))
