#!/usr/bin/env bash
# Soak test of `telvane-cli capture` against the simulated VER2: takes many short exposures
# (with TELVANE_SIM_FAULTS=<rate> the simulator injects transfer faults at random) and checks
# that every good frame was saved, every lost one reported, memory stayed flat and fitsverify
# accepts every file.
#
#   usage: [TELVANE_SIM_FAULTS=0.05] tools/soak.sh [frames] [build-dir] [mode]
#   e.g.   TELVANE_SIM_FAULTS=0.05 tools/soak.sh 1000 build-rel
#
# Prints the peak RSS at frame 100 and at the last frame; exits 1 when a check fails.
set -euo pipefail

frames=${1:-1000}
build=${2:-build}
mode=${3:-3}
cli="$build/bin/telvane-cli"
[[ -x "$cli" ]] || { echo "soak: $cli not found (build telvane-cli first)" >&2; exit 2; }
command -v fitsverify > /dev/null || { echo "soak: fitsverify is not installed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/telvane-soak-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$cli" capture --simulate=camdrv2 --camera 1 --mode "$mode" --exposure 1 --count "$frames" \
  --camera-wait 30 --out "$work/soak.fit" > "$work/names" 2> "$work/log" &
pid=$!

peak() { awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2> /dev/null || true; }
rss100="" rssLast="" marked=0
# Sampled while the command runs; bounded by a generous time limit per frame.
deadline=$(( $(date +%s) + 60 + frames / 2 ))
while kill -0 "$pid" 2> /dev/null; do
  now=$(peak)
  [[ -n "$now" ]] && rssLast=$now
  if (( marked == 0 )) && (( $(wc -l < "$work/names") >= 100 )); then
    rss100=$now
    marked=1
  fi
  if (( $(date +%s) > deadline )); then
    echo "soak: no end after $(( 60 + frames / 2 )) s; stopping pid $pid" >&2
    kill "$pid"
    break
  fi
  sleep 0.2
done
rc=0
wait "$pid" || rc=$?

saved=$(wc -l < "$work/names")
lost=$(sed -n 's/^telvane-cli: \([0-9]*\) of [0-9]* frame(s) not saved.*/\1/p' "$work/log")
lost=${lost:-0}
files=$(find "$work" -maxdepth 1 -name 'soak_*.FIT' | wc -l)
leftovers=$(find "$work" -maxdepth 1 -name '.soak_*' | wc -l)
failedMsgs=$(grep -c 'Exposure failed:' "$work/log" || true)

bad=0
if (( files > 0 )); then
  find "$work" -maxdepth 1 -name 'soak_*.FIT' > "$work/list"
  bad=$( (fitsverify -q -e @"$work/list" || true) | grep -vc 'verification OK' || true)
fi

echo "frames asked:     $frames (mode $mode, TELVANE_SIM_FAULTS=${TELVANE_SIM_FAULTS:-unset})"
echo "saved:            $saved (files $files)"
echo "reported lost:    $lost ($failedMsgs 'Exposure failed' messages)"
echo "exit status:      $rc"
echo "peak RSS kB:      frame 100: ${rss100:-n/a}, last frame: ${rssLast:-n/a}"
echo "fitsverify fails: $bad; temporary files left: $leftovers"

ok=1
(( saved + lost == frames )) || { echo "soak: $saved saved + $lost lost != $frames" >&2; ok=0; }
(( files == saved )) || { echo "soak: $files files but $saved names" >&2; ok=0; }
(( bad == 0 && leftovers == 0 )) || ok=0
if (( lost > 0 )); then (( rc == 1 )) || ok=0; else (( rc == 0 )) || ok=0; fi
if [[ -n "$rss100" && -n "$rssLast" ]] && (( rssLast > rss100 + rss100 / 10 + 4096 )); then
  echo "soak: peak RSS grew from $rss100 kB to $rssLast kB" >&2
  ok=0
fi
(( ok == 1 )) && echo "soak: OK" || { echo "soak: FAILED (log: see above)" >&2; tail -5 "$work/log" >&2; exit 1; }
