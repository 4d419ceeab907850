#!/usr/bin/env bash
# Prints what a test run did, from ctest's JUnit file: the number of tests run (passed and failed)
# and the three test programs that took longest (a sharded program's shards added up, the
# longest shard named).
#
#   scripts/test_report.sh <junit.xml>
set -euo pipefail
xml=${1:?usage: $0 <junit.xml>}
[ -f "$xml" ] || { echo "test report: no results ($xml)"; exit 0; }
awk '
  /<testcase / {
    name = ""; t = 0; st = ""
    if (match($0, /name="[^"]*"/)) name = substr($0, RSTART + 6, RLENGTH - 7)
    if (match($0, /time="[^"]*"/)) t = substr($0, RSTART + 6, RLENGTH - 7) + 0
    if (match($0, /status="[^"]*"/)) st = substr($0, RSTART + 8, RLENGTH - 9)
    if (st == "run") passed++
    else if (st == "fail") failed++
    else { other++; next }
    prog = name; sub(/_shard[0-9]+of[0-9]+$/, "", prog)
    total[prog] += t; shards[prog]++
    if (t > longest[prog]) { longest[prog] = t; longest_name[prog] = name }
  }
  END {
    printf "tests run: %d (passed %d, failed %d", passed + failed, passed, failed
    if (other) printf ", not run %d", other
    printf ")\n"
    for (k = 1; k <= 3; k++) {
      best = ""
      for (p in total) if (!(p in shown) && (best == "" || total[p] > total[best])) best = p
      if (best == "") break
      shown[best] = 1
      if (shards[best] > 1)
        printf "  slowest %d: %s %.0f s (%d shards, longest %.0f s)\n", k, best, total[best], shards[best], longest[best]
      else
        printf "  slowest %d: %s %.0f s\n", k, best, total[best]
    }
  }' "$xml"
