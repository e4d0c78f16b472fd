#!/bin/sh
# Installs the Debian packages of tools/packages.txt that are missing (with
# sudo when not root). Does nothing when all are there, so `make demo` and
# `make test` can run it every time.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
missing=""
for p in $(cat "$here/packages.txt"); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
# shellcheck disable=SC2086
$sudo apt-get install -y --no-install-recommends $missing
