#!/usr/bin/env bash
# Fails when a C++ source of the repository differs from what clang-format makes of it with the
# repository's .clang-format; lists the files. Fix with: clang-format -i <file>...
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h')
unformatted=$(clang-format --dry-run "${files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning:.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
  echo "Not formatted as .clang-format says (clang-format -i fixes them):" >&2
  echo "$unformatted" >&2
  exit 1
fi
echo "Formatting: ${#files[@]} files as .clang-format says"
