# Sourced by the scripts that build velazip: need_packages GROUP... makes sure
# the Debian packages of those groups (scripts/packages.txt) are installed.
# As root it installs the missing ones with apt-get; otherwise it prints the
# one command that would, and the script exits with status 2.

# packages_of GROUP...: the packages of the groups, one a line.
packages_of() {
  local list
  list="$(dirname "${BASH_SOURCE[0]}")/packages.txt"
  local group
  for group in "$@"; do
    awk -v group="$group" '$1 == group { for (i = 2; i <= NF; i++) print $i }' "$list"
  done
}

# missing_packages GROUP...: those of the groups dpkg does not have installed.
missing_packages() {
  local name state
  while read -r name; do
    state=$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null) || state=
    [ "$state" = installed ] || echo "$name"
  done < <(packages_of "$@")
}

need_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0  # not Debian: the build says what it lacks
  local missing
  missing=$(missing_packages "$@" | tr '\n' ' ')
  missing=${missing% }
  [ -n "$missing" ] || return 0
  local install="apt-get install -y --no-install-recommends $missing"
  if [ "$(id -u)" != 0 ]; then
    echo "velazip needs Debian packages that are not installed; run as root:" >&2
    echo "  apt-get update && $install" >&2
    exit 2
  fi
  echo "installing $missing ..."
  export DEBIAN_FRONTEND=noninteractive
  apt-get update >/dev/null
  # shellcheck disable=SC2086  # the names are words
  apt-get install -y --no-install-recommends $missing
}
