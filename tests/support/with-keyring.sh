#!/usr/bin/env bash
# Runs the given command against a keyring daemon of its own: a private D-Bus session and a
# fresh keyring, unlocked with an empty password, in a temporary home that is removed after.
# Works without a display and as root, as on CI.
set -euo pipefail

if [ "$#" -eq 0 ]; then
    echo "usage: $0 command [arguments...]" >&2
    exit 2
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-keyring-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/runtime"
chmod 700 "$scratch/runtime"

export QV_KEYRING_SCRATCH="$scratch"
status=0
dbus-run-session -- bash -c '
    set -euo pipefail
    export HOME="$QV_KEYRING_SCRATCH/home"
    export XDG_DATA_HOME="$QV_KEYRING_SCRATCH/data"
    export XDG_CONFIG_HOME="$QV_KEYRING_SCRATCH/config"
    export XDG_RUNTIME_DIR="$QV_KEYRING_SCRATCH/runtime"
    unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
    # The password is empty, given as a lone line end: on no input at all the daemon makes no
    # login keyring, and the default collection would then not exist. Whatever variables it
    # prints (NAME=value lines) lead to it.
    while IFS= read -r line; do
        case "$line" in
            [A-Z_]*=*) export "$line" ;;
        esac
    done < <(printf "\n" | gnome-keyring-daemon --unlock --components=secrets)
    # The daemon goes on starting in the background: wait, bounded, until it owns its name
    # (asking earlier would have the bus start a second, locked one) and has a default.
    ready=""
    for _ in $(seq 100); do
        if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
               org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
               grep -q "boolean true" &&
           dbus-send --session --print-reply --dest=org.freedesktop.secrets \
               /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias \
               string:default 2>/dev/null | grep -q "/collection/"; then
            ready=1
            break
        fi
        sleep 0.1
    done
    if [ -z "$ready" ]; then
        echo "with-keyring: the keyring daemon did not come up" >&2
        exit 1
    fi
    exec "$@"
' bash "$@" || status=$?
exit "$status"
