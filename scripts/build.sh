#!/usr/bin/env bash
# Shared by scripts/run and scripts/test: installs what is missing,
# configures and builds into build/. Extra arguments go to cmake.
# TAVIK_BUILD_TARGETS (space-separated) builds only those targets and what
# they need; everything otherwise. TAVIK_BUILD_JOBS caps the parallel
# compiles (one per core otherwise).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The runtime folder is for the build that follows, as whoever runs it
# (root too, under sudo).
TAVIK_DEPS_FOR_BUILD=1 "$root/scripts/install-deps.sh"
runtime_dir=$("$root/scripts/lib/runtime.sh" dir)

build_dir="$root/build"
# Warnings are errors for every build: scripts/run and scripts/test share
# build/, and a different setting would recompile the whole tree each time
# one follows the other.
werror=${TAVIK_WERROR:-ON}

# Without a cache of its own (a fresh CI clone), ccache keeps objects in the
# user's cache folder, which outlives the clone.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

# A build made against another runtime folder (an older table) starts
# afresh: pkg-config's answers are cached with the folder's paths in them.
fresh=()
if [ -f "$build_dir/CMakeCache.txt" ] &&
  ! grep -qx "TAVIK_RUNTIME_DIR:PATH=$runtime_dir" "$build_dir/CMakeCache.txt"; then
  fresh=(--fresh)
fi
if [ ! -f "$build_dir/CMakeCache.txt" ] || [ ${#fresh[@]} -gt 0 ]; then
  cmake "${fresh[@]}" -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_C_COMPILER=gcc-12 -DCMAKE_CXX_COMPILER=g++-12 \
    -DTAVIK_RUNTIME_DIR="$runtime_dir" -DTAVIK_WERROR="$werror" "$@"
else
  cmake -S "$root" -B "$build_dir" -DTAVIK_WERROR="$werror" "$@" >/dev/null
fi
targets=()
for target in ${TAVIK_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" --parallel "${TAVIK_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
