#!/usr/bin/env bash
# Builds the library and runs the whole test suite twice: once as it ships
# and once under AddressSanitizer and UndefinedBehaviorSanitizer. Tests
# labelled "large" (multi-gigabyte archives) are left out; run them with
#   ctest --test-dir build-tests/normal -L large
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

run_suite() {
  local name=$1
  shift
  local dir="$root/build-tests/$name"
  echo "== $name build =="
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELAZIP_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $name tests =="
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE large
}

run_suite normal
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions=$root/tests/hosts/lsan.supp:print_suppressions=0 \
  run_suite sanitize -DVELAZIP_SANITIZE=ON
