#!/usr/bin/env bash
# python_tests.sh PYTHON SKIP_REASON FOLDER: runs the unittest tests of FOLDER
# with PYTHON, or reports itself skipped (77) when SKIP_REASON is not empty.
set -euo pipefail
python=$1 skip=$2 folder=$3
if [ -n "$skip" ]; then
  echo "skipped: $skip"
  exit 77
fi
exec "$python" -m unittest discover -v -s "$folder"
