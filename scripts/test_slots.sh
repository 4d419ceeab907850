#!/usr/bin/env bash
# Prints the number of ctest slots for the CPUs this process may use (QUORREL_TEST_JOBS, when
# set, outright). A test that drives Chromium takes two slots, any other test one.
# Measured on the whole suite, with the tests' fixed pauses short: a browser test keeps about
# 0.6 of a core busy on average (it waits on the page between commands). Two cores running two
# browser tests were 55 % busy; six cores running four 45 % busy and needing 1,023 s, running
# eight 80 % busy (95 % at the peak) and needing 615 s, every test passing. So a machine runs about
# four browser tests per three cores, rounded to the nearest (three on two cores, eleven on eight),
# which keeps it busy without oversubscribing it.
set -euo pipefail
if [ -n "${QUORREL_TEST_JOBS:-}" ]; then
  echo "$QUORREL_TEST_JOBS"
  exit 0
fi
cores=$(nproc)
browsers=$(((cores * 4 + 1) / 3))
echo $((browsers * 2))
