#!/usr/bin/env bash
# Builds velazip, then packs a sample folder and unpacks it again in both
# archive modes, printing what it did and checking that the tree came back.
# The Debian packages the build needs are installed first when one is missing
# (scripts/packages.txt; as root, else it says what to run and exits with 2).
# VELAZIP_DEMO_BINARY names a velazip already built, to use instead.
# Interrupted (Ctrl-C, SIGTERM, SIGHUP), it leaves nothing in the temporary
# folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
need_packages build
work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
# A signal's default action would end the shell without its EXIT trap: clean
# up, then end as the signal would have.
for signal in INT TERM HUP; do
  trap "cleanup; trap - $signal; kill -$signal \$\$" "$signal"
done

if [ -n "${VELAZIP_DEMO_BINARY:-}" ]; then
  velazip=$VELAZIP_DEMO_BINARY
else
  # A build folder of its own: the one a user configures keeps its settings.
  build="$root/build-demo"
  echo "building velazip in $build ..."
  log="$work/build.log"
  if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELAZIP_BUILD_TESTS=OFF &&
         cmake --build "$build" -j "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
  velazip="$build/velazip"
fi

sample="$work/sample"
mkdir -p "$sample/notes/empty" "$sample/data"
printf 'VELAZIP demo\nline two\n' > "$sample/README.txt"
printf 'café, naïve, 東京\n' > "$sample/notes/ünïcode.txt"
head -c 300000 /dev/urandom > "$sample/data/random.bin"
seq 1 50000 > "$sample/data/numbers.txt"
echo "sample folder: $sample"
find "$sample" | sed "s|$work/||" | sort

# Every file with its checksum, and with --folders every folder too.
listing() {
  (cd "$1" && {
    find . -type f -exec sha256sum {} +
    if [ "${2:-}" = --folders ]; then find . -type d; fi
  } | sort)
}

for mode in plain packed; do
  # Named as the command names them: FOLDER.zip plain, FOLDER.vz packed.
  if [ "$mode" = plain ]; then archive=sample-plain.zip; else archive=sample-packed.vz; fi
  echo
  echo "== $mode mode =="
  echo "\$ velazip pack --$mode sample $archive"
  "$velazip" pack --"$mode" "$sample" "$work/$archive"
  echo "\$ velazip unpack --$mode $archive restored-$mode"
  "$velazip" unpack --"$mode" "$work/$archive" "$work/restored-$mode"
  echo "archive: $(stat -c %s "$work/$archive") bytes"
  # Plain entries begin with the folder's own name and plain archives keep no
  # empty folders; packed entries are relative to the folder and keep them all.
  if [ "$mode" = plain ]; then
    expected=$(listing "$sample"); actual=$(listing "$work/restored-$mode/sample")
  else
    expected=$(listing "$sample" --folders); actual=$(listing "$work/restored-$mode" --folders)
  fi
  if [ "$expected" = "$actual" ]; then
    echo "$mode: every file came back byte for byte ($(echo "$actual" | grep -c ' \./') files)"
  else
    diff <(echo "$expected") <(echo "$actual") || true
    echo "$mode: the unpacked tree differs" >&2
    exit 1
  fi
done
