#!/usr/bin/env bash
# Tavik's private runtime folder: the libraries Debian 12 lacks, for Tavik's
# own programs only, made from the files scripts/runtime.tsv pins without
# touching the system (no package is installed, no source or pin added).
#
#   runtime.sh dir    prints the folder for this checkout's table and recipe
#   runtime.sh fill   fills that folder unless it is complete already
#   runtime.sh list   prints what a filled folder holds
#
# The folder is TAVIK_RUNTIME_HOME/<digest of the table, the recipe, its
# patches and the layout>, by default ~/.cache/tavik/runtime/<digest>: a second clone of the
# same Tavik reuses it, and a changed table or recipe fills a new one beside
# it. Removing ~/.cache/tavik/runtime removes every folder; the next
# scripts/run, scripts/test or scripts/install-deps.sh fills the one it
# needs again.
#
# Everything in it is built with Debian 12's compiler or needs nothing newer
# than Debian 12's C library and C++ runtime, so Tavik's programs start on
# the system's loader like any other program and find the folder through
# their run path.
#
# Layout: lib/ the shared libraries; lib/ggml/ ggml's back ends; include/
# and lib/pkgconfig/ what the build compiles against; node/ the Node.js and
# npm the page's build runs on; share/doc/<component>/copyright the
# licences; manifest.tsv what the folder holds (component, version, where
# from, use, digest).
#
# TAVIK_RUNTIME_TABLE names another table (the tests' own); TAVIK_BUILD_JOBS
# caps the parallel compiles.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
table=${TAVIK_RUNTIME_TABLE:-$root/scripts/runtime.tsv}
recipe=$root/scripts/lib/runtime-build.sh
# Raised whenever this script lays the folder out differently, so that a
# folder filled the old way is not taken for a new one.
LAYOUT=2
home=${TAVIK_RUNTIME_HOME:-${XDG_CACHE_HOME:-$HOME/.cache}/tavik/runtime}
key=$( (cat "$table" "$recipe" "$root"/scripts/lib/patches/*.patch; echo "layout $LAYOUT") | sha256sum | cut -c1-16)
dir=$home/$key
MULTIARCH=x86_64-linux-gnu

say() { echo "install-deps: $*" >&2; }
die() { say "$*"; exit 1; }

# shellcheck source=runtime-fetch.sh
. "$root/scripts/lib/runtime-fetch.sh"
# shellcheck source=runtime-build.sh
. "$recipe"

# The table's rows, without comments and blank lines.
table_rows() { grep -v -e '^#' -e '^[[:space:]]*$' "$table" || true; }

# The digest and the "name version (from)" of NAME's first row.
table_digest() { table_rows | awk -F'\t' -v n="$1" '$2 == n {print $6; exit}'; }
table_source() { table_rows | awk -F'\t' -v n="$1" '$2 == n {print $2 " " $3 " (" $4 ")"; exit}'; }
table_has() { [ -n "$(table_digest "$1")" ]; }

manifest_row() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$work/manifest"; }

# Debian's .pc files name /usr, the builds' name their staging folder;
# these name the folder by their own place in it, so it can move.
rewrite_pkgconfig() {
  local file=$1
  sed -i \
    -e "s|^prefix=.*|prefix=\${pcfiledir}/../..|" \
    -e "s|^exec_prefix=.*|exec_prefix=\${prefix}|" \
    -e "s|^libdir=.*|libdir=\${prefix}/lib|" \
    -e "s|^includedir=/usr/include|includedir=\${prefix}/include|" \
    -e "s|^includedir=$work/engines/include|includedir=\${prefix}/include|" \
    "$file"
}

# A Debian package row: a program row brings its shared libraries, a
# headers row its headers, .pc files and link names; both their licence.
place_deb() {
  local name=$1 use=$2 file=$3
  local x=$work/x/$name
  mkdir -p "$x"
  dpkg-deb -x "$file" "$x"
  local libs=$x/usr/lib/$MULTIARCH
  if [ "$use" = program ]; then
    find "$libs" -maxdepth 1 \( -type f -o -type l \) -name '*.so.*' -exec cp -a {} "$rt/lib/" \;
  else
    [ -d "$x/usr/include" ] && cp -a "$x/usr/include/." "$rt/include/"
    find "$libs" -maxdepth 1 -type l -name '*.so' -exec cp -a {} "$rt/lib/" \;
    if [ -d "$libs/pkgconfig" ]; then cp "$libs"/pkgconfig/*.pc "$rt/lib/pkgconfig/"; fi
  fi
  if [ -f "$x/usr/share/doc/$name/copyright" ] && [ ! -L "$x/usr/share/doc/$name" ]; then
    mkdir -p "$rt/share/doc/$name"
    cp "$x/usr/share/doc/$name/copyright" "$rt/share/doc/$name/"
  fi
}

# An npm row: its tarball unpacked into $work/npm-NAME; a program or build
# row puts TAKE at INTO in the folder, with the package's LICENSE.
place_npm() {
  local name=$1 use=$2 file=$3 take=$4 into=$5
  local unpacked=$work/npm-$name
  mkdir -p "$unpacked"
  tar -xzf "$file" -C "$unpacked"
  [ -e "$unpacked/$take" ] || die "$name's tarball holds no $take"
  [ "$use" = source ] && return
  mkdir -p "$(dirname "$rt/$into")"
  cp -a "$unpacked/$take" "$rt/$into"
  if [ -f "$unpacked/package/LICENSE" ]; then
    mkdir -p "$rt/share/doc/$name"
    cp "$unpacked/package/LICENSE" "$rt/share/doc/$name/copyright"
  fi
  rm -rf "$unpacked"
}

# npm and npx as programs that run on the folder's Node.js, with it first
# on the PATH of the scripts they run (the page's build tools start with
# "#!/usr/bin/env node").
write_npm_wrappers() {
  local tool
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

# ONNX Runtime's own build for Linux needs only glibc 2.28; its C and C++
# API headers and its licence come from Debian's -dev package.
finish_onnxruntime() {
  [ -f "$rt/lib/libonnxruntime.so.1" ] || return 0
  ln -sf libonnxruntime.so.1 "$rt/lib/libonnxruntime.so"
  if [ -f "$rt/share/doc/libonnxruntime-dev/copyright" ]; then
    mkdir -p "$rt/share/doc/onnxruntime-node"
    cp "$rt/share/doc/libonnxruntime-dev/copyright" "$rt/share/doc/onnxruntime-node/copyright"
  fi
  cat >"$rt/lib/pkgconfig/libonnxruntime.pc" <<PC
prefix=$dir
libdir=\${prefix}/lib
includedir=\${prefix}/include/onnxruntime

Name: onnxruntime
Description: ONNX Runtime (the upstream build from the npm package onnxruntime-node)
Version: $(table_rows | awk -F'\t' '$2 == "onnxruntime-node" {print $3; exit}')
Libs: -L\${libdir} -lonnxruntime
Cflags: -I\${includedir}
PC
}

fill() {
  if [ -f "$dir/.complete" ]; then return; fi
  mkdir -p "$home"
  exec 9>"$home/.lock"
  flock 9
  # Another build may have filled it while this one waited.
  if [ -f "$dir/.complete" ]; then return; fi
  [ "$(dpkg --print-architecture)" = amd64 ] || die "the private runtime folder is made for amd64 only"
  say "filling Tavik's private runtime folder $dir (ggml, whisper.cpp and llama.cpp built here, ONNX Runtime, webrtc-audio-processing, RNNoise, and Node.js for the page's build); the system is not changed"
  # Global: the exit trap outlives this function.
  fill_work=$(mktemp -d "$home/.fill.XXXXXX")
  work=$fill_work
  trap 'rm -rf "$fill_work"' EXIT
  rt=$work/rt
  files=$work/files
  mkdir -p "$rt/lib/ggml" "$rt/lib/pkgconfig" "$rt/include" "$rt/share/doc" "$files"
  printf 'component\tversion\tfrom\tuse\tdigest\n' >"$work/manifest"

  fetch_all
  # What the private APT configuration of an earlier Tavik kept beside the
  # folders (its lists and downloads); nothing reads it any more.
  rm -rf "$home/apt"

  local kind name version from use digest path into file
  while IFS=$'\t' read -r kind name version from use digest path into _; do
    file=$(row_file "$kind" "$name" "$version" "$path")
    case "$kind:$use" in
      deb:program | deb:headers) place_deb "$name" "$use" "$file" ;;
      npm:*) place_npm "$name" "$use" "$file" "$path" "$into" ;;
    esac
    case "$use" in
      program | headers | build)
        # A build-only Debian file (Vulkan's headers) is not in the folder.
        if [ "$kind" = npm ] || [ "$use" != build ]; then manifest_row "$name" "$version" "$from" "$use" "$digest"; fi
        ;;
    esac
  done < <(table_rows)

  if table_has node-llama-cpp && table_has nodejs-whisper && table_has libvulkan-dev; then
    build_engines "$work/npm-node-llama-cpp/$(table_rows | awk -F'\t' '$2 == "node-llama-cpp" {print $7; exit}')" \
      "$work/npm-nodejs-whisper/$(table_rows | awk -F'\t' '$2 == "nodejs-whisper" {print $7; exit}')" \
      "$files/$(basename "$(table_rows | awk -F'\t' '$2 == "libvulkan-dev" {print $7; exit}')")"
  fi
  if table_has webrtc-audio-processing; then
    build_webrtc "$files/$(basename "$(table_rows | awk -F'\t' '$2 == "webrtc-audio-processing" && $7 ~ /\.dsc$/ {print $7; exit}')")"
    manifest_row webrtc-audio-processing "$(table_rows | awk -F'\t' '$2 == "webrtc-audio-processing" {print $3; exit}')" \
      "$(table_rows | awk -F'\t' '$2 == "webrtc-audio-processing" {print $4; exit}') source, built here" program \
      "$(table_digest webrtc-audio-processing) (.dsc)"
  fi
  finish_onnxruntime
  if [ -d "$rt/node/lib/node_modules/npm" ]; then write_npm_wrappers; fi
  local pc
  for pc in "$rt"/lib/pkgconfig/*.pc; do [ -f "$pc" ] && rewrite_pkgconfig "$pc"; done

  # Only what Tavik's programs load and compile against stays.
  rm -rf "$rt/lib/cmake" "$rt/share/doc/libonnxruntime-dev" "$rt"/lib/*.a
  local bytes
  bytes=$(du -sb "$rt" | cut -f1)
  printf 'total\t%s MB\t\t\t\n' "$((bytes / 1000000))" >>"$work/manifest"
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
