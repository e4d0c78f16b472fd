#!/bin/sh
# Update runs against the first run over one collection (see update_bench.py).
# Usage: sh bench/update_bench.sh BUILD_DIR (a Release build with morvdbb).
set -eu
build=${1:-build-bench}
exec python3 "$(dirname "$0")/update_bench.py" "$build"
