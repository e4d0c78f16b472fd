#!/bin/sh
# Time and peak memory of morvfind --dupes over a generated catalogue of
# 1,000,000 records (bench/dupes_catalogue.cpp), against the catalogue's
# size: once on the three files alone, once with MORV.DB (full names and
# sizes, read record by record in record order). Also the time of a --name
# search that walks every key and matches nothing (with MORV.DB: one
# indexed query per record, in key order). The catalogues are built on first
# use in $MORV_BENCH_DATA (default: /tmp/morv-bench-dupes) and reused
# afterwards.
set -eu
build=${1:-build-bench}
data=${MORV_BENCH_DATA:-/tmp/morv-bench-dupes}
records=${MORV_BENCH_RECORDS:-1000000}
gen="$build/bench/dupes_catalogue"
if [ ! -x "$gen" ]; then
  echo "dupes_bench: $gen not built (configure with -DMORV_BENCH=ON)" >&2
  exit 2
fi
for kind in records db; do
  dir="$data/$kind"
  mkdir -p "$dir"
  if [ ! -f "$dir/MORV.DAT" ] || [ "$(stat -c %s "$dir/MORV.DAT")" -ne $((records * 38)) ] ||
     { [ "$kind" = db ] && [ ! -f "$dir/MORV.DB" ]; }; then
    "$gen" "$dir" "$records" $([ "$kind" = db ] && echo db)
  fi
  echo "== $kind"
  du -b "$dir"/MORV.NDX "$dir"/MORV.DAT "$dir"/MORV.PTH
  [ "$kind" = db ] && du -b "$dir/MORV.DB"
  /usr/bin/time -f "dupes: %e s, peak resident %M KiB" \
    "$build/morvfind" --catalogue "$dir" --dupes > "$dir/dupes.txt"
  printf 'groups: %s identical, %s contained\n' \
    "$(grep -c '^identical' "$dir/dupes.txt")" "$(grep -c '^contained' "$dir/dupes.txt")"
  /usr/bin/time -f "name: %e s, peak resident %M KiB" \
    "$build/morvfind" --catalogue "$dir" --name 'NO-SUCH-NAME*' || true
done
