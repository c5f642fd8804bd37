#!/usr/bin/env bash
# python_install.sh PYTHON SKIP_REASON SOURCE: installs the package SOURCE
# with `pip install` into a fresh virtual environment, without any index (so
# without the network), and calls the library through the installed copy from
# another folder; reports itself skipped (77) when SKIP_REASON is not empty.
set -euo pipefail
python=$1 skip=$2 source=$3
if [ -n "$skip" ]; then
  echo "skipped: $skip"
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velazip-pip.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$python" -m venv "$scratch/env"
PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 "$scratch/env/bin/pip" install --quiet "$source"
cd "$scratch"
# Not the checkout's copy: the one pip installed.
PYTHONPATH= "$scratch/env/bin/python" - "$scratch/env" <<'PY'
import sys
import velazip
assert velazip.__file__.startswith(sys.argv[1]), velazip.__file__
text, number = velazip.version()
print(f"installed velazip {velazip.__version__} from {velazip.__file__}, library {text} ({number})")
PY
