#!/usr/bin/env bash
# Checks the install rules and the Debian packages made from them.
#
#   install_test.sh prefix    cmake --install into a scratch prefix; checks the
#                             tree, builds tests/hosts/linked_host.c against it
#                             with pkg-config and with find_package, runs it;
#                             then the uninstall target removes every file
#   install_test.sh packages  cpack -G DEB into $BUILD/install-test/debs; checks
#                             each package's files and control fields, and
#                             that lintian (where installed) finds no error
#   install_test.sh apt       as root, installs those packages with apt-get,
#                             uses the command, the header, velazip.pc, the
#                             CMake package and the manual page, then purges
#                             them again, also on failure
#
# The settings come from the environment (tests/CMakeLists.txt sets them):
# BUILD, SOURCE, CMAKE, CPACK, CC, GENERATOR, VERSION, LIBDIR, BINDIR,
# INCLUDEDIR, MANDIR, SOVERSION, and SKIP_REASON when the build cannot be
# installed as it is (a sanitizer build). Exit status 77 means skipped.
set -euo pipefail

readonly SKIPPED=77
mode=${1:?usage: install_test.sh prefix|packages|apt}
host_source="$SOURCE/tests/hosts/linked_host.c"
deb_dir="$BUILD/install-test/debs"
readonly packages=("libvelazip$SOVERSION" libvelazip-dev velazip)

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit "$SKIPPED"; }
need_file() { [ -e "$1" ] || fail "missing $1"; }

if [ -n "${SKIP_REASON:-}" ]; then
  skip "$SKIP_REASON"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velazip-install-test.XXXXXX")
cleanup_scratch() { rm -rf "$scratch"; }
trap cleanup_scratch EXIT

# A small tree: nested folders, an empty file, a file of several blocks.
make_tree() {
  local root=$1
  mkdir -p "$root/sub/deeper"
  printf 'hello\n' >"$root/a.txt"
  : >"$root/sub/empty.bin"
  seq 1 60000 >"$root/sub/deeper/numbers.txt"
}

# expect_loads BINARY LIBRARY: the loader resolves BINARY's dependency on the
# library's SONAME to the file LIBRARY.
expect_loads() {
  local resolved
  resolved=$(ldd "$1" | sed -n "s/^[[:space:]]*libvelazip\.so\.$SOVERSION => \([^ ]*\) .*/\1/p")
  [ -n "$resolved" ] && [ "$resolved" -ef "$2" ] || fail "$1 loads ${resolved:-no libvelazip}, not $2"
}

# soname FILE: the SONAME recorded in a shared library.
soname() {
  readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p'
}

# run_linked_host HOST [ENV...]: packs and unpacks a tree through HOST and
# compares the result with the source.
run_linked_host() {
  local host=$1 work
  shift
  work=$(mktemp -d "$scratch/run.XXXXXX")
  make_tree "$work/source"
  env "$@" "$host" "$work/source" "$work/tree.vz" "$work/restored" || fail "$host failed"
  diff -r "$work/source" "$work/restored" || fail "$host: the unpacked tree differs"
}

# build_with_pkg_config OUTPUT [ENV...]: the host built from velazip.pc's flags.
build_with_pkg_config() {
  local output=$1 flags
  shift
  flags=$(env "$@" pkg-config --cflags --libs velazip) || fail "pkg-config does not know velazip"
  # shellcheck disable=SC2086  # the flags are words
  "$CC" -std=c11 -Wall -Wextra -Werror "$host_source" -o "$output" $flags || fail "pkg-config build failed"
}

# build_with_find_package OUTPUT [CMAKE ARGS...]: the host built by a project
# that finds the library with find_package(velazip).
build_with_find_package() {
  local output=$1 project
  shift
  project=$(mktemp -d "$scratch/project.XXXXXX")
  cat >"$project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.16)
project(linked_host LANGUAGES C)
find_package(velazip $VERSION EXACT REQUIRED CONFIG)
add_executable(linked_host "$host_source")
set_target_properties(linked_host PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON)
target_compile_options(linked_host PRIVATE -Wall -Wextra -Werror)
target_link_libraries(linked_host PRIVATE velazip::velazip)
EOF
  "$CMAKE" -S "$project" -B "$project/build" -G "$GENERATOR" -DCMAKE_C_COMPILER="$CC" "$@" >"$project/configure.log" 2>&1 ||
    { cat "$project/configure.log" >&2; fail "find_package(velazip) project does not configure"; }
  "$CMAKE" --build "$project/build" >"$project/build.log" 2>&1 ||
    { cat "$project/build.log" >&2; fail "find_package(velazip) project does not build"; }
  cp "$project/build/linked_host" "$output"
}

check_prefix() {
  local prefix="$scratch/prefix"
  "$CMAKE" --install "$BUILD" --prefix "$prefix" >"$scratch/install.log" || fail "cmake --install failed"
  local lib="$prefix/$LIBDIR"
  for file in "$lib/libvelazip.so.$SOVERSION" "$lib/libvelazip.so" \
              "$prefix/$INCLUDEDIR/velazip/velazip.h" "$prefix/$INCLUDEDIR/velazip/log_format.h" \
              "$lib/pkgconfig/velazip.pc" "$lib/cmake/velazip/velazipConfig.cmake" \
              "$lib/cmake/velazip/velazipConfigVersion.cmake" "$lib/cmake/velazip/velazipTargets.cmake" \
              "$prefix/$BINDIR/velazip" "$prefix/$MANDIR/man1/velazip.1.gz"; do
    need_file "$file"
  done
  [ "$(soname "$lib/libvelazip.so.$SOVERSION")" = "libvelazip.so.$SOVERSION" ] || fail "wrong SONAME"
  [ "$(readlink "$lib/libvelazip.so")" = "libvelazip.so.$SOVERSION" ] || fail "libvelazip.so does not link the SONAME"

  # The command finds the library beside it without help from the loader.
  expect_loads "$prefix/$BINDIR/velazip" "$lib/libvelazip.so.$SOVERSION"
  "$prefix/$BINDIR/velazip" --version | grep -qF "$VERSION" || fail "velazip --version does not say $VERSION"

  local pc_env=(PKG_CONFIG_PATH="$lib/pkgconfig")
  [ "$(env "${pc_env[@]}" pkg-config --variable=libdir velazip)" -ef "$lib" ] ||
    fail "velazip.pc does not point into the prefix"
  build_with_pkg_config "$scratch/host-pkg-config" "${pc_env[@]}"
  run_linked_host "$scratch/host-pkg-config" LD_LIBRARY_PATH="$lib"
  build_with_find_package "$scratch/host-find-package" -DCMAKE_PREFIX_PATH="$prefix"
  run_linked_host "$scratch/host-find-package" LD_LIBRARY_PATH="$lib"

  # The uninstall target takes away every file the install wrote.
  "$CMAKE" --build "$BUILD" --target uninstall >"$scratch/uninstall.log" 2>&1 ||
    { cat "$scratch/uninstall.log" >&2; fail "the uninstall target failed"; }
  local left
  left=$(find "$prefix" ! -type d)
  [ -z "$left" ] || fail "the uninstall target left $left"
  echo "prefix install: tree, SONAME, command, pkg-config host, find_package host and uninstall ok"
}

# deb_of NAME: the one package file of NAME in the package folder.
deb_of() {
  local matches=("$deb_dir/$1_${VERSION}-"*"_$(dpkg --print-architecture).deb")
  [ ${#matches[@]} -eq 1 ] && [ -f "${matches[0]}" ] || fail "expected one package file for $1 in $deb_dir"
  echo "${matches[0]}"
}

# expect_entries DEB PATTERN...: each extended regular expression matches a
# line of the package's file list.
expect_entries() {
  local deb=$1 listing
  shift
  listing=$(dpkg-deb -c "$deb")
  for pattern in "$@"; do
    grep -Eq "$pattern" <<<"$listing" || fail "$(basename "$deb") lacks $pattern"
  done
}

# files_of DEB: the package's files and links, without folders.
files_of() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }'
}

check_packages() {
  command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
  rm -rf "$BUILD/install-test"
  mkdir -p "$deb_dir"
  (cd "$BUILD" && "$CPACK" -G DEB -B "$deb_dir" --config "$BUILD/CPackConfig.cmake") >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
  local lib_deb dev_deb tool_deb lib="\./usr/$LIBDIR"
  lib_deb=$(deb_of "${packages[0]}")
  dev_deb=$(deb_of libvelazip-dev)
  tool_deb=$(deb_of velazip)
  local version="$VERSION-" arch
  arch=$(dpkg --print-architecture)
  for deb in "$lib_deb" "$dev_deb" "$tool_deb"; do
    echo "== $(basename "$deb")"
    dpkg-deb -f "$deb" Package Version Architecture Depends
    files_of "$deb"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$(basename "$deb") is not for $arch"
    dpkg-deb -f "$deb" Version | grep -q "^$version" || fail "$(basename "$deb") is not version $VERSION"
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] && [ -n "$(dpkg-deb -f "$deb" Description)" ] ||
      fail "$(basename "$deb") lacks a maintainer or a description"
  done

  expect_entries "$lib_deb" " $lib/libvelazip\.so\.$SOVERSION -> libvelazip\.so\.$VERSION$" \
                            " $lib/libvelazip\.so\.$VERSION$"
  expect_entries "$dev_deb" " $lib/libvelazip\.so -> libvelazip\.so\.$SOVERSION$" \
                            " \./usr/$INCLUDEDIR/velazip/velazip\.h$" " \./usr/$INCLUDEDIR/velazip/log_format\.h$" \
                            " $lib/pkgconfig/velazip\.pc$" " $lib/cmake/velazip/velazipConfig\.cmake$" \
                            " $lib/cmake/velazip/velazipConfigVersion\.cmake$" " $lib/cmake/velazip/velazipTargets\.cmake$"
  expect_entries "$tool_deb" " \./usr/$BINDIR/velazip$" " \./usr/$MANDIR/man1/velazip\.1\.gz$"
  # Debian's policy: a copyright file and a changelog in each package's
  # documentation folder, and a manual page compressed without name or time.
  local name
  for name in "${packages[@]}"; do
    deb=$(deb_of "$name")
    expect_entries "$deb" " \./usr/share/doc/$name/copyright$" " \./usr/share/doc/$name/changelog\.Debian\.gz$"
  done
  dpkg-deb --fsys-tarfile "$tool_deb" | tar -xO "./usr/$MANDIR/man1/velazip.1.gz" | gzip -dc | cmp -s - "$SOURCE/cli/velazip.1" ||
    fail "the packaged manual page is not cli/velazip.1"
  if command -v lintian >/dev/null; then
    local findings lint_status=0
    # lintian leaves files of its own in its temporary folder: give it one that goes.
    mkdir -p "$scratch/lintian"
    findings=$(TMPDIR="$scratch/lintian" lintian --fail-on error "$lib_deb" "$dev_deb" "$tool_deb" 2>&1) || lint_status=$?
    grep -v 'running with root privileges' <<<"$findings" || true
    [ "$lint_status" = 0 ] || fail "lintian finds errors in the packages"
  else
    echo "lintian is not installed; the packages are not checked against Debian's policy"
  fi
  # Each file belongs to exactly one package, and the library's package holds
  # nothing but the library and its documentation folder.
  local duplicated
  duplicated=$( { files_of "$lib_deb"; files_of "$dev_deb"; files_of "$tool_deb"; } | sort | uniq -d)
  [ -z "$duplicated" ] || fail "files in two packages: $duplicated"
  files_of "$lib_deb" | grep -v -e "^\./usr/$LIBDIR/libvelazip\.so\.$SOVERSION" -e "^\./usr/share/doc/${packages[0]}/" && fail "the library package holds more than the library"

  # The library and the -dev package unpacked without the command are enough
  # to build and run a host, through velazip.pc and through the CMake package.
  local root="$scratch/root"
  mkdir "$root"
  dpkg-deb -x "$lib_deb" "$root"
  dpkg-deb -x "$dev_deb" "$root"
  [ "$(soname "$root/usr/$LIBDIR/libvelazip.so.$VERSION")" = "libvelazip.so.$SOVERSION" ] ||
    fail "the packaged library has the wrong SONAME"
  build_with_pkg_config "$scratch/host-pkg-config" PKG_CONFIG_PATH="$root/usr/$LIBDIR/pkgconfig"
  run_linked_host "$scratch/host-pkg-config" LD_LIBRARY_PATH="$root/usr/$LIBDIR"
  build_with_find_package "$scratch/host-find-package" -DCMAKE_PREFIX_PATH="$root/usr"
  run_linked_host "$scratch/host-find-package" LD_LIBRARY_PATH="$root/usr/$LIBDIR"

  local exact
  exact="${packages[0]} (= $(dpkg-deb -f "$lib_deb" Version))"
  dpkg-deb -f "$dev_deb" Depends | grep -qF "$exact" || fail "libvelazip-dev does not depend on $exact"
  dpkg-deb -f "$tool_deb" Depends | grep -qF "$exact" || fail "velazip does not depend on $exact"
  local lib_depends
  lib_depends=$(dpkg-deb -f "$lib_deb" Depends)
  for runtime in libc6 zlib1g libminizip1 liblzma5 libbz2-1.0 libzstd1 libuuid1; do
    grep -Eq "(^|, )$runtime( |,|$)" <<<"$lib_depends" || fail "${packages[0]} does not depend on $runtime"
  done
  echo "packages: files, SONAME, Depends, architecture and hosts built from the -dev package ok"
}

# installed_state NAME: dpkg's status of NAME, "not-installed" when unknown.
installed_state() {
  local state
  state=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) || state=not-installed
  echo "${state:-not-installed}"
}

# The packages come off again however the checks end; a package left behind
# fails the test even when every check passed.
installed_by_us=0
remove_packages() {
  local present=() name left=0
  for name in "${packages[@]}"; do
    [ "$(installed_state "$name")" = not-installed ] || present+=("$name")
  done
  if [ "$installed_by_us" = 1 ] && [ ${#present[@]} -gt 0 ]; then
    echo "== apt-get purge ${present[*]}"
    apt-get purge -y -o DPkg::Lock::Timeout=300 "${present[@]}" >"$scratch/purge.log" 2>&1 ||
      { cat "$scratch/purge.log" >&2; echo "FAIL: apt-get purge failed" >&2; left=1; }
    for name in "${packages[@]}"; do
      [ "$(installed_state "$name")" = not-installed ] ||
        { echo "FAIL: $name is still $(installed_state "$name")" >&2; left=1; }
    done
    [ ! -e /usr/bin/velazip ] || { echo "FAIL: /usr/bin/velazip is still there" >&2; left=1; }
  fi
  cleanup_scratch
  [ "$left" = 0 ] || exit 1
}

check_apt_install() {
  [ "$(id -u)" = 0 ] || skip "installing packages needs root"
  command -v apt-get >/dev/null && command -v dpkg-query >/dev/null || skip "apt-get is not installed"
  # One installation at a time on this machine, whichever build runs it.
  if command -v flock >/dev/null; then
    exec 9>/run/lock/velazip-install-test.lock
    flock 9
  fi
  for name in "${packages[@]}"; do
    local state
    state=$(installed_state "$name")
    [ "$state" = not-installed ] || skip "$name is already on this machine ($state); it is left alone"
  done
  # dpkg would overwrite files no package owns, and the purge delete them.
  for file in /usr/$BINDIR/velazip /usr/$LIBDIR/libvelazip.so* /usr/$INCLUDEDIR/velazip /usr/$LIBDIR/cmake/velazip; do
    [ ! -e "$file" ] || skip "$file is already on this machine; it is left alone"
  done
  local debs=() deb
  for name in "${packages[@]}"; do
    deb=$(deb_of "$name")
    debs+=("$deb")
  done

  # Only the three packages go onto the machine: missing Debian packages they
  # need would come from the network, so then the test stays away.
  local simulated others
  simulated=$(apt-get install -s -y --no-install-recommends "${debs[@]}" 2>&1) ||
    { echo "$simulated" >&2; fail "apt-get cannot install the packages"; }
  others=$(sed -n 's/^Inst \([^ ]*\).*/\1/p' <<<"$simulated" | grep -vxF -e "${packages[0]}" -e libvelazip-dev -e velazip || true)
  [ -z "$others" ] || skip "apt-get would also install $(tr '\n' ' ' <<<"$others")from the network"

  trap remove_packages EXIT
  installed_by_us=1
  echo "== apt-get install ${debs[*]##*/}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=300 "${debs[@]}" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; fail "apt-get install failed"; }
  for name in "${packages[@]}"; do
    [ "$(installed_state "$name")" = installed ] || fail "$name is not installed"
  done

  /usr/bin/velazip --version | grep -qF "$VERSION" || fail "/usr/bin/velazip --version does not say $VERSION"
  expect_loads /usr/bin/velazip "/usr/$LIBDIR/libvelazip.so.$SOVERSION"
  local work="$scratch/command"
  make_tree "$work/docs"
  (cd "$work" && /usr/bin/velazip pack docs plain.zip && /usr/bin/velazip unpack plain.zip plain-out &&
     /usr/bin/velazip pack --packed docs packed.vz && /usr/bin/velazip unpack packed.vz packed-out) \
    >"$scratch/command.log" 2>&1 || { cat "$scratch/command.log" >&2; fail "the installed command failed"; }
  diff -r "$work/docs" "$work/plain-out/docs" || fail "plain archive: the unpacked tree differs"
  diff -r "$work/docs" "$work/packed-out" || fail "packed archive: the unpacked tree differs"

  # The -dev package, found where the tools look by default.
  build_with_pkg_config "$scratch/host-pkg-config" -u PKG_CONFIG_PATH
  run_linked_host "$scratch/host-pkg-config" -u LD_LIBRARY_PATH
  build_with_find_package "$scratch/host-find-package"
  run_linked_host "$scratch/host-find-package" -u LD_LIBRARY_PATH

  if grep -Eqs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
    echo "manual page: dpkg on this machine leaves out /usr/share/man, not checked"
  elif command -v man >/dev/null && man -w velazip >/dev/null 2>&1; then
    echo "manual page: $(man -w velazip)"
  else
    compgen -G "/usr/$MANDIR/man1/velazip.1*" >/dev/null || fail "no manual page velazip(1) installed"
    echo "manual page: $(compgen -G "/usr/$MANDIR/man1/velazip.1*")"
  fi
  echo "apt install: command, pkg-config host, find_package host and manual page ok"
}

case $mode in
  prefix) check_prefix ;;
  packages) check_packages ;;
  apt) check_apt_install ;;
  *) fail "unknown mode $mode" ;;
esac
