#!/bin/sh
# The whole run over archives of mixed formats against the same members in
# ZIPs, and against the Python peer (see mixed_bench.py).
# Usage: sh bench/mixed_bench.sh BUILD_DIR (a Release build with morvdbb).
set -eu
build=${1:-build-bench}
exec python3 "$(dirname "$0")/mixed_bench.py" "$build"
