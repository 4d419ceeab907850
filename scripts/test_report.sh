#!/usr/bin/env bash
# Prints what a test run did, from ctest's JUnit file: the number of tests run (passed and failed)
# and the three test programs that took longest (a sharded program's shards added up, the
# longest shard named). Then, from the GoogleTest reports the test programs write (one XML file
# per ctest test in <results>, by default test-results/ beside the JUnit file), the number of
# skipped cases with their names and reasons: a skipped case passes ctest, so it is named here.
#
#   scripts/test_report.sh <junit.xml> [<results folder>]
set -euo pipefail
xml=${1:?usage: $0 <junit.xml> [<results folder>]}
results=${2:-$(dirname "$xml")/test-results}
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

# Skipped cases: <testcase ... result="skipped" classname="Suite"> and its <skipped message="...">.
shopt -s nullglob
reports=("$results"/*.xml)
awk '
  function attr(line, key) {
    if (!match(line, " " key "=\"[^\"]*\"")) return ""
    return substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4)
  }
  FNR == 1 { prog = FILENAME; sub(/.*\//, "", prog); sub(/\.xml$/, "", prog) }
  /<testcase / { pending = attr($0, "result") == "skipped" ? attr($0, "classname") "." attr($0, "name") : "" }
  /<skipped / && pending != "" {
    why = attr($0, "message")
    gsub(/&#x0A;/, "\n", why); gsub(/&quot;/, "\"", why); gsub(/&apos;/, "\047", why)
    gsub(/&lt;/, "<", why); gsub(/&gt;/, ">", why); gsub(/&amp;/, "\\&", why)
    n = split(why, parts, "\n")  # "file:line", then the reason: its last line that says something
    while (n > 1 && parts[n] ~ /^[ \t]*$/) n--
    why = n > 1 ? parts[n] : ""
    names[++skipped] = pending " (" prog ")" (why != "" ? ": " why : "")
    pending = ""
  }
  END {
    printf "skipped cases: %d\n", skipped
    for (i = 1; i <= skipped; i++) printf "  %s\n", names[i]
  }' "${reports[@]}" /dev/null
