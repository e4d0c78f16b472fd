#!/bin/sh
# Lookups per second of random CRCs in a catalogue of 1,000,000 records:
# morvfind's lookup against SQLite's indexed lookup of the same rows, in one
# run (bench/find_lookup.cpp). The two catalogues are built on first use in
# $MORV_BENCH_DATA (default: /tmp/morv-bench-find) and reused afterwards.
set -eu
build=${1:-build-bench}
data=${MORV_BENCH_DATA:-/tmp/morv-bench-find}
prog="$build/bench/find_lookup"
if [ ! -x "$prog" ]; then
  echo "find_bench: $prog not built (configure with -DMORV_BENCH=ON)" >&2
  exit 2
fi
mkdir -p "$data"
"$prog" "$data" --benchmark_min_time=2 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true | tee "$data/result.txt"
# Ratios of the medians (lookups per second).
awk '/_median/ { for (i = 1; i <= NF; i++) if ($i ~ /items_per_second=/) {
       v = $i; sub(/items_per_second=/, "", v); m = 1;
       if (v ~ /k\/s$/) m = 1e3; if (v ~ /M\/s$/) m = 1e6;
       sub(/[kM]?\/s$/, "", v); rate[$1] = v * m } }
     END {
       h = rate["BM_MorvfindHit_median"]; sh = rate["BM_SqliteHit_median"];
       m = rate["BM_MorvfindMiss_median"]; sm = rate["BM_SqliteMiss_median"];
       bh = rate["BM_SqliteBigCacheHit_median"]; bm = rate["BM_SqliteBigCacheMiss_median"];
       if (h && sh) printf "hits:   morvfind %.0f/s, SQLite %.0f/s, ratio %.2f\n", h, sh, h / sh;
       if (m && sm) printf "misses: morvfind %.0f/s, SQLite %.0f/s, ratio %.2f\n", m, sm, m / sm;
       if (h && bh) printf "hits:   morvfind against SQLite with the whole database cached and the lock held: ratio %.2f\n", h / bh;
       if (m && bm) printf "misses: morvfind against SQLite with the whole database cached and the lock held: ratio %.2f\n", m / bm;
     }' "$data/result.txt"
