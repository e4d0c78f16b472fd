#!/bin/sh
# Runs every benchmark script (bench/*_bench.sh) against the given build
# directory; each prints its own figures and the ratios to its peers. The
# growth benchmarks (growth_bench.sh, grown_bench.sh: minutes and
# gigabytes) run on their own.
set -eu
build=${1:-build-bench}
here=$(dirname "$0")
for s in "$here"/*_bench.sh; do
  case "$(basename "$s")" in growth_bench.sh | grown_bench.sh) continue ;; esac
  echo "== $(basename "$s" .sh)"
  sh "$s" "$build"
done
