#!/bin/sh
# A catalogue grown to GROWTH_ROWS rows (default 10,000,000) by successive
# build runs over new batches of archives, and the time per row as it grows
# (see growth_bench.py). The full size takes minutes and about 2.5 GB of
# disk (the catalogue, deleted at the end): run it on its own, not from
# run_all.sh; GROWTH_ROWS=1000000 is a quick check.
# Usage: sh bench/growth_bench.sh BUILD_DIR (a Release build with morvdbb).
set -eu
build=${1:-build-bench}
exec python3 "$(dirname "$0")/growth_bench.py" "$build"
