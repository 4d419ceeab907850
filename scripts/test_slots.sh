#!/usr/bin/env bash
# Prints the number of ctest slots for the CPUs this process may use (QUORREL_TEST_JOBS, when
# set, outright). A test that drives Chromium takes two slots, any other test one.
# Measured on the whole suite: a browser test keeps about one core busy while many run (the
# whole-batch programs less, as they wait on the page). Two cores running two browser tests
# were 88 % busy on average; six cores running four were 69 % busy on average and fully busy a
# third of the time. So up to two cores run one browser test per core, and a larger machine
# three per four cores.
set -euo pipefail
if [ -n "${QUORREL_TEST_JOBS:-}" ]; then
  echo "$QUORREL_TEST_JOBS"
  exit 0
fi
cores=$(nproc)
browsers=$cores
((cores > 2)) && browsers=$((cores * 3 / 4))
echo $((browsers * 2))
