#!/bin/sh
# Fuzz build with clang: configures build-fuzz (libFuzzer, ASan and UBSan), builds every fuzz
# target with its replay test and replays each corpus and its regressions through ctest.
# With SECONDS, then runs each fuzzer that long on a scratch copy of its corpus (new inputs
# stay in the build folder); a crash stops the script and names the input to keep as a
# regression file.
#
# usage: tools/fuzz.sh [SECONDS]
#   CC, CXX         compilers (clang-14, clang++-14)
#   TELVANE_JOBS    build jobs (2)
#   TELVANE_FUZZ_BUILD  build folder (build-fuzz)
set -eu
cd "$(dirname "$0")/.."

seconds=${1:-0}
case $seconds in
  '' | *[!0-9]*) echo "usage: tools/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac
build=${TELVANE_FUZZ_BUILD:-build-fuzz}
jobs=${TELVANE_JOBS:-2}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="${CC:-clang-14}" -DCMAKE_CXX_COMPILER="${CXX:-clang++-14}" \
  -DTELVANE_FUZZ=ON -DTELVANE_SANITIZE=ON >/dev/null

# fuzzers.txt: "fuzzer replay-test folder" per line, written by telvane_add_fuzzer.
list="$build/fuzzers.txt"
targets=$(awk '{ print $1; print $2 }' "$list")
[ -n "$targets" ] || { echo "fuzz.sh: no fuzz targets in $list" >&2; exit 1; }
# shellcheck disable=SC2086  # one word per target
cmake --build "$build" -j "$jobs" --target $targets

ctest --test-dir "$build" -L fuzz_replay --output-on-failure -j "$jobs"

[ "$seconds" -gt 0 ] || exit 0
while read -r fuzzer _ folder; do
  run="$build/fuzz-runs/$fuzzer"
  mkdir -p "$run/corpus" "$run/artifacts"
  dict=$(find "$folder" -maxdepth 1 -name '*.dict' | head -n 1)
  echo "== $fuzzer: $seconds s"
  # The fuzzer stops itself after max_total_time; timeout is the backstop for a hang in
  # its own shutdown.
  if ! timeout --kill-after=10 $((seconds + 60)) "$build/bin/$fuzzer" \
      -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$run/artifacts/" ${dict:+-dict="$dict"} \
      "$run/corpus" "$folder/corpus" 2>"$run/log"; then
    tail -n 40 "$run/log" >&2
    echo "fuzz.sh: $fuzzer failed; the input is in $run/artifacts/ (keep it in" \
      "$folder/regressions/ under a name that says what it does)" >&2
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|#[0-9]+.*DONE)' "$run/log" || true
done <"$list"
