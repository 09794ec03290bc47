#!/usr/bin/env bash
# Fails when a layer includes a layer above it, or when a header of ours includes a C library's
# header (those stay in the .cpp behind a holder of ours).
#   platform sees platform; service sees platform and service; host sees platform and host;
#   plugin sees all but host. tests/, tools/ and bench/ are seen by none.
# Usage: check-layers.sh [source root]   (default: the repository this script lives in)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

declare -A allowed=(
  [platform]="platform"
  [service]="platform service"
  [host]="platform host"
  [plugin]="platform service plugin"
)
ours="platform service host plugin tests tools bench"
# C++ libraries whose headers end in .h; every other <....h> in a header counts as a C header
# (POSIX, libc, GLib/GTK/WebKit, curl, SQLite, libplist, libsecret, gumbo, GMime, ...).
cxx_with_dot_h='^(re2/|gtest/|gmock/|benchmark/|httplib\.h$|nlohmann/)'
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]+)[">]'

failed=0
for layer in "${!allowed[@]}"; do
  [ -d "$layer" ] || continue
  # file:line:text of every include line of the layer's sources
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    lineno=${rest%%:*}
    line=${rest#*:}
    [[ $line =~ $include_re ]] || continue
    kind=${BASH_REMATCH[1]}
    target=${BASH_REMATCH[2]}
    top=${target%%/*}
    if [[ $target == */* && " $ours " == *" $top "* && " ${allowed[$layer]} " != *" $top "* ]]; then
      echo "$file:$lineno: $layer must not include $top: $target"
      failed=1
    fi
    if [[ $file == *.h && $kind == "<" && $target == *.h && ! $target =~ $cxx_with_dot_h ]]; then
      echo "$file:$lineno: a C library header in a header: <$target>"
      failed=1
    fi
  done < <(grep -rnHE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' \
             '^[[:space:]]*#[[:space:]]*include' "$layer" || true)
done

if [ "$failed" -ne 0 ]; then
  echo "layer check failed"
  exit 1
fi
echo "layer check passed"
