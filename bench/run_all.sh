#!/bin/sh
# Runs every benchmark script (bench/*_bench.sh) against the given build
# directory; each prints its own figures and the ratios to its peers. The
# growth benchmark (growth_bench.sh, minutes and gigabytes) runs on its own.
set -eu
build=${1:-build-bench}
here=$(dirname "$0")
for s in "$here"/*_bench.sh; do
  [ "$(basename "$s")" = growth_bench.sh ] && continue
  echo "== $(basename "$s" .sh)"
  sh "$s" "$build"
done
