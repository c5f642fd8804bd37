#!/usr/bin/env bash
# Prints wall times and archive sizes of velazip against zip/unzip (plain mode)
# and 7zz with the same LZMA2 settings (packed mode) on one folder tree, and
# checks that every unpacked tree equals the source.
#
#   bash scripts/benchmark.sh [TREE]      (default: a copy of /usr/share/doc)
#
# The tree is copied with links resolved, so that every tool sees the same
# files. Needs zip, unzip and 7zz.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELAZIP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
velazip="$build/velazip"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source_tree=${1:-/usr/share/doc}
cp -rL "$source_tree" "$work/tree" 2>/dev/null || true  # dangling links are left out
tree="$work/tree"
echo "tree: $source_tree ($(find "$tree" -type f | wc -l) files, $(du -sb "$tree" | cut -f1) bytes)"
echo "cores: $(nproc)"

# Runs a command in a folder and prints its wall time in seconds.
timed() {
  local label=$1 dir=$2
  shift 2
  local start end
  start=$(date +%s%N)
  (cd "$dir" && "$@" >/dev/null)
  end=$(date +%s%N)
  awk -v label="$label" -v ns=$((end - start)) 'BEGIN { printf "%-34s %8.2f s\n", label, ns / 1e9 }'
}
size() { printf '%-34s %12d bytes\n' "$1" "$(stat -c %s "$2")"; }
same() { diff -r "$1" "$2" >/dev/null && echo "  unpacked tree equals the source" || echo "  UNPACKED TREE DIFFERS: $2"; }

mkdir -p "$work/out-zip" "$work/out-velazip"
timed "velazip pack (plain)" "$work" "$velazip" pack -q tree plain.zip
timed "zip -r -6 -q" "$work" zip -r -6 -q zip.zip tree
size "velazip plain archive" "$work/plain.zip"
size "zip archive" "$work/zip.zip"
timed "velazip unpack (plain)" "$work" "$velazip" unpack -q plain.zip out-velazip
timed "unzip -q" "$work/out-zip" unzip -q ../zip.zip
same "$tree" "$work/out-velazip/tree"
same "$tree" "$work/out-zip/tree"

seven=(7zz a -bd -t7z -ms=off -m0=lzma2:d=16m:fb=32:mf=bt4:mc=32:lc=3:lp=0:pb=2 -mmt2)
timed "velazip pack --packed" "$work" "$velazip" pack --packed -q tree packed.zip
timed "7zz a (lzma2 d=16m, -mmt2)" "$work/tree" "${seven[@]}" ../lzma2.7z .
size "velazip packed archive" "$work/packed.zip"
size "7z archive" "$work/lzma2.7z"
timed "velazip unpack --packed" "$work" "$velazip" unpack --packed -q packed.zip out-packed
timed "7zz x" "$work" 7zz x -bd -oout-7z lzma2.7z
same "$tree" "$work/out-packed"
same "$tree" "$work/out-7z"
