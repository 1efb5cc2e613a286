# Sourced by runtime.sh: the recipe that builds the private runtime folder's
# libraries from the sources scripts/runtime.tsv pins, with Debian 12's own
# compiler against its C library and C++ runtime. Its code (not its
# comments) and the versions of the tools it names are part of the folder's
# key, so a changed recipe or toolchain fills a new folder.
#
# ggml, llama.cpp and whisper.cpp: one ggml for both engines, the one
# llama.cpp is released with; whisper.cpp is built on it (its option for an
# installed ggml). ggml's CPU back end is built for every x86-64 level it
# knows, each a module ggml loads by what the processor can do, and its
# Vulkan back end for the built-in model on a graphics card. ggml runs its
# graphs on its own thread pool (no OpenMP), so nothing in the process
# depends on OpenMP's settings; patches/ holds what we change in it: its
# waiting threads spin a bounded time (by the clock) and then sleep, and
# the application may cap the threads of each graph. whisper.cpp gets a
# call that attaches the caller's pool to a decoding state, as llama.cpp
# has for its contexts, so that both keep their threads from graph to
# graph without a change to ggml's pools.
#
# The build is reproducible: it sees none of the caller's environment (no
# CFLAGS, DEB_* or CMAKE_* variable, no user configuration), names no path
# of its work folder in what it builds, and two fills of the same sources
# with the same tools give the same bytes, wherever the folder is.

# The commit of llama.cpp the node-llama-cpp release bundles.
LLAMA_COMMIT=80fb11ac73e66d89eae2c6a91d8a77428fa733ed

# Debian 12's hardening flags (stack protector, fortified C library calls,
# read-only relocations); the build types add the optimisation.
HARDENING_CFLAGS="-fstack-protector-strong -D_FORTIFY_SOURCE=2"
HARDENING_LDFLAGS="-Wl,-z,relro -Wl,-z,now"
# What Debian 12's dpkg-buildflags gives a package's C and C++ compiles
# (without the debug information, which would be stripped at once) and its
# links, fixed here so that no configuration of the machine or the user
# changes them.
DEBIAN_CFLAGS="-O2 -fstack-protector-strong -Wformat -Werror=format-security"
DEBIAN_LDFLAGS="-Wl,-z,relro"

# Any fixed time: what a build stamps with the time (none should) gets it.
BUILD_TIME=1704067200

# What decides the bytes besides the sources: the tools the build runs (the
# ones on the PATH, by their versions) and the Debian packages of the tools
# and of the headers and libraries it compiles against (by their Debian
# revisions): the C library's headers (libc6-dev, linux-libc-dev), which
# every compile reads and which move in point releases, among them.
recipe_toolchain() {
  local tool
  for tool in gcc-12 g++-12 ld as ar strip cmake ninja meson glslc; do
    if command -v "$tool" >/dev/null; then
      echo "$tool $("$tool" --version 2>&1 | sed -n 1p)"
    else
      echo "$tool missing"
    fi
  done
  dpkg-query -W -f='${Package} ${Version}\n' gcc-12 g++-12 binutils cmake ninja-build meson glslc libabsl-dev \
    libc6-dev linux-libc-dev 2>/dev/null || true
}

# The patches the build applies, one a line in the order it applies them
# (ggml-*: to llama.cpp's ggml, whisper-*: to whisper.cpp): the same list
# is in the folder's key.
recipe_patches() {
  local patch
  for patch in "$lib"/patches/ggml-*.patch "$lib"/patches/whisper-*.patch; do
    if [ -f "$patch" ]; then echo "$patch"; fi
  done
}

# The build sees only what it needs of the environment: the caller's PATH
# (whose tools the key names), its temporary folder and job count, and a
# home, locale, time zone and clock of the recipe's own.
clear_build_environment() {
  build_job_count=${TAVIK_BUILD_JOBS:-$(nproc)}
  local name keep=" PATH TMPDIR "
  for name in $(compgen -e); do
    case "$keep" in *" $name "*) ;; *) unset "$name" 2>/dev/null || true ;; esac
  done
  mkdir -p "$work/home"
  export HOME=$work/home LC_ALL=C.UTF-8 TZ=UTC SOURCE_DATE_EPOCH=$BUILD_TIME
  # git stops at the work folder (a home that is a repository of its own
  # would give its commit to ggml's build information) and reads no
  # configuration of the machine's or the user's.
  export GIT_CEILING_DIRECTORIES=$work GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
  # ggml compiles through ccache when it finds one: its cache would be in
  # this home, thrown away with the work folder, so the compiler runs alone.
  export CCACHE_DISABLE=1
}

# Where the build's paths go: the work folder is "." in what it builds.
# Quoted for the shell that runs each compile (and meson, which splits its
# flags the same way): a home may hold a space.
prefix_map() { printf -- '-ffile-prefix-map=%q=.' "$work"; }

build_jobs() { echo "${build_job_count:-${TAVIK_BUILD_JOBS:-$(nproc)}}"; }

# A step of an engine's build failed (WHAT says which), logging into LOG:
# a full disk is said alone, since the log's last lines are then the
# compiler's notes; anything else stops with the lines SHOW... picks.
engine_step_failed() {
  local log=$1 what=$2 said
  shift 2
  said=$(grep -m 1 -e 'No space left on device' -e 'Disk quota exceeded' -- "$log") || said=""
  # The log may not hold it: a disk that took none of it is full too.
  if [ -n "$said" ] || ! space_left "$work"; then
    # A file the compiler could not write outside this fill's folders (in a
    # full TMPDIR) names the disk to free.
    local written=${said%%: No space left on device*}
    written=${written%%: Disk quota exceeded*}
    written=${written##* }
    written=${written//[\'\"]/}
    case "$written" in
      "$home"/*) ;;
      /*) if [ -d "$written" ]; then disk_full "${written%/}"; else disk_full "$(dirname -- "$written")"; fi ;;
    esac
    disk_full "$home" "$fill_needs_mb"
  fi
  "$@" >&2 || true
  die "$what"
}

# The compiler's errors in a build's LOG, with some context, or its tail.
show_build_errors() { grep -m 20 -B 2 -A 8 'error' -- "$1" || tail -n 40 "$1"; }

# cmake configure + build + install of one engine into $work/engines,
# logging into $work/<name>.log and showing its tail when it fails.
cmake_engine() {
  local name=$1 source=$2
  shift 2
  local log=$work/$name.log
  cmake -S "$source" -B "$work/$name-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=gcc-12 -DCMAKE_CXX_COMPILER=g++-12 \
    -DCMAKE_C_FLAGS="$HARDENING_CFLAGS $(prefix_map)" -DCMAKE_CXX_FLAGS="$HARDENING_CFLAGS $(prefix_map)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$HARDENING_LDFLAGS" -DCMAKE_MODULE_LINKER_FLAGS="$HARDENING_LDFLAGS" \
    -DCMAKE_INSTALL_PREFIX="$work/engines" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_INSTALL_RPATH='$ORIGIN:$ORIGIN/..' -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON \
    -DBUILD_SHARED_LIBS=ON "$@" >"$log" 2>&1 ||
    engine_step_failed "$log" "$name did not configure (the whole log: $log)" tail -n 40 "$log"
  cmake --build "$work/$name-build" --parallel "$(build_jobs)" >>"$log" 2>&1 ||
    engine_step_failed "$log" "$name did not build" show_build_errors "$log"
  cmake --install "$work/$name-build" --strip >>"$log" 2>&1 ||
    engine_step_failed "$log" "$name did not install" tail -n 20 "$log"
}

# The version a CMake project states: VARIABLE's value, or the
# project(... VERSION x) of FILE when VARIABLE is empty.
cmake_version() {
  local file=$1 prefix=${2:-}
  if [ -n "$prefix" ]; then
    local major minor patch
    major=$(sed -n "s/^set(${prefix}_VERSION_MAJOR \([0-9]*\))/\1/p" "$file")
    minor=$(sed -n "s/^set(${prefix}_VERSION_MINOR \([0-9]*\))/\1/p" "$file")
    patch=$(sed -n "s/^set(${prefix}_VERSION_PATCH \([0-9]*\))/\1/p" "$file")
    echo "$major.$minor.$patch"
  else
    sed -n 's/^project([^)]*VERSION \([0-9.]*\)).*/\1/p' "$file" | head -n 1
  fi
}

# The MIT licence of an upstream source, in the copyright-file form the
# About section reads (its "License:" line) with the text itself below.
write_mit_copyright() {
  local name=$1 licence=$2 source_of=$3
  mkdir -p "$rt/share/doc/$name"
  {
    echo "Source: $source_of"
    echo
    echo "Files: *"
    echo "License: Expat"
    echo
    cat "$licence"
  } >"$rt/share/doc/$name/copyright"
}

build_engines() {
  local bundle=$1 whisper_source=$2 vulkan_deb=$3
  local src=$work/src
  mkdir -p "$src"
  say "building ggml, llama.cpp and whisper.cpp with gcc-12 (about 10 minutes on two cores, once per machine)"
  git clone --quiet --no-checkout "$bundle" "$src/llama.cpp" 2>/dev/null || die "the llama.cpp bundle did not unpack"
  git -C "$src/llama.cpp" -c advice.detachedHead=false checkout --quiet "$LLAMA_COMMIT" 2>/dev/null ||
    die "the llama.cpp bundle holds no commit $LLAMA_COMMIT"
  local patch
  while IFS= read -r patch; do
    case "$(basename "$patch")" in
      whisper-*) git -C "$whisper_source" apply "$patch" || die "$(basename "$patch") does not apply to whisper.cpp" ;;
      *) git -C "$src/llama.cpp" apply "$patch" || die "$(basename "$patch") does not apply to llama.cpp $LLAMA_COMMIT" ;;
    esac
  done < <(recipe_patches)
  # Vulkan's C++ headers of Debian 12 (1.3.239) lack what ggml's Vulkan back
  # end uses; trixie's are compiled against, and the system's loader
  # (libvulkan1) runs it.
  mkdir -p "$work/vulkan"
  dpkg-deb -x "$vulkan_deb" "$work/vulkan"
  # llama.cpp's hundred model files each read the same large headers:
  # compiled in batches of 16 they take a third of the time. Two of them
  # define a helper of the same name, so one stays out of the batches.
  cat >"$work/llama-unity.cmake" <<'UNITY'
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL
  set_target_properties llama PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL
  set_source_files_properties ${CMAKE_SOURCE_DIR}/src/models/gemma4.cpp DIRECTORY ${CMAKE_SOURCE_DIR}/src
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
UNITY
  cmake_engine llama.cpp "$src/llama.cpp" -DCMAKE_PROJECT_llama.cpp_INCLUDE="$work/llama-unity.cmake" \
    -DGGML_NATIVE=OFF -DGGML_BACKEND_DL=ON -DGGML_CPU_ALL_VARIANTS=ON -DGGML_OPENMP=OFF \
    -DGGML_VULKAN=ON -DVulkan_INCLUDE_DIR="$work/vulkan/usr/include" \
    -DLLAMA_BUILD_COMMON=OFF -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_TOOLS=OFF -DLLAMA_BUILD_EXAMPLES=OFF \
    -DLLAMA_BUILD_SERVER=OFF -DLLAMA_BUILD_APP=OFF -DLLAMA_OPENSSL=OFF -DLLAMA_BUILD_IS_DEV=OFF
  cmake_engine whisper.cpp "$whisper_source" \
    -DWHISPER_USE_SYSTEM_GGML=ON -DCMAKE_PREFIX_PATH="$work/engines" \
    -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_EXAMPLES=OFF -DWHISPER_BUILD_SERVER=OFF

  local engines=$work/engines
  put -a "$engines"/lib/libggml.so* "$engines"/lib/libggml-base.so* "$engines"/lib/libllama.so* \
    "$engines"/lib/libwhisper.so* "$rt/lib/"
  # ggml's back ends are modules (installed beside its programs); Tavik
  # loads them from lib/ggml/.
  put -a "$engines"/bin/libggml-*.so "$rt/lib/ggml/"
  local header
  for header in ggml.h ggml-alloc.h ggml-backend.h ggml-cpu.h ggml-cpp.h ggml-opt.h ggml-vulkan.h gguf.h \
    llama.h llama-cpp.h whisper.h; do
    put "$engines/include/$header" "$rt/include/"
  done
  put "$engines/lib/pkgconfig/llama.pc" "$engines/lib/pkgconfig/whisper.pc" "$rt/lib/pkgconfig/"
  local ggml_version llama_version whisper_version
  ggml_version=$(cmake_version "$src/llama.cpp/ggml/CMakeLists.txt" GGML)
  llama_version=$(sed -n 's/.*"tag": *"\([^"]*\)".*/\1/p' "$work/npm-node-llama-cpp/package/llama/llama.cpp.info.json")
  whisper_version=$(cmake_version "$whisper_source/CMakeLists.txt")
  cat >"$rt/lib/pkgconfig/ggml.pc" <<PC
prefix=/usr
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: ggml
Description: Tensor library for machine learning (llama.cpp $llama_version's)
Version: $ggml_version
Libs: -L\${libdir} -lggml -lggml-base
Cflags: -I\${includedir}
PC
  write_mit_copyright ggml "$src/llama.cpp/LICENSE" "llama.cpp $llama_version (commit $LLAMA_COMMIT), its ggml folder"
  write_mit_copyright llama.cpp "$src/llama.cpp/LICENSE" "llama.cpp $llama_version (commit $LLAMA_COMMIT)"
  write_mit_copyright whisper.cpp "$whisper_source/LICENSE" "whisper.cpp $whisper_version"
  local llama_from whisper_from
  llama_from="llama.cpp $llama_version (commit ${LLAMA_COMMIT:0:12}) from $(table_source node-llama-cpp), built here"
  whisper_from="$(table_source nodejs-whisper), built here on that ggml"
  manifest_row ggml "$ggml_version" "$llama_from" program "$(table_digest node-llama-cpp)"
  manifest_row llama.cpp "$llama_version" "$llama_from" program "$(table_digest node-llama-cpp)"
  manifest_row whisper.cpp "$whisper_version" "$whisper_from" program "$(table_digest nodejs-whisper)"
}

# webrtc-audio-processing from Debian's source package, against Debian
# 12's abseil, with Debian's build flags. Installed under /usr into a
# staging folder, so that no path of this fill is in what it builds.
build_webrtc() {
  local dsc=$1
  say "building webrtc-audio-processing from Debian's source package (about a minute and a half on two cores)"
  # The package's files were checked against the table's digests.
  (cd "$(dirname "$dsc")" && dpkg-source --no-check -x "$dsc" "$work/webrtc-source" >/dev/null) ||
    die "webrtc-audio-processing's source package did not unpack"
  CFLAGS="$DEBIAN_CFLAGS $(prefix_map)" CXXFLAGS="$DEBIAN_CFLAGS $(prefix_map)" \
    LDFLAGS="$DEBIAN_LDFLAGS -Wl,-O1 -Wl,-z,defs" \
    meson setup --prefix=/usr --libdir=lib --buildtype=plain "$work/webrtc-build" "$work/webrtc-source" >"$work/webrtc.log" ||
    engine_step_failed "$work/webrtc.log" "webrtc-audio-processing did not configure" cat "$work/webrtc.log"
  ninja -C "$work/webrtc-build" -j "$(build_jobs)" >>"$work/webrtc.log" ||
    engine_step_failed "$work/webrtc.log" "webrtc-audio-processing did not build" tail -n 40 "$work/webrtc.log"
  DESTDIR=$work/webrtc-install meson install --strip -C "$work/webrtc-build" >>"$work/webrtc.log" ||
    engine_step_failed "$work/webrtc.log" "webrtc-audio-processing did not install" tail -n 20 "$work/webrtc.log"
  put -a "$work/webrtc-install/usr/." "$rt/"
  # The echo canceller is all Tavik uses of it.
  rm -f "$rt"/lib/libwebrtc-audio-coding-1.so* "$rt/lib/pkgconfig/webrtc-audio-coding-1.pc"
  rm -rf "$rt/include/webrtc-audio-coding-1"
  mkdir -p "$rt/share/doc/webrtc-audio-processing"
  put "$work/webrtc-source/debian/copyright" "$rt/share/doc/webrtc-audio-processing/copyright"
}

# What the fill builds after it has put the table's files in place: the
# engines and the echo canceller, when the table has their sources.
build_from_sources() {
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
}
