#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build folder build-fuzz) and runs each for a bounded
# time (FUZZ_SECONDS, default 60), starting from the hostile inputs kept under tests/data/hostile
# and, for the MIME targets, the message files under tests/fixtures/mime and the inputs kept under
# tests/fuzz/regressions/mime/<target>; a target whose kind has a dictionary of tokens
# (tests/fuzz/<kind>.dict) is given it. A crash leaves its input in build-fuzz/artifacts and fails
# the script: keep such an input as a regression file (tests/data/hostile/<kind>/, or
# tests/fuzz/regressions/mime/<target>/) once the fault is mended; the ordinary tests read both.
# Targets run side by side, one a core.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build-fuzz
seconds=${FUZZ_SECONDS:-60}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DQV_FUZZ=ON -DQV_WERROR=OFF \
  -DQV_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" >/dev/null
cmake --build "$build" -j "$(nproc)" --target qv_fuzz

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"
# target and the kind of kept inputs it starts from
targets=(fuzz_plist:plist fuzz_settings:settings fuzz_text:text fuzz_matter_page:json
         fuzz_persistence:plist fuzz_HeaderLines:mime fuzz_Splitter:mime fuzz_Separator:mime
         fuzz_QuotedPrintable:mime fuzz_RedirectQuery:redirect)
# One target's run; its output goes to its own log.
run() {
  local target=$1 kind=$2 corpus="$build/corpus/$1" log="$build/artifacts/$1.log"
  local -a seeds=() options=()
  mkdir -p "$corpus"
  [ -d "tests/data/hostile/$kind" ] && seeds+=("tests/data/hostile/$kind")
  if [ "$kind" = mime ]; then
    local kept="tests/fuzz/regressions/mime/${target#fuzz_}"
    [ -d "$kept" ] && seeds+=("$kept")
    seeds+=(tests/fixtures/mime)
  fi
  [ -f "tests/fuzz/$kind.dict" ] && options+=("-dict=tests/fuzz/$kind.dict")
  "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=262144 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1
}

# Each target is one process on one core: as many run at once as there are cores (at most 4,
# for memory), so the stage takes its seconds a round, not a target.
parallel=$(nproc)
[ "$parallel" -gt 4 ] && parallel=4
declare -A running=()
failed=()
finish() {  # waits for one run to end and notes it
  local pid status=0
  wait -n -p pid || status=$?
  local target=${running[$pid]}
  unset "running[$pid]"
  if [ $status -ne 0 ]; then
    failed+=("$target")
  else
    echo "== $target: $(tail -n 3 "$build/artifacts/$target.log" | tr '\n' ' ')"
  fi
}
for entry in "${targets[@]}"; do
  [ ${#running[@]} -lt "$parallel" ] || finish
  target=${entry%%:*}
  echo "== $target for $seconds s"
  run "$target" "${entry##*:}" &
  running[$!]=$target
done
while [ ${#running[@]} -gt 0 ]; do finish; done
for target in "${failed[@]}"; do
  tail -n 60 "$build/artifacts/$target.log"
  echo "$target found a crash; its input is in $build/artifacts"
done
[ ${#failed[@]} -eq 0 ]
