#!/bin/sh
# FileCrc over a 1 GiB file held in the page cache, against `cat FILE >
# /dev/null` (the cost of reading it at all) and `rhash --crc32` (a CRC-32
# tool) in the same run. Each is timed as a whole process, best of $REPS
# rounds; the CRCs of crc_file and rhash must agree. Then CrcUpdate per
# method on a buffer in memory (crc_memory). The file is made once in
# $MORV_BENCH_DATA (default /tmp/morv-bench-crc) and reused.
set -eu
build=${1:-build-bench}
data=${MORV_BENCH_DATA:-/tmp/morv-bench-crc}
reps=${REPS:-5}
prog="$build/bench/crc_file"
if [ ! -x "$prog" ]; then
  echo "crc_bench: $prog not built (configure with -DMORV_BENCH=ON)" >&2
  exit 2
fi
command -v rhash >/dev/null || { echo "crc_bench: rhash missing" >&2; exit 2; }
mkdir -p "$data"
file="$data/random-1g.bin"
size=1073741824
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne "$size" ]; then
  head -c "$size" /dev/urandom > "$file"
fi
cat "$file" > /dev/null  # into the page cache

ours=$("$prog" "$file" 2>"$data/method.txt" | cut -d' ' -f1)
theirs=$(rhash -p '%C' "$file")
if [ "$ours" != "$theirs" ]; then
  echo "crc_bench: CRC mismatch: crc_file $ours, rhash $theirs" >&2
  exit 1
fi

now() { date +%s%N; }
# ns COMMAND...: wall time of one run, in nanoseconds.
ns() { s=$(now); "$@" > /dev/null 2>&1; e=$(now); echo $((e - s)); }
min() { if [ "$1" -eq 0 ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }
catfile() { cat "$file"; }
# The four take turns in every round, so that a busy moment of the machine
# falls on all of them alike; the best round of each counts.
t_cat=0 t_ours=0 t_rhash=0 t_slicing=0
i=0
while [ "$i" -lt "$reps" ]; do
  t_cat=$(min "$t_cat" "$(ns catfile)")
  t_ours=$(min "$t_ours" "$(ns "$prog" "$file")")
  t_rhash=$(min "$t_rhash" "$(ns rhash --crc32 "$file")")
  t_slicing=$(min "$t_slicing" "$(ns "$prog" -m slicing "$file")")
  i=$((i + 1))
done

echo "CRC $ours of $file (1 GiB, page cache), $(sed 's/crc_file: //' "$data/method.txt"), best of $reps"
awk -v s="$size" -v c="$t_cat" -v o="$t_ours" -v r="$t_rhash" -v p="$t_slicing" 'BEGIN {
  printf "  cat > /dev/null      %7.1f ms  %6.2f GB/s\n", c / 1e6, s / c;
  printf "  FileCrc (crc_file)   %7.1f ms  %6.2f GB/s\n", o / 1e6, s / o;
  printf "  FileCrc, slicing     %7.1f ms  %6.2f GB/s\n", p / 1e6, s / p;
  printf "  rhash --crc32        %7.1f ms  %6.2f GB/s\n", r / 1e6, s / r;
  printf "ratios: FileCrc/cat %.2f (throughput), FileCrc/rhash %.2f\n", c / o, r / o;
}'
echo "CrcUpdate in memory:"
"$build/bench/crc_memory" --benchmark_min_time=0.5 2>/dev/null | grep BM_
