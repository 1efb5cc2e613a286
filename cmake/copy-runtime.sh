#!/bin/sh
# copy-runtime.sh FOLDER COPY
# Gives the build tree its own copy of the private runtime folder FOLDER,
# all of it (hard links where the file system allows): Tavik's programs
# load its lib/, and a fill that finds the folder gone (a cleared cache)
# takes it back from here, offline too (scripts/lib/runtime.sh).
# COPY/installed/ is what `cmake --install` puts beside an installed Tavik:
# the folder without the page's build tools (Node.js and npm), with a
# manifest, a list of files and a key of its own, so that a fill of another
# account can take the folder from it.
# Does nothing when COPY was made from FOLDER as it is now (the same list of
# files, so a refill of the same folder is copied again); otherwise makes it
# afresh in a folder of its own beside it and exchanges the two in one step
# (exchange-folders.py): two builds at once into one build folder each put
# a whole copy there, and a program started meanwhile finds the old copy or
# the new one, never none.
set -eu
from=$1
to=$2
if [ ! -f "$from/files.tsv" ]; then
  echo "copy-runtime.sh: $from has no list of its files; scripts/install-deps.sh fills it again" >&2
  exit 1
fi
made_from="$from $(sha256sum <"$from/files.tsv" | cut -d' ' -f1)"
if [ -f "$to/.complete" ] && [ "$(cat "$to/.complete")" = "$made_from" ] && [ -d "$to/lib" ] && [ -d "$to/installed" ]; then
  exit 0
fi

# Puts SOURCE into the folder INTO as INTO/NAME, by hard links when the
# file system allows.
link_or_copy() {
  if ! cp -al "$1" "$2/$3" 2>/dev/null; then
    rm -rf "${2:?}/$3"
    cp -a "$1" "$2/$3"
  fi
}

# What this script makes has the folder's modes, whatever the user's umask:
# a fill takes a copy only when no one but its owner may write it.
umask 022
mkdir -p "$(dirname "$to")"
work=$(mktemp -d "$(dirname "$to")/.$(basename "$to").new.XXXXXX")
trap 'rm -rf "$work"' EXIT
new=$work/$(basename "$to")
link_or_copy "$from" "$work" "$(basename "$to")"
# Its own mark, never written into the folder's through a hard link.
rm -f "$new/.complete"

view=$new/installed
mkdir -p "$view"
for part in lib include share; do
  if [ -d "$new/$part" ]; then link_or_copy "$new/$part" "$view" "$part"; fi
done
build_tools=$(awk -F'\t' '$4 == "build" {print $1}' "$from/manifest.tsv")
for tool in $build_tools; do rm -rf "$view/share/doc/$tool"; done
cp "$from/key" "$view/key"
awk -F'\t' '$4 != "build" && $1 != "total"' "$from/manifest.tsv" >"$view/manifest.tsv"
bytes=$(du -sb "$view" | cut -f1)
printf 'total\t%s MB\t\t\t\n' "$((bytes / 1000000))" >>"$view/manifest.tsv"
awk -F'\t' -v tools=" $(printf '%s\n' "$build_tools" | tr '\n' ' ')" '
  $3 !~ /^(lib|include|share)\// { next }
  $3 ~ /^share\/doc\// { split($3, part, "/"); if (index(tools, " " part[3] " ")) next }
  { print }' "$from/files.tsv" >"$view/files.tsv"
printf 'file\t%s\tmanifest.tsv\n' "$(sha256sum <"$view/manifest.tsv" | cut -d' ' -f1)" >>"$view/files.tsv"

echo "$made_from" >"$new/.complete"
# The old copy, if any, is in $new afterwards and goes with $work.
"$(dirname "$0")/exchange-folders.py" "$new" "$to"
