#!/bin/sh
# Insertion speed of the catalogue index and of the indexer against SQLite
# (an indexed table, one transaction and one commit per row with
# synchronous=OFF), in one run (bench/btree_insert.cpp). Scratch files go to
# $MORV_BENCH_DATA (default: /tmp/morv-bench-btree). Sizes: MORV_BENCH_KEYS
# (1000000), MORV_BENCH_ROWS (1000000), MORV_BENCH_COMMIT_ROWS (rows for the
# per-row-commit peer, 200000; its rate is per row).
set -eu
build=${1:-build-bench}
data=${MORV_BENCH_DATA:-/tmp/morv-bench-btree}
prog="$build/bench/btree_insert"
if [ ! -x "$prog" ]; then
  echo "btree_bench: $prog not built (configure with -DMORV_BENCH=ON)" >&2
  exit 2
fi
mkdir -p "$data"
"$prog" "$data" "${MORV_BENCH_KEYS:-1000000}" "${MORV_BENCH_ROWS:-1000000}" \
  "${MORV_BENCH_COMMIT_ROWS:-200000}"
rm -rf "$data"
