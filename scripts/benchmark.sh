#!/usr/bin/env bash
# Prints wall times, peak memory and archive sizes of velazip against its peers
# and checks that every unpacked tree equals its source:
#   pack plain     velazip pack        zip -r -6, 7zz a -tzip -mx5, and on the
#                                      single-file corpora pigz -6 (as .gz)
#   pack packed    velazip pack --packed
#                                      7zz a -t7z with the same LZMA2 settings,
#                                      -mmt2 and -mmt
#   unpack plain   velazip unpack      unzip -q, 7zz x, and of pigz's .gz
#                                      libdeflate-gunzip and pigz -d
#   unpack packed  velazip unpack      7zz x of both 7z archives
#   (and on the single-file corpora, pack packed beside xz -6 -T0)
#
#   bash scripts/benchmark.sh [TREE]
#
# Generated corpora (a source tree with one file over 32 MiB, a 100 MB
# mixed file, 10,000 files of 1 KiB, 100 MB of random bytes, 200,000 files of
# 100 B, one mixed file of 10 MiB, and on request one of BENCH_BIG_MB MB,
# 500 unless told, named "big"), plus TREE if given. The corpora come from fixed seeds and are kept in build-bench/corpora/
# for the next run; TREE is copied with links resolved, so that every tool sees
# the same files. Each figure is the median of BENCH_RUNS runs (3 unless told),
# the tools of a job taking turns; "x best" is the ratio to the best peer of the
# job; after each packed pack, one line gives velazip's wall time, peak RSS and
# size as ratios to 7zz -mmt2 and -mmt, and after each corpus one line a job
# and peer gives velazip's ratios (wall, peak RSS, size). Every corpus runs
# on all the processors, and with every command limited by taskset to the
# first N of them for each N of BENCH_SMALL_CORES ("4 2" unless told; "0"
# leaves those runs out), as a small machine would have. BENCH_QUICK=1 makes
# corpora a tenth the size, for a quick check; BENCH_CORPORA picks corpora
# (default "source mixed small random tiny ten"); BENCH_JOBS picks jobs
# (say "pack packed,unpack packed"). The tables go to build-bench/benchmark.md
# as well, and the ratios, drawn as bars with 1.0 marked, beside them to
# build-bench/benchmark-ratios.png.
# Any failed command or differing tree is printed loudly and the exit status is
# 1. Needs the Debian packages of the "bench" group of scripts/packages.txt
# (installed as root when missing).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-bench"
runs=${BENCH_RUNS:-3}
read -r -a small_cores <<<"${BENCH_SMALL_CORES:-4 2}"
read -r -a corpus_names <<<"${BENCH_CORPORA:-source mixed small random tiny ten}"
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
need_packages build bench
if [[ ${BENCH_QUICK:-0} == 1 ]]; then scale=0.1 corpora="$build/corpora/quick"; else scale=1 corpora="$build/corpora/full"; fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELAZIP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
velazip="$build/velazip"
tool="$root/scripts/bench_tool.py"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$tool" generate "$corpora" "$scale" "${corpus_names[@]}"
mkdir -p "$build"
export BENCH_RESULTS="$build/benchmark-ratios.jsonl"
: >"$BENCH_RESULTS"
exec > >(tee "$build/benchmark.md")
if [[ $# -ge 1 ]]; then
  mkdir "$work/user"
  cp -rL "$1" "$work/user/tree" 2>/dev/null || true  # dangling links are left out
fi

echo "## velazip benchmark"
status=0
cpu_sets=("")
for cores in "${small_cores[@]}"; do
  if [[ $cores -gt 0 && $cores -lt $(nproc) ]]; then cpu_sets+=("0-$((cores - 1))"); fi
done
for cpus in "${cpu_sets[@]}"; do
  echo
  if [[ -z $cpus ]]; then
    echo "## on all $(nproc) processors"
  else
    echo "## limited to processors $cpus (taskset, every command)"
  fi
  echo
  echo "runs: $runs; corpora: scale $scale${1:+; TREE: $1}"
  for name in "${corpus_names[@]}"; do
    mkdir "$work/$name"
    python3 "$tool" run "$velazip" "$work/$name" "$corpora" "$name" "$runs" ${cpus:+"$cpus"} || status=1
    rm -rf "$work/$name"
  done
  if [[ $# -ge 1 ]]; then
    mkdir "$work/tree-out"
    python3 "$tool" run "$velazip" "$work/tree-out" "$work/user" tree "$runs" ${cpus:+"$cpus"} || status=1
    rm -rf "$work/tree-out"
  fi
done
echo
# Debian's interpreter draws: python3-matplotlib is installed for it.
/usr/bin/python3 "$tool" chart "$BENCH_RESULTS" "$build/benchmark-ratios.png" &&
  echo "tables: $build/benchmark.md; chart of the ratios: $build/benchmark-ratios.png"
if [[ $status != 0 ]]; then
  echo "!!!!! BENCHMARK FAILED: a command failed or an unpacked tree differs (see above)" >&2
fi
exit "$status"
