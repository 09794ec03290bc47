#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build folder build-fuzz) and runs each for a bounded
# time (FUZZ_SECONDS, default 60), starting from the hostile inputs kept under tests/data/hostile
# and, for the MIME targets, the message files under tests/fixtures/mime and the inputs kept under
# tests/fuzz/regressions/mime/<target>; a target whose kind has a dictionary of tokens
# (tests/fuzz/<kind>.dict) is given it. A crash leaves its input in build-fuzz/artifacts and fails
# the script: keep such an input as a regression file (tests/data/hostile/<kind>/, or
# tests/fuzz/regressions/mime/<target>/) once the fault is mended; the ordinary tests read both.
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
for entry in "${targets[@]}"; do
  target=${entry%%:*}
  kind=${entry##*:}
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  seeds=()
  [ -d "tests/data/hostile/$kind" ] && seeds+=("tests/data/hostile/$kind")
  if [ "$kind" = mime ]; then
    kept="tests/fuzz/regressions/mime/${target#fuzz_}"
    [ -d "$kept" ] && seeds+=("$kept")
    seeds+=(tests/fixtures/mime)
  fi
  options=()
  [ -f "tests/fuzz/$kind.dict" ] && options+=("-dict=tests/fuzz/$kind.dict")
  echo "== $target for $seconds s"
  log="$build/artifacts/$target.log"
  if ! "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=262144 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target found a crash; its input is in $build/artifacts"
    exit 1
  fi
  tail -n 3 "$log"
done
