#!/usr/bin/env bash
# Sets koru up if needed, builds it and starts it in this terminal.
# Extra arguments go to koru (for example --help).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" "$here/build" -DKORU_TESTS=OFF
exec "$here/build/koru" "$@"
