#!/usr/bin/env bash
# Prints the number of ctest slots for the CPUs this process may use (QUORREL_TEST_JOBS, when
# set, outright). A test that drives Chromium takes two slots, any other test one.
# Two cores run two browsers at a time and stay about 85 % busy. On more cores the browsers
# share more of the machine and each costs more processor time, so a larger machine runs three
# browsers per four cores.
set -euo pipefail
if [ -n "${QUORREL_TEST_JOBS:-}" ]; then
  echo "$QUORREL_TEST_JOBS"
  exit 0
fi
cores=$(nproc)
browsers=$cores
((cores > 2)) && browsers=$((cores * 3 / 4))
echo $((browsers * 2))
