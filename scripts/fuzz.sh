#!/usr/bin/env bash
# The libFuzzer targets in fuzz/, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in a build of their own.
#
#   scripts/fuzz.sh TARGET [SECONDS]   one long run of TARGET (300 s unless
#                                      told), starting from its seeds; new
#                                      inputs gather in the build's corpus/
#                                      folder, crashing ones in findings/
#   scripts/fuzz.sh --check            every target over its seeds plus a fixed
#                                      number of mutations from a fixed seed;
#                                      fails on any finding, and is left out
#                                      with a notice where clang cannot build
#                                      libFuzzer programs (the test command
#                                      runs this)
#   scripts/fuzz.sh --list             the targets
#
# The build goes to build-fuzz/ unless VELAZIP_FUZZ_BUILD names another folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELAZIP_FUZZ_BUILD:-$root/build-fuzz}
seeds=$root/fuzz/seeds

# Target name and the mutations the check runs after its seeds: the
# extractions cost a process's worth of files each, the small readers far less.
targets=(plain_extraction packed_extraction lzma2_decoder zip_reader size_text deflate64 time_fields)
declare -A check_runs=(
  [plain_extraction]=2000
  [packed_extraction]=1500
  [lzma2_decoder]=8000
  [zip_reader]=20000
  [size_text]=50000
  [deflate64]=20000
  [time_fields]=50000
)

usage() {
  echo "usage: $0 TARGET [SECONDS] | --check | --list" >&2
  echo "targets: ${targets[*]}" >&2
  exit 2
}

# True when clang builds and runs a libFuzzer program with both sanitizers.
have_libfuzzer() {
  command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1 || return 1
  local probe_dir
  probe_dir=$(mktemp -d)
  printf '%s\n' '#include <stddef.h>' '#include <stdint.h>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }' >"$probe_dir/probe.cpp"
  local ok=1
  if clang++ -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" >/dev/null 2>&1 &&
    "$probe_dir/probe" -runs=1 >/dev/null 2>&1; then
    ok=0
  fi
  rm -rf "$probe_dir"
  return $ok
}

build_targets() {
  local flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELAZIP_FUZZ=ON -DVELAZIP_BUILD_TESTS=OFF -DVELAZIP_WERROR=ON \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  fi
  cmake --build "$build" --target velazip_fuzz -j "$(nproc)"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/hosts/lsan.supp:print_suppressions=0}

# Seeds plus a fixed number of mutations with seed 1, new inputs kept in a
# scratch folder so the committed seeds stay as they are.
check_all() {
  if ! have_libfuzzer; then
    echo "== fuzz: clang with libFuzzer is not available here; the fuzz check is left out =="
    return 0
  fi
  echo "== fuzz build =="
  build_targets
  echo "== fuzz check =="
  local failed=0 name scratch findings log
  for name in "${targets[@]}"; do
    scratch="$build/check/$name"
    findings="$build/check-findings/$name"
    log="$build/check/$name.log"
    rm -rf "$scratch" "$build/check-tmp/$name"
    mkdir -p "$scratch" "$findings" "$build/check-tmp/$name"
    # The extraction targets make their workspace in TMPDIR and remove it at
    # exit; a run that is interrupted or killed cannot, so it is kept here.
    if TMPDIR="$build/check-tmp/$name" "$build/fuzz/fuzz_$name" -seed=1 -runs="${check_runs[$name]}" -timeout=60 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" "$scratch" "$seeds/$name" >"$log" 2>&1; then
      echo "fuzz $name: $(grep -E "^#[0-9]+[[:space:]]+DONE" "$log" | tail -1)"
    else
      echo "fuzz $name: FAILED, crashing input in $findings/; log:"
      tail -60 "$log"
      failed=$((failed + 1))
    fi
  done
  echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
  [ "$failed" -eq 0 ]
}

long_run() {
  local name=$1 seconds=$2
  if ! have_libfuzzer; then
    echo "clang with libFuzzer is needed (Debian: clang and libclang-rt-dev)" >&2
    exit 1
  fi
  build_targets
  local corpus="$build/corpus/$name" findings="$build/findings/$name" scratch="$build/tmp/$name"
  rm -rf "$scratch"
  mkdir -p "$corpus" "$findings" "$scratch"
  # As in the check: what an interrupted run leaves stays in the build.
  TMPDIR="$scratch" "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$seeds/$name"
}

case "${1:-}" in
  --check) check_all ;;
  --list) printf '%s\n' "${targets[@]}" ;;
  "" | -*) usage ;;
  *)
    [ -n "${check_runs[$1]:-}" ] || usage
    long_run "$1" "${2:-300}"
    ;;
esac
