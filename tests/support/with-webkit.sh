#!/usr/bin/env bash
# Runs the given command as a windowed test of the WebKitGTK web view: a virtual X display
# (xvfb-run -a picks a free one), a private D-Bus session (without one, GTK and WebKit would
# autolaunch a session bus that outlives the test), and a temporary home (WebKit keeps its caches
# and data there), removed after. Works as root and without a GPU, as on CI: WebKit draws through
# Mesa's software EGL driver, which must be installed (scripts/install-deps.sh).
set -euo pipefail

if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-webkit-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"

export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
unset WAYLAND_DISPLAY

status=0
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@" || status=$?
exit "$status"
