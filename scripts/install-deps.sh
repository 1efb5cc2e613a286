#!/usr/bin/env bash
# Installs every build and test dependency of Tavik from Debian packages.
#
# Most packages come from bookworm. ONNX Runtime and webrtc-audio-processing
# come from trixie, whisper.cpp, ggml, llama.cpp and rnnoise from sid; both
# suites are pinned at priority -1 so nothing else moves unless asked for by
# name. The newer suites come from the same archive as bookworm (the machine's
# own Debian source entry), so a mirror or package cache serves them too.
# Safe to run again: when everything is present it does nothing and touches
# no network.
set -euo pipefail

BOOKWORM_PACKAGES=(
  build-essential g++-12 cmake ninja-build ccache pkg-config git lld
  libssl-dev libargon2-dev libzxcvbn-dev libbrotli-dev
  libboost-dev libboost-system-dev
  libcurl4-openssl-dev
  libopus-dev libogg-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsoxr-dev libfftw3-dev libeigen3-dev
  libonig-dev libicu-dev libfmt-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libpulse-dev libsystemd-dev libavahi-client-dev avahi-daemon
  libgtest-dev libgmock-dev googletest libbenchmark-dev nlohmann-json3-dev
  xvfb xauth xdotool pulseaudio pulseaudio-utils sox espeak-ng python3-dbusmock python3-cryptography webkit2gtk-driver desktop-file-utils
  ffmpeg opus-tools
)
TRIXIE_PACKAGES=(libonnxruntime-dev libwebrtc-audio-processing-dev)
# libllama-dev replaces libssl3 (3.0) by libssl3t64 (3.6), which provides it:
# OpenSSL keeps one ABI across 3.x, so everything linked against it keeps
# working.
SID_PACKAGES=(libwhisper-dev libggml-dev librnnoise-dev libllama-dev)

SOURCES_FILE=/etc/apt/sources.list.d/tavik-newer.sources
PREFERENCES_FILE=/etc/apt/preferences.d/tavik-newer.pref

missing_packages() {
  # One dpkg-query for the whole list; a package it does not know is missing.
  local installed
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | awk '$4 == "installed" {print $1}' || true)
  local pkg
  for pkg in "$@"; do
    if ! grep -qx "$pkg" <<<"$installed"; then echo "$pkg"; fi
  done
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

all_missing=$(missing_packages "${BOOKWORM_PACKAGES[@]}" "${TRIXIE_PACKAGES[@]}" "${SID_PACKAGES[@]}")
if [ -z "$all_missing" ] && [ -f "$SOURCES_FILE" ] && [ -f "$PREFERENCES_FILE" ]; then
  exit 0
fi
echo "install-deps: installing:" $all_missing >&2

# The archive bookworm comes from: a deb822 entry or a one-line entry naming
# the bookworm suite. Its address serves trixie and sid as well.
debian_archive() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      BEGIN { RS = ""; FS = "\n" }
      {
        uris = ""; suites = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris) }
          if ($i ~ /^Suites:/) { suites = $i }
        }
        if (uris != "" && suites ~ /(^|[ \t])bookworm([ \t]|$)/) {
          split(uris, u, /[ \t]+/); print u[1]; exit
        }
      }' "$file"
  done | head -n 1 | grep . && return 0
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == "bookworm") { print $i; exit }
      }' "$file"
  done | head -n 1 | grep .
}

if [ ! -f "$SOURCES_FILE" ]; then
  if ! archive=$(debian_archive); then
    echo "install-deps: no Debian source entry for bookworm found in /etc/apt/sources.list or /etc/apt/sources.list.d/;" \
      "add the Debian archive you use, then run this again" >&2
    exit 1
  fi
  as_root tee "$SOURCES_FILE" >/dev/null <<SRC
Types: deb
URIs: $archive
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $archive
Suites: sid
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
Check-Valid-Until: no
SRC
fi
if [ ! -f "$PREFERENCES_FILE" ]; then
  as_root tee "$PREFERENCES_FILE" >/dev/null <<'PREF'
Package: *
Pin: release n=trixie
Pin-Priority: -1

Package: *
Pin: release n=sid
Pin-Priority: -1
PREF
fi

export DEBIAN_FRONTEND=noninteractive
APT=(apt-get -y -q -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold --no-install-recommends)

as_root apt-get update -q -o Acquire::Check-Valid-Until=false

# Three steps: one combined command fails on libc breaks, and bookworm -dev
# packages installed after the trixie step fail on libzstd-dev.
missing=$(missing_packages "${BOOKWORM_PACKAGES[@]}")
if [ -n "$missing" ]; then as_root "${APT[@]}" install $missing; fi
missing=$(missing_packages "${TRIXIE_PACKAGES[@]}")
if [ -n "$missing" ]; then as_root "${APT[@]}" -t trixie install $missing; fi
missing=$(missing_packages "${SID_PACKAGES[@]}")
if [ -n "$missing" ]; then
  # sid's libssl3t64 replaces bookworm's libssl3, but its legacy-provider
  # package does not declare that it takes over legacy.so from libssl3, so
  # dpkg refuses the unpack. This one step lets it take that file over; the
  # libraries after it install without any overwrite.
  if [ -n "$(missing_packages libssl3t64)" ]; then
    as_root "${APT[@]}" -o Dpkg::Options::=--force-overwrite -t sid install libssl3t64 openssl-provider-legacy
  fi
  as_root "${APT[@]}" -t sid install $missing
fi
# OpenSSH before 9.4 refuses to start beside a newer OpenSSL minor release
# ("OpenSSL version mismatch"); trixie's client is built for it.
ssh_version=$(dpkg-query -W -f='${Version}' openssh-client 2>/dev/null || true)
if [ -n "$ssh_version" ] && dpkg --compare-versions "$ssh_version" lt 1:9.4p1; then
  as_root "${APT[@]}" -t trixie install openssh-client
fi

# The sid step upgrades libc6 and the gcc runtimes in place; the toolchain
# must still work afterwards.
for tool in "g++-12 --version" "cmake --version" "python3 --version" "pkg-config --version"; do
  if ! $tool >/dev/null 2>&1; then
    echo "install-deps: '$tool' no longer works after the install" >&2
    exit 1
  fi
done
for module in libonnxruntime whisper webrtc-audio-processing-1 rnnoise llama; do
  if ! pkg-config --exists "$module"; then
    echo "install-deps: pkg-config cannot find $module" >&2
    exit 1
  fi
done
# Nothing may be left half-installed, held or broken.
if ! apt-get check >/dev/null 2>&1; then
  echo "install-deps: apt-get check reports a problem after the install" >&2
  exit 1
fi
left=$(missing_packages "${BOOKWORM_PACKAGES[@]}" "${TRIXIE_PACKAGES[@]}" "${SID_PACKAGES[@]}")
if [ -n "$left" ]; then
  echo "install-deps: still missing:" $left >&2
  exit 1
fi
echo "install-deps: done" >&2
