#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need. Idempotent, quiet.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev libplist-dev libsecret-1-dev libglib2.0-dev libre2-dev
  nlohmann-json3-dev libgumbo-dev libsqlite3-dev libgdk-pixbuf-2.0-dev
  libcpp-httplib-dev libgmime-3.0-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format clang-tidy
  gnome-keyring dbus dbus-daemon
  # The GTK back end, its windowed tests (XTest input) and the web view; Mesa's software EGL
  # driver lets WebKit draw without a GPU.
  libgtk-3-dev libxtst-dev libwebkit2gtk-4.1-dev libssl-dev xvfb xauth dbus-x11 fonts-dejavu-core
  libegl-mesa0 libgl1-mesa-dri
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
