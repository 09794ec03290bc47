#!/usr/bin/env bash
# Builds the benchmarks in a Release build folder (build-bench) and runs every benchmark program
# RUNS times (default 5), one run of each program after the other; then prints, for each figure
# and ratio of the programs' summaries, its minimum and its median over the runs. Each run's
# whole output stays in build-bench/bench-runs/<program>.<run>.txt. A program whose name holds
# "Window" draws real windows and runs under tests/support/with-display.sh. Not run by CI.
#
#     bash scripts/bench.sh [-n RUNS] [PROGRAM...]      (PROGRAM: FilingBench, MimeBench, ...)
#
# BENCH_JOBS sets the build's parallel jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
while getopts "n:h" option; do
  case $option in
    n) runs=$OPTARG ;;
    *) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive number: $runs" >&2; exit 2; }

build=build-bench
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  for source in bench/*.cpp; do
    programs+=("$(basename "$source" .cpp)")
  done
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_WERROR=OFF -DQV_BENCH=ON \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -g -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -g -DNDEBUG" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-$(nproc)}" --target "${programs[@]/#/bench_}"

out="$build/bench-runs"
rm -rf "$out"
mkdir -p "$out"
failed=0
for ((run = 1; run <= runs; run++)); do
  for program in "${programs[@]}"; do
    echo "run $run/$runs: $program" >&2
    # A benchmark of real windows gets a virtual display of its own.
    display=()
    case $program in *Window*) display=(tests/support/with-display.sh) ;; esac
    if ! "${display[@]}" "$build/bin/bench_$program" >"$out/$program.$run.txt" 2>&1; then
      echo "  bench_$program failed: see $out/$program.$run.txt" >&2
      failed=1
    fi
  done
done

# Summary lines read "  <label>: <value> <unit>[ (goal <op> <bound>: met|missed)]" under
# "== summary: <what> ==" headings.
for program in "${programs[@]}"; do
  echo
  echo "== $program: min and median of $runs runs"
  awk '
    FNR == 1 { on = 0 }
    /^== summary: / { heading = $0; sub(/^== summary: /, "", heading); sub(/ ==$/, "", heading)
                      if (!(("#" heading) in seen)) { seen["#" heading] = 1; order[++n] = "#" heading }
                      on = 1; next }
    on && /^  [^ ].*: / {
      line = substr($0, 3); at = index(line, ": ")
      label = substr(line, 1, at - 1); rest = substr(line, at + 2)
      split(rest, field, " ")
      if (field[1] == "n/a") next
      if (!(label in seen)) {
        seen[label] = 1; order[++n] = label; unit[label] = field[2]; goal[label] = ""
        if (match(rest, /\(goal [<>=]+ [^:]*/)) goal[label] = substr(rest, RSTART + 6, RLENGTH - 6)
      }
      value[label, ++count[label]] = field[1] + 0
    }
    END {
      for (i = 1; i <= n; i++) {
        key = order[i]
        if (substr(key, 1, 1) == "#") { printf "  %s\n", substr(key, 2); continue }
        c = count[key]
        for (j = 1; j <= c; j++) sorted[j] = value[key, j]
        for (j = 2; j <= c; j++) {
          v = sorted[j]
          for (k = j - 1; k >= 1 && sorted[k] > v; k--) sorted[k + 1] = sorted[k]
          sorted[k + 1] = v
        }
        median = c % 2 ? sorted[(c + 1) / 2] : (sorted[c / 2] + sorted[c / 2 + 1]) / 2
        verdict = ""
        if (goal[key] != "") {
          split(goal[key], g, " ")
          met = g[1] == "<=" ? median <= g[2] + 0 : g[1] == "<" ? median < g[2] + 0 : median >= g[2] + 0
          verdict = sprintf("  (goal %s: median %s)", goal[key], met ? "met" : "missed")
        }
        printf "    %-52s min %10.4g  median %10.4g %s%s\n", key ":", sorted[1], median, unit[key], verdict
      }
    }' "$out/$program".*.txt
done
exit $failed
