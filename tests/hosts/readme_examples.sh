#!/usr/bin/env bash
# readme_examples.sh C_HOST PY_HOST PYTHON PYTHON_SKIP: runs the README's two
# examples, each in a folder of its own holding a sample folder docs/, and
# checks what they unpacked. The Python one is left out (with a notice) when
# PYTHON_SKIP gives a reason.
set -euo pipefail
c_host=$1 py_host=$2 python=$3 python_skip=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velazip-readme.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

sample() {
  mkdir -p "$1/docs/sub"
  printf 'alpha\n' >"$1/docs/a.txt"
  head -c 100000 /dev/zero >"$1/docs/sub/b.bin"
  printf 'scratch\n' >"$1/docs/sub/notes.tmp"
}

mkdir "$scratch/c"
sample "$scratch/c"
(cd "$scratch/c" && "$c_host")
diff -r "$scratch/c/docs" "$scratch/c/restored"
echo "host.c: the folder came back whole"

if [ -n "$python_skip" ]; then
  echo "host.py left out: $python_skip"
  exit 0
fi
mkdir "$scratch/py"
sample "$scratch/py"
(cd "$scratch/py" && "$python" "$py_host")
# The example's progress callable leaves out the .tmp file.
rm "$scratch/py/docs/sub/notes.tmp"
diff -r "$scratch/py/docs" "$scratch/py/restored"
echo "host.py: the folder came back without its .tmp file"
