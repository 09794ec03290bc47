#!/usr/bin/env bash
# Runs the given command with a display of its own: a private D-Bus session around a virtual X
# server (xvfb-run -a), in a temporary home that is removed after. Works on a machine with no
# display and as root, as on CI; never touches the caller's display or session bus. The private
# session bus keeps GTK and WebKit from autolaunching one that outlives the run; WebKit keeps its
# caches in the temporary home and draws through Mesa's software EGL driver (no GPU needed; see
# scripts/install-deps.sh).
set -euo pipefail

if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-display-XXXXXX")"
# A web process that is still exiting may write its shader cache while the folder goes: try
# again, and never let the clean-up change the command's status.
cleanup() {
    for _ in 1 2 3 4 5; do
        rm -rf "$scratch" 2>/dev/null && return 0
        sleep 0.2
    done
    echo "with-display: could not remove $scratch" >&2
    return 0
}
trap cleanup EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"

unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
# X11 only; no accessibility bus and no dconf to start inside the private session.
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1
export GSETTINGS_BACKEND=memory

# Suites run side by side under ctest -j: start the search for a free display at a random number,
# so that two runs rarely race for the same one.
status=0
dbus-run-session -- xvfb-run -a -n "$((100 + RANDOM % 800))" -e "$scratch/xvfb.log" \
    -s "-screen 0 1280x1024x24 -nolisten tcp" "$@" || status=$?
if [ "$status" -ne 0 ] && [ -s "$scratch/xvfb.log" ]; then
    echo "with-display: X server log:" >&2
    cat "$scratch/xvfb.log" >&2
fi
exit "$status"
