#!/bin/sh
# A build run of 100,000 new rows over a catalogue of GROWN_ROWS rows
# (default 10,000,000) against the Python zipfile + sqlite3 peer inserting
# the same rows into its table of as many rows (see grown_bench.py). The
# catalogue is built once into GROWN_CACHE (default /tmp/morv-grown-ROWS,
# about 2.4 GB; minutes) and reused: run it on its own, not from run_all.sh.
# Usage: sh bench/grown_bench.sh BUILD_DIR (a Release build with morvdbb).
set -eu
build=${1:-build-bench}
exec python3 "$(dirname "$0")/grown_bench.py" "$build"
