#!/usr/bin/env bash
# Installs what is needed, builds Telvane (optimised) and opens the program on the simulated
# cameras. Without a display it takes three frames from the simulated VER2 headless instead,
# and says so.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
export CCACHE_BASEDIR="$top"
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELVANE_TESTS=OFF >/dev/null
cmake --build "$top/build"
if [ -n "${DISPLAY:-}" ] && [ -x "$top/build/bin/telvane" ] && [ -z "${TELVANE_DEMO_HEADLESS:-}" ]; then
  exec "$top/build/bin/telvane" --simulate
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: taking three frames from the simulated VER2 with telvane-cli instead."
fi
out="${TELVANE_DEMO_DIR:-$top/demo-frames}"
mkdir -p "$out"
"$top/build/bin/telvane-cli" cameras --simulate
"$top/build/bin/telvane-cli" capture --simulate=camdrv2 --camera 1 --mode 1 --exposure 500 \
  --count 3 --gain 50 --offset 10 --out "$out/m42.FIT"
