#!/bin/sh
# Whole catalogue builds against two peers (see build_bench.py).
# Usage: sh bench/build_bench.sh BUILD_DIR (a Release build with morvdbb).
set -eu
build=${1:-build-bench}
exec python3 "$(dirname "$0")/build_bench.py" "$build"
