#!/usr/bin/env bash
# Builds Quorvane and runs every test. With --sanitize: the same under AddressSanitizer (leak
# detection on) and UndefinedBehaviorSanitizer, in a build folder of its own; with --tsan: under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build
# Light optimisation and line tables only: the tests build in a third of the time of -O2 -g,
# and assertions stay on.
flags=(-DQV_WERROR=ON -DQV_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
       "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1")
ctest_args=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags+=(-DQV_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  # A leak of ours fails the suite; the suppressions name outside libraries only.
  export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/support/ubsan.supp"
fi
# ThreadSanitizer over the suites of our own code; GLib, gdk-pixbuf, GTK, WebKit and libsecret
# are not built for it, so the keyring and windowed suites stay out and reports from inside
# those libraries are suppressed.
if [ "${1:-}" = "--tsan" ]; then
  build=build-tsan
  flags+=(-DQV_TSAN=ON)
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/support/tsan.supp"
  ctest_args+=(-E keyring -LE windowed)
fi
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "${ctest_args[@]}"
