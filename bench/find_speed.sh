#!/bin/sh
# morvfind's export, name search and 10,000 lookups on standard input
# against the sqlite3 program on a database of the same rows, at 1,000,000
# and 10,000,000 records (see find_speed.py). Not in run_all.sh: the first
# run makes the catalogues (minutes, 3.5 GB under /tmp).
# Usage: sh bench/find_speed.sh BUILD_DIR (a Release build with -DMORV_BENCH=ON).
set -eu
build=${1:-build-bench}
exec python3 "$(dirname "$0")/find_speed.py" "$build"
