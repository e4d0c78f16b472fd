#!/bin/sh
# The central directory of an archive of 100,000 members read by
# zip_extract against `zipinfo -1` listing it, and one deflated member of
# 256 MiB extracted by zip_extract against `unzip` extracting the same
# member, each timed as a whole process, best of $REPS rounds, with the
# archives in the page cache. The extracted files must be equal. The
# archives are made once (Python zipfile) in $MORV_BENCH_DATA (default
# /tmp/morv-bench-zip) and reused.
set -eu
build=${1:-build-bench}
data=${MORV_BENCH_DATA:-/tmp/morv-bench-zip}
reps=${REPS:-5}
prog="$build/bench/zip_extract"
if [ ! -x "$prog" ]; then
  echo "zip_bench: $prog not built (configure with -DMORV_BENCH=ON)" >&2
  exit 2
fi
mkdir -p "$data"
many="$data/many.zip"
big="$data/big.zip"
if [ ! -f "$many" ] || [ ! -f "$big" ]; then
  python3 - "$many" "$big" <<'PY'
import random, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(100000):
        z.writestr("dir%03d/member%06d.txt" % (i % 1000, i), b"x%d" % i)
rng = random.Random(1)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(5000)]
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("BIG.TXT", "w") as f:
        size = 0
        while size < 256 << 20:
            line = b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
            f.write(line)
            size += len(line)
PY
fi
cat "$many" "$big" > /dev/null  # into the page cache

now() { date +%s%N; }
ns() { s=$(now); "$@" > /dev/null 2>&1; e=$(now); echo $((e - s)); }
min() { if [ "$1" -eq 0 ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }
out="$data/out"
ours_extract() { rm -rf "$out"; mkdir -p "$out"; "$prog" extract "$big" BIG.TXT "$out/BIG.TXT"; }
unzip_extract() { rm -rf "$out"; mkdir -p "$out"; unzip -qq -o "$big" BIG.TXT -d "$out"; }
ours_extract > /dev/null
ours_crc=$(rhash -p '%C' "$out/BIG.TXT")
unzip_extract
theirs_crc=$(rhash -p '%C' "$out/BIG.TXT")
if [ "$ours_crc" != "$theirs_crc" ]; then
  echo "zip_bench: extracted files differ ($ours_crc, $theirs_crc)" >&2
  exit 1
fi
[ "$("$prog" list "$many")" = 100000 ] || { echo "zip_bench: wrong count" >&2; exit 1; }
t_list=0 t_zipinfo=0 t_ours=0 t_unzip=0
i=0
while [ "$i" -lt "$reps" ]; do
  t_list=$(min "$t_list" "$(ns "$prog" list "$many")")
  t_zipinfo=$(min "$t_zipinfo" "$(ns zipinfo -1 "$many")")
  t_ours=$(min "$t_ours" "$(ns ours_extract)")
  t_unzip=$(min "$t_unzip" "$(ns unzip_extract)")
  i=$((i + 1))
done
rm -rf "$out"
echo "Central directory of 100,000 members, one 256 MiB deflated member (CRC $ours_crc), best of $reps"
awk -v a="$t_list" -v b="$t_zipinfo" -v c="$t_ours" -v d="$t_unzip" 'BEGIN {
  printf "  zip_extract list     %7.1f ms\n", a / 1e6;
  printf "  zipinfo -1           %7.1f ms   (%.2fx ours)\n", b / 1e6, b / a;
  printf "  zip_extract extract  %7.1f ms  %6.0f MB/s\n", c / 1e6, 268435456 / c * 1e3;
  printf "  unzip (one member)   %7.1f ms  %6.0f MB/s   (%.2fx ours)\n", d / 1e6, 268435456 / d * 1e3, d / c;
}'
