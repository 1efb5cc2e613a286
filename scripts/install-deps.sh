#!/usr/bin/env bash
# Installs every build and test dependency of Tavik.
#
# Into the system: only Debian 12's own packages (bookworm and its updates
# and security suites, from the sources the machine already has). No source
# or pin is added, nothing is removed or replaced, and the system keeps its
# release and its security updates.
#
# What Debian 12 lacks (ggml, whisper.cpp and llama.cpp, built here with
# Debian 12's compiler; ONNX Runtime, webrtc-audio-processing 1.x, RNNoise)
# goes into one private runtime folder that scripts/lib/runtime.sh fills
# from scripts/runtime.tsv without root (run with sudo, as the user who ran
# it); only Tavik's own programs load it.
#
# Safe to run again: when everything is present it does nothing and touches
# no network.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

SYSTEM_PACKAGES=(
  build-essential g++-12 cmake ninja-build ccache pkg-config git lld
  dpkg-dev patchelf meson libabsl-dev curl ca-certificates xz-utils
  glslc spirv-headers libvulkan-dev
  libssl-dev libargon2-dev libzxcvbn-dev libbrotli-dev
  libboost-dev libboost-system-dev
  libcurl4-openssl-dev
  libopus-dev libogg-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsoxr-dev libfftw3-dev libeigen3-dev
  libonig-dev libicu-dev libfmt-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libpulse-dev libsystemd-dev libavahi-client-dev avahi-daemon
  # What the private runtime folder's libraries load from the system (ggml's
  # Vulkan loader, webrtc-audio-processing's abseil), named so that removing
  # the -dev packages leaves them in place.
  libvulkan1 libabsl20220623 mesa-vulkan-drivers
  libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev
  xvfb xauth xdotool pulseaudio pulseaudio-utils sox espeak-ng python3-dbusmock python3-cryptography webkit2gtk-driver desktop-file-utils
  ffmpeg opus-tools locales
  # The programs the tests start besides (xmessage, xprop and xwininfo; ip
  # for a test network) and the one Tavik opens folders and links with.
  x11-utils iproute2 xdg-utils
)

# What an earlier version of this script added to the system: sources and
# pins for trixie and sid.
OLD_SOURCES_FILE=/etc/apt/sources.list.d/tavik-newer.sources
OLD_PREFERENCES_FILE=/etc/apt/preferences.d/tavik-newer.pref

missing_packages() {
  # One dpkg-query for the whole list; a package it does not know is missing.
  local installed
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | awk '$4 == "installed" {print $1}' || true)
  local pkg
  for pkg in "$@"; do
    if ! grep -qx "$pkg" <<<"$installed"; then echo "$pkg"; fi
  done
}

# What a user without administrator rights is told: the one command an
# administrator runs, and that the rest needs no root.
needs_administrator() {
  echo "install-deps: Tavik needs these Debian 12 packages, which only an administrator can install:" >&2
  echo "install-deps:   sudo apt-get install --no-install-recommends" $missing >&2
  echo "install-deps: ask an administrator to run that line, then run this command again; everything else Tavik needs goes into your own ~/.cache/tavik and needs no root" >&2
  exit 1
}

# Checked once, before the first command that needs root: sudo asks for
# the user's password, and a user it refuses is told what to ask for.
root_checked=false
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
    return
  fi
  if ! $root_checked; then
    if ! command -v sudo >/dev/null || ! sudo -v; then needs_administrator; fi
    root_checked=true
  fi
  sudo "$@"
}

missing=$(missing_packages "${SYSTEM_PACKAGES[@]}")

if [ -f "$OLD_SOURCES_FILE" ] || [ -f "$OLD_PREFERENCES_FILE" ]; then
  as_root rm -f "$OLD_SOURCES_FILE" "$OLD_PREFERENCES_FILE"
  echo "install-deps: removed the trixie and sid sources and pins an earlier Tavik added; the packages they installed stay as they are (nothing is downgraded)" >&2
  # The lists of those suites go with their source entry.
  as_root apt-get update -q >/dev/null
fi

if [ -n "$missing" ]; then
  echo "install-deps: installing Debian 12 packages:" $missing >&2
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q >/dev/null
  # --no-remove: a package that would need another taken away is refused
  # rather than taking it away.
  as_root apt-get install -y -q --no-install-recommends --no-remove \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold $missing >/dev/null
  left=$(missing_packages "${SYSTEM_PACKAGES[@]}")
  if [ -n "$left" ]; then
    echo "install-deps: still missing:" $left >&2
    exit 1
  fi
fi

# Run through sudo, the folder is filled for the user who ran sudo, in that
# user's cache and with that user's rights, as the user's own run would:
# root is needed for apt-get alone, and a folder in root's cache is one the
# user's build never finds. (The scripts that build next, scripts/run and
# the others, say TAVIK_DEPS_FOR_BUILD: their build runs as root under
# sudo, and finds root's folder.)
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ] && [ -z "${TAVIK_DEPS_FOR_BUILD:-}" ]; then
  user_home=$(getent passwd "$SUDO_UID" | cut -d: -f6)
  user_name=$(getent passwd "$SUDO_UID" | cut -d: -f1)
  if [ -z "$user_home" ]; then
    echo "install-deps: the user who ran sudo (uid $SUDO_UID) is not in the user database; run scripts/install-deps.sh again without sudo to fill the private runtime folder" >&2
    exit 1
  fi
  echo "install-deps: filling the private runtime folder as $user_name, who ran sudo (root was needed for the Debian packages alone)" >&2
  exec setpriv --reuid="$SUDO_UID" --regid="${SUDO_GID:-$SUDO_UID}" --init-groups -- \
    env -u XDG_CACHE_HOME -u SUDO_UID -u SUDO_GID -u SUDO_USER -u SUDO_COMMAND \
    HOME="$user_home" USER="$user_name" LOGNAME="$user_name" "$root/scripts/lib/runtime.sh" fill
fi
exec "$root/scripts/lib/runtime.sh" fill
