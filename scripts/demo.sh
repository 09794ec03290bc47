#!/usr/bin/env bash
# The main job: builds Quorvane, starts the standalone service emulator on 127.0.0.1 (showing
# its consent page at sign-in) and runs the demo against it, with a keyring daemon of its own for
# the credential store. After a run in which every step succeeded, the pictures that docs/ and
# the README show are copied there from build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DQV_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target service-emulator quorvane-demo

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-demo-XXXXXX")
out="$work/emulator.out"
# The account's contacts: the senders and receivers of the demo's messages.
contacts=(
  "Ann Lawyer <ann@firm.example>" "Jane Roe <jane@example.com>"
  "Philipp Katz <philipp@philippkatz.de>" "Sender Sender <sender@example.net>"
  "Receiver <receiver@example.com>" "Gerd Scholz <sender@gmail.net>"
  "Recipient <recipient@gmail.com>" "Marisol Okafor <marisol@okafor.example>"
  "Tobias Lindqvist <tobias@lindqvist.example>"
)
contact_args=()
for c in "${contacts[@]}"; do contact_args+=(--contact "$c"); done
build/bin/service-emulator --print-tokens --consent-page --seconds 600 "${contact_args[@]}" >"$out" &
emulator=$!
trap 'kill "$emulator" 2>/dev/null || true; rm -rf "$work"' EXIT

for _ in $(seq 100); do
  grep -q "^refresh token:" "$out" 2>/dev/null && break
  sleep 0.1
done
origin=$(sed -n 's/^service emulator listening on //p' "$out")
host=${origin#http://}
echo "== service emulator at $origin (throwaway test credentials)"

mkdir -p "$work/home"
export HOME="$work/home" QUORVANE_HOME="$work/home" QUORVANE_SETTINGS="$work/settings.conf"
export QUORVANE_SERVICE_SCHEME=http QUORVANE_DEMO_EMULATOR="$origin"
export QUORVANE_PARSER_HOST="$host" QUORVANE_PARSER_SCHEME=http
export QUORVANE_REGION0_HOST="$host" QUORVANE_REGION0_DOCS_HOST="$host"
export QUORVANE_REGION0_CLIENT_ID=$(sed -n 's/^client id (region 0): //p' "$out")
export QUORVANE_REGION0_CLIENT_SECRET=$(sed -n 's/^client secret (region 0): //p' "$out")
export QUORVANE_DEMO_REFRESH_TOKEN=$(sed -n 's/^refresh token: //p' "$out")

# Real windows: on the user's display when there is one, else on a virtual one (xvfb-run).
export QV_DEMO_DISPLAY="${DISPLAY:-}" GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
bash tests/support/with-keyring.sh bash -c '
  if [ -n "$QV_DEMO_DISPLAY" ]; then
    DISPLAY="$QV_DEMO_DISPLAY" exec "$@"
  fi
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
' demo build/bin/quorvane-demo "$@"

# The README's pictures, from this run (set -e: only after a run that succeeded).
if [ "${1:-}" != "--interactive" ]; then
  for pair in sign-in:sign-in-page viewer-selected:viewer-toolbar picker:matter-picker \
              compose:compose-window settings-europe:settings-window; do
    cp "build/screenshots/${pair%%:*}.png" "docs/${pair#*:}.png"
  done
  echo "== docs/ pictures updated from build/screenshots/"
fi
