#!/bin/sh
# A multi-volume set against the same members in archives of their own
# (see volumes_bench.py).
# Usage: sh bench/volumes_bench.sh BUILD_DIR (a Release build with morvdbb).
set -eu
build=${1:-build-bench}
exec python3 "$(dirname "$0")/volumes_bench.py" "$build"
