#!/usr/bin/env bash
# Builds the MIME and property-list fuzz targets with clang and libFuzzer (build-fuzz) and runs
# each for a bounded time: scripts/fuzz-mime.sh [seconds per target, default 60].
# Seeds: the MIME fixture files and the kept regression inputs. A crash input is written to
# tests/fuzz/regressions/mime/<target>/; the ordinary tests replay every file there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds="${1:-60}"
build=build-fuzz
targets=(HeaderLines Splitter Separator QuotedPrintable PropertyList)

cmake -S . -B "$build" -G Ninja -DQV_FUZZ=ON -DQV_TESTS=OFF -DQV_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

status=0
for t in "${targets[@]}"; do
  kept="tests/fuzz/regressions/mime/$t"
  corpus="$build/corpus/$t"
  mkdir -p "$kept" "$corpus"
  seeds=("$kept")
  case "$t" in
    Splitter|Separator|HeaderLines|QuotedPrintable) seeds+=(tests/fixtures/mime) ;;
  esac
  echo "== fuzz_$t for ${seconds}s"
  # Found inputs stay in the build's corpus; only crashes go into the repository.
  if ! ASAN_OPTIONS=detect_leaks=1 "$build/bin/fuzz_$t" "$corpus" "${seeds[@]}" \
      -max_total_time="$seconds" -max_len=262144 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$kept/" -print_final_stats=1 2>"$build/fuzz_$t.log"; then
    echo "fuzz_$t failed; the input is under $kept (log: $build/fuzz_$t.log)"
    tail -40 "$build/fuzz_$t.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|stat::new_units_added' "$build/fuzz_$t.log" || true
  fi
done
exit $status
