#!/usr/bin/env bash
# Checks the layout of every source file, builds the library and runs the
# whole test suite three times: once as it ships, once under AddressSanitizer
# and UndefinedBehaviorSanitizer, and once under ThreadSanitizer; then the
# fuzz check. The Debian packages it needs are installed first when one is
# missing (scripts/packages.txt; as root, else it says what to run and exits
# with 2). Tests labelled "large" (multi-gigabyte archives) are left out; run
# them with
#   ctest --test-dir build-tests/normal -L large
# The builds go below build-tests/ unless VELAZIP_TEST_BUILD_ROOT names
# another folder. Everything runs with a temporary folder of its own, and the
# command fails at the end, naming them, when the tests left anything in it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=${VELAZIP_TEST_BUILD_ROOT:-$root/build-tests}
jobs=$(nproc)
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
need_packages build test

# The layout .clang-format gives, for the C++ of the library, the command and
# the tests (the public header and the C hosts keep a C style of their own).
echo "== format check =="
format_failures=$(cd "$root" && find src cli tests \( -name '*.cpp' -o -name '*.h' \) -print0 |
  sort -z | xargs -0 clang-format --dry-run --Werror 2>&1) || {
  echo "format check: these files differ from .clang-format's layout (clang-format -i FILE mends one):" >&2
  differing=$(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/  \1/p' <<<"$format_failures" | sort -u)
  echo "${differing:-$format_failures}" >&2
  exit 1
}
echo "format check: every C++ file in src/, cli/ and tests/ is laid out by .clang-format"

# A temporary folder of the run's own: whatever a test leaves behind shows up
# in it, and the run fails on it once the suites are done.
scratch_root=$(mktemp -d "${TMPDIR:-/tmp}/velazip-run-tests.XXXXXX")
# Open to every user, as /tmp is: some tests run the command as another user.
chmod 1777 "$scratch_root"
export TMPDIR=$scratch_root
check_leftovers() {
  local status=$? left
  left=$(find "$scratch_root" -mindepth 1 -maxdepth 1 -printf '  %f\n' | sort)
  rm -rf "$scratch_root"
  if [ -n "$left" ]; then
    echo "FAIL: the tests left these in the temporary folder:" >&2
    echo "$left" >&2
    [ "$status" != 0 ] || status=1
  fi
  exit "$status"
}
trap check_leftovers EXIT

run_suite() {
  local name=$1
  shift
  local dir="$build_root/$name"
  echo "== $name build =="
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELAZIP_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $name tests =="
  ${runner:-} ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE large
}

# GCC 12's ThreadSanitizer cannot start under the high address randomisation
# some kernels use ("unexpected memory mapping"). Then its suite runs with
# randomisation switched off for its processes; where even that is not
# allowed, the suite is left out with a notice rather than failing on a
# machine that cannot run it.
tsan_runner() {
  local probe="$build_root/tsan-probe"
  mkdir -p "$build_root"
  echo 'int main() { return 0; }' | c++ -fsanitize=thread -x c++ - -o "$probe"
  if "$probe" 2>/dev/null; then
    echo ""
  elif setarch "$(uname -m)" -R "$probe" 2>/dev/null; then
    echo "setarch $(uname -m) -R"
  else
    echo "none"
  fi
}

run_suite normal
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions=$root/tests/hosts/lsan.supp:print_suppressions=0 \
  run_suite sanitize -DVELAZIP_SANITIZE=ON
# The flags reach every target, the test programs and the command included.
tsan_flags="-fsanitize=thread"
runner=$(tsan_runner)
if [ "$runner" = none ]; then
  echo "== thread: ThreadSanitizer cannot start on this machine; its suite is left out =="
else
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/hosts/tsan.supp \
    run_suite thread -DCMAKE_C_FLAGS="$tsan_flags" -DCMAKE_CXX_FLAGS="$tsan_flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$tsan_flags" -DCMAKE_SHARED_LINKER_FLAGS="$tsan_flags"
fi

# The fuzz targets over their seeds plus a fixed number of mutations from a
# fixed seed (scripts/fuzz.sh --check); left out with a notice where clang
# cannot build libFuzzer programs, and failing on any finding.
VELAZIP_FUZZ_BUILD="$build_root/fuzz" bash "$root/scripts/fuzz.sh" --check
