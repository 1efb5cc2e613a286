#!/usr/bin/env bash
# Tavik's private runtime folder: the libraries Debian 12 lacks, for Tavik's
# own programs only, made from the files scripts/runtime.tsv pins without
# touching the system (no package is installed, no source or pin added).
#
#   runtime.sh dir    prints the folder for this checkout's table and recipe
#   runtime.sh fill   fills that folder unless it is complete already
#   runtime.sh list   prints what a filled folder holds
#
# The folder is TAVIK_RUNTIME_HOME/<key>, by default
# ~/.cache/tavik/runtime/<key>. The key is a digest of everything that
# decides the folder's bytes and nothing else: the table's rows (not its
# comments), the code that lays the folder out (runtime-layout.sh), the
# recipe that builds it (runtime-build.sh) and its patches, without their
# comments, and the versions of the tools the recipe builds with. A second
# clone of the same Tavik reuses the folder; a changed row, recipe or
# compiler fills a new one beside it. This script's own code (the lock, the
# sweep, the copies) and the download code are not in the key: every file
# they take is checked by its digest.
#
# A fill takes the folder from a copy of the same key when there is one (the
# build tree's build/runtime, an installed Tavik's <prefix>/lib/tavik/runtime;
# TAVIK_RUNTIME_COPIES names others, separated by colons), each file checked
# against the copy's list of digests (files.tsv). A copy is taken only when
# it, everything in it and every folder above it belong to root or this
# user and nobody else may write them, and no link it lists leaves it;
# files of root's are copied, never hard-linked. Otherwise it builds.
# Fills take turns under one lock (TAVIK_RUNTIME_HOME/.lock, which also
# names its holder); the build runs in a session of its own that ends with
# the fill, whatever ends the fill. Under the lock a fill removes the work
# folders of fills that were stopped, and the folders of other keys but the
# one used last.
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
# from, use, digest); files.tsv every file's digest; key the folder's key.
#
# TAVIK_RUNTIME_TABLE names another table and TAVIK_RUNTIME_RECIPE another
# recipe (the tests' own); TAVIK_BUILD_JOBS caps the parallel compiles.
set -euo pipefail
# What the fill reads of its tools' words (APT's answers, the file types
# stat names, a full disk's error) is read in the C locale whatever the
# user's is: under another language APT's "404 Not Found" is still a 404.
# The fill's own messages are English, and so are the tools' words in them.
export LC_ALL=C.UTF-8
unset LANGUAGE
lib=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$lib/../.." && pwd)
table=${TAVIK_RUNTIME_TABLE:-$root/scripts/runtime.tsv}
recipe=${TAVIK_RUNTIME_RECIPE:-$lib/runtime-build.sh}
home=${TAVIK_RUNTIME_HOME:-${XDG_CACHE_HOME:-$HOME/.cache}/tavik/runtime}
MULTIARCH=x86_64-linux-gnu

say() { echo "install-deps: $*" >&2; }
die() { say "$*"; exit 1; }

# The MB free for this user on the file system that holds FOLDER (or the
# nearest folder above it that is there).
free_mb() {
  local folder=$1
  while [ ! -d "$folder" ] && [ "$folder" != / ]; do folder=$(dirname "$folder"); done
  df -Pk -- "$folder" 2>/dev/null | awk 'NR == 2 {print int($4 / 1024)}'
}

# Whether what a failed command said (SAID) is a full disk or quota.
says_disk_full() { grep -q -e 'No space left on device' -e 'Disk quota exceeded' <<<"$1"; }

# Says that the disk that holds FOLDER is full, and that the fill needs
# about NEEDED MB there (when it is known: not for a table of one's own),
# with how to move what the fill writes there: the runtime folders' home
# by TAVIK_RUNTIME_HOME, the temporary folder (what dpkg-deb and the
# compilers write, APT's downloads as root) by TMPDIR.
say_disk_full() {
  local folder=$1 needed=${2:-} named move
  local free
  free=$(free_mb "$folder")
  named=$folder
  case "$folder" in
    "$home" | "$home"/*) move=" (or set TAVIK_RUNTIME_HOME to a folder on another disk)" ;;
    "$temporary" | "$temporary"/*)
      named="the temporary folder $folder"
      move=" (or set TMPDIR to a folder on another disk)"
      needed=$fill_temporary_needs_mb
      ;;
    *) move="" ;;
  esac
  if [ -n "$needed" ]; then
    say "the disk is full: $named is on a file system with ${free:-no} MB free, and the fill needs about $needed MB there; free that much$move and run it again"
  else
    say "the disk is full: $named is on a file system with ${free:-no} MB free, too little for the fill; free some space$move and run it again"
  fi
}

# Stops the fill with say_disk_full; its status (28, ENOSPC) tells the fill
# that this was said.
DISK_FULL_STATUS=28
disk_full() {
  say_disk_full "$@"
  exit "$DISK_FULL_STATUS"
}

# What a fill of scripts/runtime.tsv needs on the disk of its folders, in
# MB: while it builds the engines (the work folder at its largest, with the
# downloads and the new folder inside it), and once it has taken a copy
# (what the copy lacks, Node.js and npm, downloaded and unpacked). A table
# of one's own needs what its files need, which is not known beforehand.
FILL_BUILD_NEEDS_MB=1300
FILL_AFTER_COPY_NEEDS_MB=250
# ...and in the temporary folder (TMPDIR): a Debian file while APT downloads
# it as root (the largest a few MB) and the compilers' files (tens of MB).
FILL_TEMPORARY_NEEDS_MB=100
fill_needs_mb=""
fill_temporary_needs_mb=""
if [ "$table" = "$root/scripts/runtime.tsv" ]; then
  fill_needs_mb=$FILL_BUILD_NEEDS_MB
  fill_temporary_needs_mb=$FILL_TEMPORARY_NEEDS_MB
fi
temporary=${TMPDIR:-/tmp}
while [ "${temporary%/}" != "$temporary" ]; do temporary=${temporary%/}; done

# A copy into the folder (WHAT) failed, saying SAID: a full disk is named
# as one, anything else as what could not be copied.
copy_failed() {
  local what=$1 said=$2
  if says_disk_full "$said"; then disk_full "$home" "$fill_needs_mb"; fi
  die "could not copy $what into the private runtime folder: $(head -n 1 <<<"$said")"
}

# shellcheck source=runtime-fetch.sh
. "$lib/runtime-fetch.sh"
# shellcheck source=runtime-layout.sh
. "$lib/runtime-layout.sh"
# shellcheck source=runtime-build.sh
. "$recipe"
# shellcheck source=runtime-copies.sh
. "$lib/runtime-copies.sh"
# shellcheck source=runtime-lock.sh
. "$lib/runtime-lock.sh"

# The table's rows, without comments and blank lines; while only_rows is
# set (" name name "), only the rows of those names.
only_rows=""
table_rows() {
  local rows
  rows=$(grep -v -e '^#' -e '^[[:space:]]*$' "$table" || true)
  if [ -n "$only_rows" ]; then
    awk -F'\t' -v only="$only_rows" 'index(only, " " $2 " ")' <<<"$rows"
  elif [ -n "$rows" ]; then
    echo "$rows"
  fi
}

# The digest and the "name version (from)" of NAME's first row.
table_digest() { table_rows | awk -F'\t' -v n="$1" '$2 == n {print $6; exit}'; }
table_source() { table_rows | awk -F'\t' -v n="$1" '$2 == n {print $2 " " $3 " (" $4 ")"; exit}'; }
table_has() { [ -n "$(table_digest "$1")" ]; }

# A shell file's code: without its comment lines and blank lines (a "#!"
# line stays), so that a comment costs no refill.
code_of() { grep -v -E '^[[:space:]]*(#([^!]|$)|$)' "$1" || true; }

key_material() {
  echo "rows"
  table_rows
  local file keyed=("$lib/runtime-layout.sh" "$lib/runtime-build.sh")
  if [ "$recipe" != "$lib/runtime-build.sh" ]; then keyed+=("$recipe"); fi
  # The patches by the recipe's own list: the ones it applies, no others.
  mapfile -t -O "${#keyed[@]}" keyed < <(recipe_patches)
  for file in "${keyed[@]}"; do
    [ -f "$file" ] || continue
    echo "file $(basename "$file")"
    case "$file" in
      *.sh) code_of "$file" ;;
      *) cat "$file" ;;
    esac
  done
  echo "toolchain"
  recipe_toolchain
}
key=$(key_material | sha256sum | cut -c1-16)
dir=$home/$key

fill() {
  if [ -f "$dir/.complete" ]; then
    # When it was last used decides which folders a later sweep keeps.
    touch -c "$dir/.complete" 2>/dev/null || true
    return
  fi
  make_home
  # Read and write, not truncated: the file names the fill that holds it.
  exec 9<>"$home/.lock"
  if [ -O "$home/.lock" ]; then written_by_owner_alone "$home/.lock"; fi
  take_lock
  trap 'release_lock' EXIT
  # Another fill may have filled it while this one waited.
  if [ -f "$dir/.complete" ]; then return; fi
  [ "$(dpkg --print-architecture)" = amd64 ] || die "the private runtime folder is made for amd64 only"
  sweep_home
  # Global: the traps outlive this function.
  fill_work=$(mktemp -d "$home/.fill.XXXXXX")
  trap 'rm -rf "$fill_work"; release_lock' EXIT
  # What is made in it follows the umask (022) once it inherits no entry.
  written_by_owner_alone "$fill_work"
  run_supervised "$lib/runtime.sh" work "$fill_work"
  place_folder "$fill_work/rt"
}

# Takes from PATHS every access list entry (ACL) they inherited from a
# folder's default ACL, which could let another account write them or what
# is made in them, and the write right of the group and others.
written_by_owner_alone() {
  local said
  said=$(python3 - "$@" 2>&1 <<'PY'
import errno, os, sys
for path in sys.argv[1:]:
    for name in ("system.posix_acl_access", "system.posix_acl_default"):
        try:
            os.removexattr(path, name, follow_symlinks=False)
        except OSError as e:
            if e.errno not in (errno.ENODATA, errno.ENOTSUP, errno.EOPNOTSUPP):
                sys.exit(f"{path}: {e.strerror}")
PY
  ) || die "could not take the inherited access list (ACL) from $said"
  chmod go-w -- "$@"
}

# Makes the folders' home and the folders above it that are missing, none
# of them with an entry another account may write by (a default ACL above
# would give them one); a home that another account may write, or a folder
# above it, is refused, as that account could change the folders in it.
make_home() {
  local made=() folder=$home why
  while [ ! -e "$folder" ] && [ ! -L "$folder" ]; do
    made+=("$folder")
    folder=$(dirname "$folder")
  done
  mkdir -p "$home"
  if [ "${#made[@]}" -gt 0 ]; then written_by_owner_alone "${made[@]}"; fi
  why=$(me=$(id -u) && path_untrusted_because "$home")
  if [ -n "$why" ]; then
    die "the private runtime folders' home $home is not used, as $why; set TAVIK_RUNTIME_HOME to a folder that only you may write, or take that right away from the others"
  fi
}

# Runs COMMAND in a session of its own (runtime-supervise.sh) that ends
# when this fill ends; Ctrl-C, a closed terminal or a kill stops the build
# first and then the fill.
run_supervised() {
  local alive=$fill_work/.alive both
  mkfifo "$alive"
  # Only this process writes the pipe, so the supervisor reads its end when
  # this process is gone. Opened here first (read and write, which does not
  # wait for the other side), so neither side can wait for an open that
  # never comes.
  exec {both}<>"$alive"
  exec {fill_alive}>"$alive"
  setsid -w "$lib/runtime-supervise.sh" "$@" <"$alive" {both}<&- {fill_alive}>&- &
  supervisor=$!
  exec {both}<&-
  trap 'interrupted INT' INT
  trap 'interrupted TERM' TERM
  trap 'interrupted HUP' HUP
  local status=0
  wait "$supervisor" || status=$?
  trap - INT TERM HUP
  exec {fill_alive}>&-
  if [ "$status" -ne 0 ]; then
    # Whatever step it was, a disk that takes nothing more is the cause
    # (its work is still there, so the disk is as full as it was).
    if [ "$status" -ne "$DISK_FULL_STATUS" ] && ! space_left "$home"; then say_disk_full "$home" "$fill_needs_mb"; fi
    exit "$status"
  fi
}

# Ctrl-C, a closed terminal or a kill: the build is stopped and the command
# returns at once; its work folder (hundreds of MB, half a minute to
# delete) is left to the next fill, whose sweep removes it.
interrupted() {
  local signal=$1
  trap - INT TERM HUP EXIT
  exec {fill_alive}>&-
  wait "$supervisor" 2>/dev/null || true
  release_lock
  say "the fill was stopped ($signal) before it finished; its build is stopped and nothing was put in place; its work folder $fill_work is left for the next fill, which removes it and starts afresh" || true
  kill -s "$signal" $$
}

# Marks the work's folder complete and puts it in place, its files on disk
# first: a crash leaves either no folder or a whole one.
place_folder() {
  local rt=$1
  echo "$key" >"$rt/key"
  list_files "$rt" >"$rt/files.tsv"
  touch "$rt/.complete"
  find "$rt" \( -type f -o -type d \) -exec sync -- {} +
  rm -rf "$dir"
  mv "$rt" "$dir"
  sync -- "$home"
  local bytes
  bytes=$(du -sb "$dir" | cut -f1)
  say "the private runtime folder is filled: $((bytes / 1000000)) MB in $dir"
}

case "${1:-}" in
  dir) echo "$dir" ;;
  fill) fill ;;
  work) fill_work "$2" ;;
  list)
    [ -f "$dir/.complete" ] || die "the private runtime folder $dir is not filled yet (scripts/install-deps.sh fills it)"
    # In aligned columns (column(1) is no part of a base system).
    awk -F'\t' '{for (i = 1; i <= NF; i++) {cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i)}
      if (NF > fields) fields = NF}
      END {for (r = 1; r <= NR; r++) {line = ""; for (i = 1; i <= fields; i++) line = line sprintf(i < fields ? "%-" width[i] + 2 "s" : "%s", cell[r, i]); sub(/ +$/, "", line); print line}}' "$dir/manifest.tsv"
    ;;
  *)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
