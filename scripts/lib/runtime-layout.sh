# Sourced by runtime.sh: how the folder is laid out from the table's files
# and the recipe's build. Its code is part of the folder's key (its
# comments are not): a change here fills a new folder.
#
# runtime.sh work WORK runs fill_work in a session of its own: it leaves
# the whole folder in WORK/rt, which runtime.sh fill then puts in place.

manifest_row() { printf '%s\t%s\t%s\t%s\t%s\n' "$@" >>"$work/manifest"; }

# cp that stops the fill when it fails (a full disk, say), naming what it
# could not put in place and why (copy_failed).
put() {
  local said
  said=$(cp "$@" 2>&1) || copy_failed "${*: -2:1}" "$said"
}

# Copies what find FROM TESTS... finds into the folder's INTO; a copy that
# fails stops the fill (find -exec ... + reports the failure).
put_found() {
  local from=$1 into=$2 said
  shift 2
  [ -d "$from" ] || return 0
  said=$(find "$from" "$@" -exec cp -a -t "$into" {} + 2>&1) || copy_failed "the files of $from" "$said"
}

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
  local x=$work/x/$name said
  mkdir -p "$x"
  said=$(dpkg-deb -x "$file" "$x" 2>&1) || copy_failed "the files of $(basename "$file")" "$said"
  local libs=$x/usr/lib/$MULTIARCH
  if [ "$use" = program ]; then
    put_found "$libs" "$rt/lib/" -maxdepth 1 \( -type f -o -type l \) -name '*.so.*'
  else
    if [ -d "$x/usr/include" ]; then put -a "$x/usr/include/." "$rt/include/"; fi
    put_found "$libs" "$rt/lib/" -maxdepth 1 -type l -name '*.so'
    put_found "$libs/pkgconfig" "$rt/lib/pkgconfig/" -maxdepth 1 -type f -name '*.pc'
  fi
  if [ -f "$x/usr/share/doc/$name/copyright" ] && [ ! -L "$x/usr/share/doc/$name" ]; then
    mkdir -p "$rt/share/doc/$name"
    put "$x/usr/share/doc/$name/copyright" "$rt/share/doc/$name/"
  fi
}

# An npm row: its tarball unpacked into $work/npm-NAME; a program or build
# row puts TAKE at INTO in the folder, with the package's LICENSE.
place_npm() {
  local name=$1 use=$2 file=$3 take=$4 into=$5
  local unpacked=$work/npm-$name said
  mkdir -p "$unpacked"
  said=$(tar -xzf "$file" -C "$unpacked" 2>&1) || copy_failed "the files of $(basename "$file")" "$said"
  [ -e "$unpacked/$take" ] || die "$name's tarball holds no $take"
  [ "$use" = source ] && return
  mkdir -p "$(dirname "$rt/$into")"
  put -a "$unpacked/$take" "$rt/$into"
  if [ -f "$unpacked/package/LICENSE" ]; then
    mkdir -p "$rt/share/doc/$name"
    put "$unpacked/package/LICENSE" "$rt/share/doc/$name/copyright"
  fi
  rm -rf "$unpacked"
}

# npm and npx as programs that run on the folder's Node.js, with it first
# on the PATH of the scripts they run (the page's build tools start with
# "#!/usr/bin/env node"). A file is written afresh, never into one a copy
# lent by a hard link.
write_npm_wrappers() {
  local tool
  for tool in npm npx; do
    rm -f "$rt/node/bin/$tool"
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
    put --remove-destination "$rt/share/doc/libonnxruntime-dev/copyright" "$rt/share/doc/onnxruntime-node/copyright"
  fi
  rm -f "$rt/lib/pkgconfig/libonnxruntime.pc"
  cat >"$rt/lib/pkgconfig/libonnxruntime.pc" <<PC
prefix=/usr
libdir=\${prefix}/lib
includedir=\${prefix}/include/onnxruntime

Name: onnxruntime
Description: ONNX Runtime (the upstream build from the npm package onnxruntime-node)
Version: $(table_rows | awk -F'\t' '$2 == "onnxruntime-node" {print $3; exit}')
Libs: -L\${libdir} -lonnxruntime
Cflags: -I\${includedir}
PC
}

# A row whose file goes into the folder (the others are the recipe's).
in_folder() {
  local kind=$1 use=$2
  case "$kind:$use" in
    npm:source) return 1 ;;
    npm:*) return 0 ;;
    deb:program | deb:headers) return 0 ;;
    *) return 1 ;;
  esac
}

# The copy's manifest line of component NAME.
copy_line() { awk -F'\t' -v n="$1" 'NR > 1 && $1 == n {print; found = 1; exit} END {exit !found}' "$copy_manifest"; }

fill_work() {
  work=$1
  rt=$work/rt
  files=$work/files
  umask 022
  mkdir -p "$files"
  printf 'component\tversion\tfrom\tuse\tdigest\n' >"$work/manifest"
  local kind name version from use digest path into file missing=" "
  if take_copy "$rt"; then
    say "taking the private runtime folder $dir from $copy_taken, which holds it (the same key), each file checked against its digest"
    while IFS=$'\t' read -r kind name version from use digest path into _; do
      if in_folder "$kind" "$use" && ! copy_line "$name" >/dev/null; then missing+="$name "; fi
    done < <(table_rows)
  else
    say "filling Tavik's private runtime folder $dir (ggml, whisper.cpp and llama.cpp built here, ONNX Runtime, webrtc-audio-processing, RNNoise, and Node.js for the page's build); the system is not changed"
  fi
  mkdir -p "$rt/lib/ggml" "$rt/lib/pkgconfig" "$rt/include" "$rt/share/doc"

  # Every file first (only those a copy lacks, when there is one): a file
  # that is missing or wrong stops the fill before anything is built.
  if [ -n "$copy_taken" ]; then only_rows=$missing; fi
  fetch_all
  only_rows=""
  # What an earlier Tavik's private APT configuration kept beside the
  # folders (its lists and downloads); nothing reads it any more.
  rm -rf "$home/apt"

  while IFS=$'\t' read -r kind name version from use digest path into _; do
    if [ -n "$copy_taken" ]; then
      in_folder "$kind" "$use" || continue
      if copy_line "$name" >>"$work/manifest"; then continue; fi
    fi
    file=$(row_file "$kind" "$name" "$version" "$path")
    case "$kind:$use" in
      deb:program | deb:headers) place_deb "$name" "$use" "$file" ;;
      npm:*) place_npm "$name" "$use" "$file" "$path" "$into" ;;
    esac
    if in_folder "$kind" "$use"; then manifest_row "$name" "$version" "$from" "$use" "$digest"; fi
  done < <(table_rows)

  if [ -n "$copy_taken" ]; then
    # What the recipe built, as the copy lists it.
    local placed=" "
    while IFS=$'\t' read -r kind name version from use digest path into _; do
      if in_folder "$kind" "$use"; then placed+="$name "; fi
    done < <(table_rows)
    awk -F'\t' -v placed="$placed" 'NR > 1 && $1 != "total" && !index(placed, " " $1 " ")' "$copy_manifest" \
      >>"$work/manifest"
    rm -f "$copy_manifest"
  else
    clear_build_environment
    build_from_sources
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
}
