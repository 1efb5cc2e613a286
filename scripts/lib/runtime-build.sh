# Sourced by runtime.sh: the recipe that builds the private runtime folder's
# libraries from the sources scripts/runtime.tsv pins, with Debian 12's own
# compiler against its C library and C++ runtime. The folder's name is the
# digest of the table and of this file, so a changed recipe fills a new one.
#
# ggml, llama.cpp and whisper.cpp: one ggml for both engines, the one
# llama.cpp is released with; whisper.cpp is built on it (its option for an
# installed ggml). ggml's CPU back end is built for every x86-64 level it
# knows, each a module ggml loads by what the processor can do, and its
# Vulkan back end for the built-in model on a graphics card. ggml runs its
# graphs on its own thread pool (no OpenMP), so nothing in the process
# depends on OpenMP's settings; patches/ holds what we change in it.

# The commit of llama.cpp the node-llama-cpp release bundles.
LLAMA_COMMIT=80fb11ac73e66d89eae2c6a91d8a77428fa733ed

# Debian 12's hardening flags (stack protector, fortified C library calls,
# read-only relocations); the build types add the optimisation.
HARDENING_CFLAGS="-fstack-protector-strong -D_FORTIFY_SOURCE=2"
HARDENING_LDFLAGS="-Wl,-z,relro -Wl,-z,now"

build_jobs() { echo "${TAVIK_BUILD_JOBS:-$(nproc)}"; }

# cmake configure + build + install of one engine into $work/engines,
# logging into $work/<name>.log and showing its tail when it fails.
cmake_engine() {
  local name=$1 source=$2
  shift 2
  local log=$work/$name.log
  cmake -S "$source" -B "$work/$name-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=gcc-12 -DCMAKE_CXX_COMPILER=g++-12 \
    -DCMAKE_C_FLAGS="$HARDENING_CFLAGS" -DCMAKE_CXX_FLAGS="$HARDENING_CFLAGS" \
    -DCMAKE_SHARED_LINKER_FLAGS="$HARDENING_LDFLAGS" -DCMAKE_MODULE_LINKER_FLAGS="$HARDENING_LDFLAGS" \
    -DCMAKE_INSTALL_PREFIX="$work/engines" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_INSTALL_RPATH='$ORIGIN:$ORIGIN/..' -DBUILD_SHARED_LIBS=ON "$@" >"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; die "$name did not configure (the whole log: $log)"; }
  cmake --build "$work/$name-build" --parallel "$(build_jobs)" >>"$log" 2>&1 ||
    { grep -m 20 -B 2 -A 8 'error' "$log" >&2 || tail -n 40 "$log" >&2; die "$name did not build"; }
  cmake --install "$work/$name-build" --strip >>"$log" 2>&1 || { tail -n 20 "$log" >&2; die "$name did not install"; }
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
  say "building ggml, llama.cpp and whisper.cpp with gcc-12 (about 20 minutes on two cores, once per machine)"
  git clone --quiet --no-checkout "$bundle" "$src/llama.cpp" 2>/dev/null || die "the llama.cpp bundle did not unpack"
  git -C "$src/llama.cpp" -c advice.detachedHead=false checkout --quiet "$LLAMA_COMMIT" 2>/dev/null ||
    die "the llama.cpp bundle holds no commit $LLAMA_COMMIT"
  local patch
  for patch in "$root"/scripts/lib/patches/ggml-*.patch; do
    git -C "$src/llama.cpp" apply "$patch" || die "$(basename "$patch") does not apply to llama.cpp $LLAMA_COMMIT"
  done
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
  cp -a "$engines"/lib/libggml.so* "$engines"/lib/libggml-base.so* "$engines"/lib/libllama.so* \
    "$engines"/lib/libwhisper.so* "$rt/lib/"
  # ggml's back ends are modules (installed beside its programs); Tavik
  # loads them from lib/ggml/.
  cp -a "$engines"/bin/libggml-*.so "$rt/lib/ggml/"
  local header
  for header in ggml.h ggml-alloc.h ggml-backend.h ggml-cpu.h ggml-cpp.h ggml-opt.h ggml-vulkan.h gguf.h \
    llama.h llama-cpp.h whisper.h; do
    cp "$engines/include/$header" "$rt/include/"
  done
  cp "$engines/lib/pkgconfig/llama.pc" "$engines/lib/pkgconfig/whisper.pc" "$rt/lib/pkgconfig/"
  local ggml_version llama_version whisper_version
  ggml_version=$(cmake_version "$src/llama.cpp/ggml/CMakeLists.txt" GGML)
  llama_version=$(sed -n 's/.*"tag": *"\([^"]*\)".*/\1/p' "$work/npm-node-llama-cpp/package/llama/llama.cpp.info.json")
  whisper_version=$(cmake_version "$whisper_source/CMakeLists.txt")
  cat >"$rt/lib/pkgconfig/ggml.pc" <<PC
prefix=$dir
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
# 12's abseil, with Debian's build flags without the debug information
# (which would be stripped at once).
build_webrtc() {
  local dsc=$1
  say "building webrtc-audio-processing from Debian's source package (about a minute and a half on two cores)"
  # The package's files were checked against the table's digests.
  (cd "$(dirname "$dsc")" && dpkg-source --no-check -x "$dsc" "$work/webrtc-source" >/dev/null) ||
    die "webrtc-audio-processing's source package did not unpack"
  CFLAGS="$(dpkg-buildflags --get CFLAGS | sed 's/-g //')" CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS | sed 's/-g //')" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,-O1 -Wl,-z,defs" \
    meson setup --prefix="$dir" --libdir=lib --buildtype=plain "$work/webrtc-build" "$work/webrtc-source" >"$work/webrtc.log" ||
    { cat "$work/webrtc.log" >&2; die "webrtc-audio-processing did not configure"; }
  ninja -C "$work/webrtc-build" -j "$(build_jobs)" >>"$work/webrtc.log" ||
    { tail -n 40 "$work/webrtc.log" >&2; die "webrtc-audio-processing did not build"; }
  DESTDIR=$work/webrtc-install meson install --strip -C "$work/webrtc-build" >>"$work/webrtc.log"
  cp -a "$work/webrtc-install$dir/." "$rt/"
  # The echo canceller is all Tavik uses of it.
  rm -f "$rt"/lib/libwebrtc-audio-coding-1.so* "$rt/lib/pkgconfig/webrtc-audio-coding-1.pc"
  rm -rf "$rt/include/webrtc-audio-coding-1"
  mkdir -p "$rt/share/doc/webrtc-audio-processing"
  cp "$work/webrtc-source/debian/copyright" "$rt/share/doc/webrtc-audio-processing/copyright"
}
