#!/usr/bin/env bash
# Tavik's private runtime folder: the libraries Debian 12 lacks, for Tavik's
# own programs only, filled from scripts/runtime.tsv without touching the
# system (no package is installed, no source or pin added).
#
#   runtime.sh dir    prints the folder for this checkout's table
#   runtime.sh fill   fills that folder unless it is complete already
#   runtime.sh list   prints what a filled folder holds
#
# The folder is TAVIK_RUNTIME_HOME/<digest of the table and the layout>,
# by default ~/.cache/tavik/runtime/<digest>: a second clone of the same
# Tavik reuses it, and a changed table fills a new one beside it. Removing
# ~/.cache/tavik/runtime removes every folder; the next build fills the one
# it needs again.
#
# Layout: lib/ holds every shared library, the dynamic loader among them
# (lib/ld-linux-x86-64.so.2, which Tavik's programs are linked to start
# on); lib/ggml/ ggml's back ends; include/ and lib/pkgconfig/ what the
# build compiles against; node/ the Node.js and npm the page's build runs
# on; share/doc/<package>/copyright the licences; manifest.tsv what the
# folder holds, with versions and what each is for.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
table=$root/scripts/runtime.tsv
# Raised whenever this script lays the folder out differently, so that a
# folder filled the old way is not taken for a new one.
LAYOUT=1
home=${TAVIK_RUNTIME_HOME:-${XDG_CACHE_HOME:-$HOME/.cache}/tavik/runtime}
key=$( (cat "$table"; echo "layout $LAYOUT") | sha256sum | cut -c1-16)
dir=$home/$key

KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
MULTIARCH=x86_64-linux-gnu
LOADER=ld-linux-x86-64.so.2

say() { echo "install-deps: $*" >&2; }
die() { say "$*"; exit 1; }

# The Debian archive the system's bookworm entries name (a mirror or a
# package cache serves trixie and sid as well); deb.debian.org otherwise.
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
  done | head -n 1 | grep . && return 0
  echo http://deb.debian.org/debian
}

# A private APT configuration: its own sources, lists, cache and an empty
# package status, so the system's dpkg status, sources and pins are neither
# read for decisions nor changed. The system's apt.conf.d still applies
# (proxies). Shared by every folder, so its lists are fetched once a run.
private_apt() {
  local apt=$home/apt
  mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/sources.d" "$apt/preferences.d"
  : >"$apt/status"
  : >"$apt/preferences"
  local archive
  archive=$(debian_archive)
  cat >"$apt/sources.list" <<SOURCES
deb [signed-by=$KEYRING] $archive trixie main
deb-src [signed-by=$KEYRING] $archive trixie main
deb [signed-by=$KEYRING check-valid-until=no] $archive sid main
SOURCES
  cat >"$apt/apt.conf" <<CONF
Dir::State "$apt";
Dir::State::Lists "$apt/lists";
Dir::State::status "$apt/status";
Dir::Cache "$apt";
Dir::Cache::archives "$apt/archives";
Dir::Cache::pkgcache "$apt/pkgcache.bin";
Dir::Cache::srcpkgcache "$apt/srcpkgcache.bin";
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.d";
Dir::Etc::Preferences "$apt/preferences";
Dir::Etc::PreferencesParts "$apt/preferences.d";
APT::Architecture "amd64";
APT::Architectures { "amd64"; };
APT::Default-Release "";
Acquire::Languages "none";
APT::Sandbox::User "$(id -un)";
CONF
  export APT_CONFIG=$apt/apt.conf
  if ! apt-get update -qq >/dev/null; then
    die "could not read the Debian archive at $archive for trixie and sid (offline?); the build needs the private runtime folder"
  fi
}

# Downloads NAME at VERSION from SUITE into the current folder, or SUITE's
# current version when the archive no longer serves that one; prints the
# version taken.
download_deb() {
  local name=$1 version=$2 suite=$3
  if apt-get download -qq "$name=$version" >/dev/null 2>&1; then
    echo "$version"
    return
  fi
  apt-get download -qq "$name/$suite" >/dev/null || die "$suite has no package $name"
  local taken
  taken=$(apt-cache -o APT::Default-Release="$suite" policy "$name" | awk '/Candidate:/ {print $2}')
  say "$suite now serves $name $taken (scripts/runtime.tsv was tested with $version)"
  echo "$taken"
}

# Fetches the registry tarball of NAME@VERSION (with curl, so that a
# machine without Node.js can fill the folder), checks it against INTEGRITY
# and puts TAKE (a file or folder inside it) at RT/INTO; the package's
# LICENSE goes to RT/share/doc/NAME/copyright. The registry is npm's default
# or NPM_CONFIG_REGISTRY.
fetch_npm() {
  local name=$1 version=$2 integrity=$3 take=$4 into=$5 rt=$6 work=$7
  local registry=${NPM_CONFIG_REGISTRY:-https://registry.npmjs.org/}
  local tarball=$work/$name-$version.tgz
  curl -fsSL --proto =https --retry 3 -o "$tarball" "${registry%/}/$name/-/$name-$version.tgz" ||
    die "the npm registry did not serve $name@$version"
  local digest
  digest="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
  [ "$digest" = "$integrity" ] || die "$name@$version does not match its digest in scripts/runtime.tsv"
  local unpacked=$work/npm-$name
  mkdir -p "$unpacked" "$(dirname "$rt/$into")"
  tar -xzf "$tarball" -C "$unpacked"
  cp -a "$unpacked/$take" "$rt/$into"
  if [ -f "$unpacked/package/LICENSE" ]; then
    mkdir -p "$rt/share/doc/$name"
    cp "$unpacked/package/LICENSE" "$rt/share/doc/$name/copyright"
  fi
  rm -rf "$tarball" "$unpacked"
}

# npm and npx as programs that run on the folder's Node.js, with it first
# on the PATH of the scripts they run (the page's build tools start with
# "#!/usr/bin/env node").
write_npm_wrappers() {
  local rt=$1 tool
  for tool in npm npx; do
    cat >"$rt/node/bin/$tool" <<WRAPPER
#!/bin/sh
bin=\$(dirname "\$(readlink -f "\$0")")
PATH="\$bin:\$PATH"
export PATH
exec "\$bin/node" "\$bin/../lib/node_modules/npm/bin/$tool-cli.js" "\$@"
WRAPPER
    chmod 0755 "$rt/node/bin/$tool"
  done
}

build_webrtc_source() {
  local version=$1 suite=$2 rt=$3 work=$4
  local src=$work/src
  mkdir -p "$src"
  (
    cd "$src"
    if ! apt-get source -qq --download-only "webrtc-audio-processing=$version" >/dev/null 2>&1; then
      apt-get source -qq --download-only "webrtc-audio-processing/$suite" >/dev/null ||
        die "$suite has no source package webrtc-audio-processing"
      say "$suite now serves webrtc-audio-processing $(ls ./*.dsc | sed 's/.*_//; s/\.dsc$//') (scripts/runtime.tsv was tested with $version)"
    fi
    # The files were checked against the archive's signed index by APT.
    dpkg-source --no-check -x ./*.dsc tree >/dev/null
  )
  # Debian's own build flags (hardened, every symbol defined) without the
  # debug information, which would be stripped at once.
  CFLAGS="$(dpkg-buildflags --get CFLAGS | sed 's/-g //')" CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS | sed 's/-g //')" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,-O1 -Wl,-z,defs" \
    meson setup --prefix="$dir" --libdir=lib --buildtype=plain "$work/webrtc-build" "$src/tree" >"$work/webrtc.log" ||
    { cat "$work/webrtc.log" >&2; die "webrtc-audio-processing did not configure"; }
  ninja -C "$work/webrtc-build" ${TAVIK_BUILD_JOBS:+-j "$TAVIK_BUILD_JOBS"} >>"$work/webrtc.log" ||
    { tail -n 40 "$work/webrtc.log" >&2; die "webrtc-audio-processing did not build"; }
  DESTDIR=$work/webrtc-install meson install --strip -C "$work/webrtc-build" >>"$work/webrtc.log"
  cp -a "$work/webrtc-install$dir/." "$rt/"
  # The echo canceller is all Tavik uses of it.
  rm -f "$rt"/lib/libwebrtc-audio-coding-1.so* "$rt/lib/pkgconfig/webrtc-audio-coding-1.pc"
  rm -rf "$rt/include/webrtc-audio-coding-1"
  mkdir -p "$rt/share/doc/webrtc-audio-processing"
  cp "$src/tree/debian/copyright" "$rt/share/doc/webrtc-audio-processing/copyright"
  ls "$src"/*.dsc | sed 's/.*_//; s/\.dsc$//'
}

# A package's licence, into share/doc/NAME/copyright. The gcc runtime
# packages point their doc folder at their base package (gcc-16-base, same
# version), which holds the file; it is fetched for that file alone.
copy_copyright() {
  local name=$1 version=$2 extracted=$3 rt=$4 debs=$5
  local doc=$extracted/usr/share/doc/$name
  # The base package of an earlier row may have brought it already.
  if [ -L "$doc" ] && [ ! -f "$doc/copyright" ]; then
    local base
    base=$(basename "$(readlink "$doc")")
    (cd "$debs" && apt-get download -qq "$base=$version" >/dev/null) || die "the archive has no $base $version for the licence of $name"
    dpkg-deb -x "$debs/${base}"_*.deb "$extracted"
    rm -f "$debs/${base}"_*.deb
  fi
  if [ -f "$doc/copyright" ]; then
    mkdir -p "$rt/share/doc/$name"
    cp "$doc/copyright" "$rt/share/doc/$name/"
  fi
}

# Debian's .pc files name /usr; these name the folder.
rewrite_pkgconfig() {
  local file=$1
  sed -i \
    -e "s|^prefix=.*|prefix=$dir|" \
    -e "s|^exec_prefix=.*|exec_prefix=\${prefix}|" \
    -e "s|^libdir=.*|libdir=\${prefix}/lib|" \
    -e "s|^includedir=/usr/include|includedir=\${prefix}/include|" \
    -e "s|^includedir=\${prefix}/include|includedir=\${prefix}/include|" \
    "$file"
}

fill() {
  if [ -f "$dir/.complete" ]; then return; fi
  mkdir -p "$home"
  exec 9>"$home/.lock"
  flock 9
  # Another build may have filled it while this one waited.
  if [ -f "$dir/.complete" ]; then return; fi
  [ "$(dpkg --print-architecture)" = amd64 ] || die "the private runtime folder is made for amd64 only"
  say "filling Tavik's private runtime folder $dir (ggml, whisper.cpp, llama.cpp, ONNX Runtime, webrtc-audio-processing, RNNoise, the C library and C++ runtime they need, and Node.js for the page's build); the system is not changed"
  # Global: the exit trap outlives this function.
  fill_work=$(mktemp -d "$home/.fill.XXXXXX")
  local work=$fill_work
  trap 'rm -rf "$fill_work"' EXIT
  local rt=$work/rt debs=$work/debs extracted=$work/x
  mkdir -p "$rt/lib/ggml" "$rt/lib/pkgconfig" "$rt/include" "$rt/share/doc" "$debs" "$extracted"
  printf 'component\tversion\tfrom\tuse\n' >"$work/manifest"

  private_apt
  local kind name version suite use check take into
  # Every tested version in one download; one by one only when the archive
  # has moved past one of them.
  local tested=()
  while IFS=$'\t' read -r kind name version suite use check take into; do
    if [ "$kind" = deb ]; then tested+=("$name=$version"); fi
  done <"$table"
  local all_tested=false
  if (cd "$debs" && apt-get download -qq "${tested[@]}" >/dev/null 2>&1); then
    all_tested=true
  else
    rm -f "$debs"/*.deb
  fi
  local glibc_files=()
  while IFS=$'\t' read -r kind name version suite use check take into; do
    case "$kind" in
      '' | '#'*) continue ;;
      deb)
        local taken=$version
        if ! $all_tested; then taken=$(cd "$debs" && download_deb "$name" "$version" "$suite"); fi
        local file
        file=$(ls "$debs"/"${name}"_*.deb)
        dpkg-deb -x "$file" "$extracted"
        if [ "$name" = libc6 ]; then
          mapfile -t glibc_files < <(dpkg-deb -c "$file" | awk '{print $6}' | sed -n "s|^\./usr/lib/$MULTIARCH/\([^/]*\.so[.0-9]*\)$|\1|p")
        fi
        copy_copyright "$name" "$taken" "$extracted" "$rt" "$debs"
        rm -f "$file"
        printf '%s\t%s\tDebian %s\t%s\n' "$name" "$taken" "$suite" "$use" >>"$work/manifest"
        ;;
      npm) ;;
      source) ;;
      *) die "scripts/runtime.tsv: unknown kind '$kind'" ;;
    esac
  done <"$table"

  # The shared libraries, flat in lib/; ggml's back ends in lib/ggml/.
  local libs=$extracted/usr/lib/$MULTIARCH
  find "$libs" -maxdepth 1 \( -type f -o -type l \) -name '*.so*' -exec cp -a {} "$rt/lib/" \;
  cp -a "$libs/ggml/backends0/." "$rt/lib/ggml/"
  cp -a "$extracted/usr/include/." "$rt/include/"
  local pc
  for pc in ggml whisper llama rnnoise; do
    cp "$libs/pkgconfig/$pc.pc" "$rt/lib/pkgconfig/"
    rewrite_pkgconfig "$rt/lib/pkgconfig/$pc.pc"
  done
  # What no Tavik program loads, and what would need more than the folder
  # holds (llama.cpp's common helpers need OpenSSL 3.3): left out.
  rm -f "$rt"/lib/libllama-common.so* "$rt"/lib/libmtmd.so* "$rt"/lib/libparakeet.so* "$rt"/lib/*.a \
    "$rt"/include/mtmd*.h "$rt"/include/parakeet.h
  # Debian's llama.cpp looks for its siblings in /usr; here they are beside
  # it. The C library's own files are left as Debian built them.
  local lib
  for lib in "$rt"/lib/*.so*; do
    [ -f "$lib" ] && [ ! -L "$lib" ] || continue
    if printf '%s\n' "${glibc_files[@]}" | grep -qx "$(basename "$lib")"; then continue; fi
    if [ -n "$(patchelf --print-rpath "$lib" 2>/dev/null)" ]; then
      patchelf --set-rpath '$ORIGIN' "$lib"
    fi
  done
  [ -f "$rt/lib/$LOADER" ] || die "the C library package holds no $LOADER"

  while IFS=$'\t' read -r kind name version suite use check take into; do
    case "$kind" in
      npm)
        fetch_npm "$name" "$version" "$check" "$take" "$into" "$rt" "$work"
        printf '%s\t%s\tnpm registry\t%s\n' "$name" "$version" "$use" >>"$work/manifest"
        ;;
      source)
        say "building $name from Debian's source package (about a minute and a half on two cores)"
        local built
        built=$(build_webrtc_source "$version" "$suite" "$rt" "$work")
        printf '%s\t%s\tDebian %s source, built here\t%s\n' "$name" "$built" "$suite" "$use" >>"$work/manifest"
        ;;
    esac
  done <"$table"

  # ONNX Runtime's own build for Linux needs only glibc 2.28; its C and C++
  # API headers and its licence come from Debian's package above.
  if [ -f "$rt/lib/libonnxruntime.so.1" ]; then
    ln -sf libonnxruntime.so.1 "$rt/lib/libonnxruntime.so"
    mkdir -p "$rt/share/doc/onnxruntime-node"
    cp "$rt/share/doc/libonnxruntime-dev/copyright" "$rt/share/doc/onnxruntime-node/copyright"
    local ort_version
    ort_version=$(awk -F'\t' '$2 == "onnxruntime-node" {print $3}' "$table")
    cat >"$rt/lib/pkgconfig/libonnxruntime.pc" <<PC
prefix=$dir
libdir=\${prefix}/lib
includedir=\${prefix}/include/onnxruntime

Name: onnxruntime
Description: ONNX Runtime (the upstream build from the npm package onnxruntime-node)
Version: $ort_version
Libs: -L\${libdir} -lonnxruntime
Cflags: -I\${includedir}
PC
  fi
  if [ -d "$rt/node/lib/node_modules/npm" ]; then write_npm_wrappers "$rt"; fi

  # Only the libraries Tavik's programs load stay.
  rm -rf "$rt/lib/cmake" "$rt/share/doc/libonnxruntime-dev"
  local bytes
  bytes=$(du -sb "$rt" | cut -f1)
  printf 'total\t%s MB\t\t\n' "$((bytes / 1000000))" >>"$work/manifest"
  mv "$work/manifest" "$rt/manifest.tsv"
  touch "$rt/.complete"
  rm -rf "$dir"
  mv "$rt" "$dir"
  say "the private runtime folder is filled: $((bytes / 1000000)) MB in $dir"
}

case "${1:-}" in
  dir) echo "$dir" ;;
  fill) fill ;;
  list)
    [ -f "$dir/.complete" ] || die "the private runtime folder $dir is not filled yet (scripts/install-deps.sh fills it)"
    column -t -s $'\t' "$dir/manifest.tsv"
    ;;
  *)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
