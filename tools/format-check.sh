#!/bin/sh
# Checks that every C++ file of the project is formatted as .clang-format
# says; names the files that are not (clang-format -i FILE mends one).
set -eu
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "$fmt" ]; then
  echo "clang-format not found (Debian package clang-format)" >&2
  exit 2
fi
bad=0
for f in $(git ls-files 'src/*.cpp' 'src/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' \
             'fuzz/*.h' 'tests/*.cpp' 'tests/*.h'); do
  if ! "$fmt" --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    bad=1
  fi
done
exit $bad
