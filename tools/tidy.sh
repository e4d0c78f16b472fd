#!/bin/sh
# Runs clang-tidy with the checks of .clang-tidy over every source file of
# src/ (and the headers they include from src/), then counts the findings
# by folder and check. Exits 1 when there is any finding.
#
#   sh tools/tidy.sh [BUILD-DIR]   (`make tidy`; the `tidy` target of a build)
#
# BUILD-DIR holds the compile_commands.json (every configure writes one);
# without it, build-tidy is configured for the purpose (nothing is built).
# The full report is left in BUILD-DIR/tidy.txt.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-tidy}
jobs=${JOBS:-4}
tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [ -z "$tidy" ]; then
  echo "run-clang-tidy not found (Debian package clang-tidy)" >&2
  exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
  gen=$(command -v ninja >/dev/null 2>&1 && echo "-G Ninja" || true)
  cmake -S "$root" -B "$build" $gen -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
report=$build/tidy.txt
# The compile commands may carry GCC-only warning options (-Wno-restrict).
"$tidy" -quiet -j "$jobs" -p "$build" -extra-arg=-Wno-unknown-warning-option \
  "^$root/src/.*\.cpp\$" >"$report.raw" 2>/dev/null || true
# One line per finding (colour codes taken off): a header's finding is
# reported by every file that includes it, so duplicates are dropped.
sed 's/\x1b\[[0-9;]*m//g' "$report.raw" |
  grep -E '^/.*: (warning|error): .*\[[a-z0-9.,-]+\]$' | sort -u >"$report" || true
rm -f "$report.raw"
total=$(wc -l <"$report")
echo "clang-tidy: $total finding(s) (full list: $report)"
if [ "$total" -gt 0 ]; then
  echo "by folder and check:"
  sed -E "s|^$root/src/||; s|/[^/]*:[0-9]+:[0-9]+: .*\[([^],]+).*\]$| \1|" "$report" |
    sort | uniq -c | sort -k2,2 -k1,1nr
  exit 1
fi
