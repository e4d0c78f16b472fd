#!/bin/sh
# Time and peak memory of morvfind --dupes over a generated catalogue of
# 1,000,000 records (bench/dupes_catalogue.cpp), against the catalogue's
# size. The catalogue is built on first use in $MORV_BENCH_DATA (default:
# /tmp/morv-bench-dupes) and reused afterwards.
set -eu
build=${1:-build-bench}
data=${MORV_BENCH_DATA:-/tmp/morv-bench-dupes}
records=${MORV_BENCH_RECORDS:-1000000}
gen="$build/bench/dupes_catalogue"
if [ ! -x "$gen" ]; then
  echo "dupes_bench: $gen not built (configure with -DMORV_BENCH=ON)" >&2
  exit 2
fi
mkdir -p "$data"
if [ ! -f "$data/MORV.DAT" ] || [ "$(stat -c %s "$data/MORV.DAT")" -ne $((records * 38)) ]; then
  "$gen" "$data" "$records"
fi
du -b "$data/MORV.NDX" "$data/MORV.DAT" "$data/MORV.PTH"
/usr/bin/time -f "dupes: %e s, peak resident %M KiB" \
  "$build/morvfind" --catalogue "$data" --dupes > "$data/dupes.txt"
printf 'groups: %s identical, %s contained\n' \
  "$(grep -c '^identical' "$data/dupes.txt")" "$(grep -c '^contained' "$data/dupes.txt")"
