#!/usr/bin/env bash
# Fails when a class of ours declares a destructor but leaves its copy implicit (two copies of a
# holder would both free what it holds), or declares some of destructor and copy but not the
# rest. clang-tidy's cppcoreguidelines-special-member-functions, over the sources of platform,
# service, host, plugin, tools and tests/support, with a compile database of its own.
# Usage: check-special-members.sh [-j jobs]   (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=$(nproc)
if [ "${1:-}" = "-j" ]; then
  jobs=$2
fi

tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
[ -n "$tidy" ] || { echo "clang-tidy is not installed" >&2; exit 1; }

dirs=(platform service host plugin tools tests/support)
folders=$(IFS="|"; echo "${dirs[*]}")

# Configuring is enough: the tree generates no source at build time. Without precompiled
# headers each file is read with its own includes only (and no GCC-made header confuses clang).
build=build-tidy
cmake -S . -B "$build" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQV_BENCH=OFF \
  -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

mapfile -t sources < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  grep -E "^$root/($folders)/[^\"]*\.cpp$" | sort -u)
[ ${#sources[@]} -gt 0 ] || { echo "no sources in $build/compile_commands.json" >&2; exit 1; }

# Reading every file takes about five minutes on two cores; only those that can hold a finding
# are read: a file that declares a destructor, a copy or a copy assignment itself, and for each
# header that does, one file that includes it (its own .cpp where that includes it), directly or
# through other headers of ours.
special='~[[:space:]]*[[:alpha:]_][[:alnum:]_]*[[:space:]]*\(|operator=[[:space:]]*\('
special+='|([[:alpha:]_][[:alnum:]_]*)[[:space:]]*\([[:space:]]*(const[[:space:]]+)?\1[[:space:]]*&'
declare -A compiled=()
for f in "${sources[@]}"; do compiled[${f#"$root"/}]=1; done
mapfile -t ours < <(git ls-files --cached --others --exclude-standard -- "${dirs[@]}" |
  grep -E '\.(h|cpp)$')

# One compiled file that includes header $1, or nothing.
declare -A visited=()
includer() {
  local header=$1 own=${1%.h}.cpp line="#include \"$1\"" f
  local -a users
  [ -z "${visited[$header]:-}" ] || return 1
  visited[$header]=1
  if [ -n "${compiled[$own]:-}" ] && grep -qF "$line" "$own"; then
    echo "$own"
    return 0
  fi
  mapfile -t users < <(grep -lF "$line" -- "${ours[@]}" || true)
  for f in "${users[@]}"; do
    [ -z "${compiled[$f]:-}" ] || { echo "$f"; return 0; }
  done
  for f in "${users[@]}"; do
    if [[ $f == *.h ]] && includer "$f"; then return 0; fi
  done
  return 1
}

declare -A picked=()
while IFS= read -r f; do
  if [[ $f == *.cpp ]]; then
    [ -z "${compiled[$f]:-}" ] || picked[$f]=1
  else
    visited=()
    # A header no compiled file of ours includes is not read by the whole run either.
    if user=$(includer "$f"); then picked[$user]=1; fi
  fi
done < <(grep -lE "$special" -- "${ours[@]}" || true)
sources=()
for f in "${!picked[@]}"; do sources+=("$root/$f"); done
[ ${#sources[@]} -gt 0 ] || { echo "Special members: no class declares a destructor or a copy"; exit 0; }

config="{Checks: '-*,cppcoreguidelines-special-member-functions',
 WarningsAsErrors: '*',
 CheckOptions: [
  {key: cppcoreguidelines-special-member-functions.AllowSoleDefaultDtor, value: true},
  {key: cppcoreguidelines-special-member-functions.AllowMissingMoveFunctions, value: true},
  {key: cppcoreguidelines-special-member-functions.AllowMissingMoveFunctionsWhenCopyIsDeleted,
   value: true}]}"

start=$(date +%s)
report=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$report" "$errors"' EXIT
status=0
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$jobs" "$tidy" -p "$build" --quiet --config="$config" \
    --header-filter="^$root/($folders)/" >"$report" 2>"$errors" || status=$?

# A file clang cannot read is a failure too (its diagnostics say why).
if [ $status -ne 0 ] || grep -qE ': (warning|error):' "$report"; then
  grep -E ': (warning|error):' "$report" | sort -u >&2 || true
  grep -vE '^[0-9]+ (warning|error)s? generated\.$' "$errors" >&2 || true
  echo "Special members: fix the classes above (delete the copy of an owner, or define it)" >&2
  exit 1
fi
echo "Special members: ${#sources[@]} files, every class with a destructor says how it copies" \
  "($(( $(date +%s) - start )) s)"
